#pragma once
#include <cstdint>

namespace platform {

// Storage shared by every running copy of the program on one machine: the instance
// counter (-1 whenever no copy runs; a copy that dies gives its increment back) and the
// main window of the running copy (0 while it has none).
class ISharedInstance {
 public:
  virtual ~ISharedInstance() = default;
  // Atomic across processes; returns the value after the change.
  virtual int32_t Increment() = 0;
  virtual int32_t Decrement() = 0;
  virtual void SetMainWindow(uint64_t window) = 0;
  virtual uint64_t GetMainWindow() = 0;
};

}  // namespace platform
