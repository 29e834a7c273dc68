#pragma once
// The storage that every running copy of the program on one machine shares: the instance
// counter and the main window. It lives in run/instance.lock and run/instance.window.
//
// Each increment holds a write lock (of the open-file-description kind) on one byte of the
// slot range of instance.lock, so the counter is the number of held slots minus one and a
// process that dies, however it dies, gives its increments back with its locks. Byte 0 is
// held around every change so that increments and decrements are atomic across processes.
// The main window is written to instance.window with the number of an anchor byte that its
// writer holds for as long as it lives; a window whose anchor is free reads as 0. The
// holder of the claim is written to instance.holder the same way, with its process id.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// instance.window's record: the writer's anchor byte and its window. False when the text
// is no such record (the window must be plain decimal digits).
bool ParseWindowRecord(const std::string& text, long long* anchor, uint64_t* window);
std::string WindowRecordText(long long anchor, uint64_t window);

class SharedInstance : public platform::ISharedInstance {
 public:
  // nullptr when the machine's run folder cannot be opened.
  static std::unique_ptr<SharedInstance> Open(const MachinePaths& paths);
  ~SharedInstance() override;
  SharedInstance(const SharedInstance&) = delete;
  SharedInstance& operator=(const SharedInstance&) = delete;

  int32_t Increment() override;
  int32_t Decrement() override;
  void SetMainWindow(uint64_t window) override;
  uint64_t GetMainWindow() override;
  void SetHolder(const std::string& what) override;
  bool GetHolder(std::string* what, int64_t* processId) override;

 private:
  SharedInstance(int fd, std::string windowPath, std::string holderPath)
      : fd_(fd), windowPath_(std::move(windowPath)), holderPath_(std::move(holderPath)) {}
  // This object's anchor byte, taken at its first use; false when none is free.
  bool TakeAnchor();
  bool LockByte(off_t at, bool wait);
  void UnlockByte(off_t at);
  bool HeldByOther(off_t at);
  // Bytes of [start, end) that other open file descriptions hold.
  int64_t CountHeldByOthers(off_t start, off_t end);
  // The lowest byte of the range that nobody holds; -1 when all are taken.
  off_t FindFree(off_t start, off_t end, const std::vector<off_t>& own);
  int32_t CounterLocked();

  const int fd_;
  const std::string windowPath_;
  const std::string holderPath_;
  std::mutex mutex_;           // the object may be shared by the threads of one process
  std::vector<off_t> slots_;   // this object's increments, newest last
  off_t anchor_ = -1;          // this object's window anchor once it has set a window
};

}  // namespace machine
