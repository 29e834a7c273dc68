#pragma once
#include <cstdint>
#include <string>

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
  // Who holds the claim, so that a copy refused can name it: what the holder calls itself
  // ("window", or the command line of a tool) and its process, recorded by the copy that
  // made the counter 0. GetHolder is false when none is recorded or its process has gone.
  virtual void SetHolder(const std::string& /*what*/) {}
  virtual bool GetHolder(std::string* /*what*/, int64_t* /*processId*/) { return false; }
};

}  // namespace platform
