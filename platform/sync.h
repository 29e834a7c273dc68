#pragma once
#include <cstdint>
#include <memory>

namespace platform {

enum class WaitResult { kSignaled, kTimeout, kFailed };

class IEvent {
 public:
  virtual ~IEvent() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // timeoutMs 0 tests without waiting; kInfinite (processes.h) waits for ever.
  virtual WaitResult Wait(uint32_t timeoutMs) = 0;
};

class ISync {
 public:
  virtual ~ISync() = default;
  // nullptr when the event cannot be created.
  virtual std::unique_ptr<IEvent> CreateEvent(bool manualReset, bool initialState) = 0;
};

}  // namespace platform
