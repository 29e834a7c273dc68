#include "platform/machine/machine_sync.h"

#include <chrono>

#include "platform/machine/factories.h"
#include "platform/processes.h"

namespace machine {

using platform::WaitResult;

void MachineEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  // An auto-reset event releases one waiter; whoever takes the lock first consumes it.
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void MachineEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

WaitResult MachineEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_; };
  // A zero time limit only reads the state: a timed wait would sleep for the timer's slack
  // (tens of microseconds) even when it cannot succeed, and loops poll the stop event this way.
  if (timeoutMs == 0) {
    if (!signaled_) return WaitResult::kTimeout;
  } else if (timeoutMs == platform::kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return WaitResult::kTimeout;
  }
  if (!manual_) signaled_ = false;
  return WaitResult::kSignaled;
}

std::unique_ptr<platform::IEvent> MachineSync::CreateEvent(bool manualReset, bool initialState) {
  return std::make_unique<MachineEvent>(manualReset, initialState);
}

std::unique_ptr<platform::ISync> MakeSync() { return std::make_unique<MachineSync>(); }

}  // namespace machine
