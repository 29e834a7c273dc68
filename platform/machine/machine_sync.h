#pragma once
// Events for threads of one process, with the semantics of NT's: an auto-reset event lets
// one satisfied wait through and resets itself; a manual-reset event stays set until Reset.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.h"

namespace machine {

class MachineEvent : public platform::IEvent {
 public:
  MachineEvent(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}
  void Set() override;
  void Reset() override;
  platform::WaitResult Wait(uint32_t timeoutMs) override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool signaled_;
};

class MachineSync : public platform::ISync {
 public:
  std::unique_ptr<platform::IEvent> CreateEvent(bool manualReset, bool initialState) override;
};

}  // namespace machine
