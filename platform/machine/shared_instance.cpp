#include "platform/machine/shared_instance.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"

namespace machine {

namespace {

constexpr off_t kGlobalByte = 0;
constexpr off_t kSlots = 65536;
constexpr off_t kSlotBase = 16;
constexpr off_t kAnchorBase = kSlotBase + kSlots + 16;

struct flock ByteRange(short type, off_t start, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

}  // namespace

// Holds byte 0 of the lock file for the duration of one change.
class GlobalByteLock {
 public:
  explicit GlobalByteLock(int fd) : fd_(fd) {
    struct flock fl = ByteRange(F_WRLCK, kGlobalByte, 1);
    while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) return;
    }
    locked_ = true;
  }
  ~GlobalByteLock() {
    if (!locked_) return;
    struct flock fl = ByteRange(F_UNLCK, kGlobalByte, 1);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

std::unique_ptr<SharedInstance> SharedInstance::Open(const MachinePaths& paths) {
  if (!FileExists(paths.root) || !MakeDirs(paths.RunDir())) return nullptr;
  int fd = OpenMachineFile(paths.RunDir() + "/instance.lock", O_RDWR | O_CREAT);
  // A user who may only read the machine cannot change it either: a copy of the program of
  // theirs is one of its own kind, under a lock file of its process alone.
  if (fd < 0 && errno == EACCES) fd = ::memfd_create("kelvoran-instance", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SharedInstance>(
      new SharedInstance(fd, paths.RunDir() + "/instance.window", paths.RunDir() + "/instance.holder"));
}

SharedInstance::~SharedInstance() { ::close(fd_); }

bool SharedInstance::LockByte(off_t at, bool wait) {
  struct flock fl = ByteRange(F_WRLCK, at, 1);
  while (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SharedInstance::UnlockByte(off_t at) {
  struct flock fl = ByteRange(F_UNLCK, at, 1);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool SharedInstance::HeldByOther(off_t at) {
  struct flock fl = ByteRange(F_WRLCK, at, 1);
  return ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int64_t SharedInstance::CountHeldByOthers(off_t start, off_t end) {
  if (start >= end) return 0;
  struct flock fl = ByteRange(F_WRLCK, start, end - start);
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  // The kernel reports some conflicting lock, not necessarily the lowest: count the ones on
  // either side of it as well.
  off_t s = std::max(fl.l_start, start);
  off_t e = fl.l_len == 0 ? end : std::min<off_t>(end, fl.l_start + fl.l_len);
  if (e <= s) return 0;
  return (e - s) + CountHeldByOthers(start, s) + CountHeldByOthers(e, end);
}

off_t SharedInstance::FindFree(off_t start, off_t end, const std::vector<off_t>& own) {
  // Our own locks never conflict with our probes, so skip those bytes by hand.
  for (off_t at = start; at < end; ++at) {
    if (std::find(own.begin(), own.end(), at) != own.end()) continue;
    if (!HeldByOther(at)) return at;
  }
  return -1;
}

int32_t SharedInstance::CounterLocked() {
  int64_t held = CountHeldByOthers(kSlotBase, kSlotBase + kSlots) + static_cast<int64_t>(slots_.size());
  return static_cast<int32_t>(held - 1);
}

int32_t SharedInstance::Increment() {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  // Without the global lock the change would not be atomic; answer "another copy runs",
  // which keeps the program from starting twice.
  if (!global.locked()) return 1;
  off_t slot = FindFree(kSlotBase, kSlotBase + kSlots, slots_);
  if (slot >= 0 && LockByte(slot, false)) slots_.push_back(slot);
  return CounterLocked();
}

int32_t SharedInstance::Decrement() {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  if (!global.locked()) return -1;
  // Only this object's own increments can be given back; the counter never drops below
  // "no copy runs".
  if (!slots_.empty()) {
    UnlockByte(slots_.back());
    slots_.pop_back();
  }
  return CounterLocked();
}

bool SharedInstance::TakeAnchor() {
  if (anchor_ >= 0) return true;
  // A free anchor may still be named by the record of a writer that died; the record
  // written next replaces it.
  off_t anchor = FindFree(kAnchorBase, kAnchorBase + kSlots, {});
  if (anchor < 0 || !LockByte(anchor, false)) return false;
  anchor_ = anchor;
  return true;
}

void SharedInstance::SetMainWindow(uint64_t window) {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  if (!global.locked() || !TakeAnchor()) return;
  WriteTextFileAtomic(windowPath_, WindowRecordText(anchor_, window));
}

void SharedInstance::SetHolder(const std::string& what) {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  if (!global.locked() || !TakeAnchor()) return;
  KeyValues record;
  record.SetInt("anchor", anchor_);
  record.SetInt("pid", static_cast<long long>(::getpid()));
  // One line: the record's own format must not be broken by what a command line holds.
  std::string line = what.substr(0, 200);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  record.Set("what", line);
  WriteTextFileAtomic(holderPath_, record.Serialize());
}

bool SharedInstance::GetHolder(std::string* what, int64_t* processId) {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  std::string text;
  if (!global.locked() || !ReadTextFile(holderPath_, kSettingsFileLimit, &text)) return false;
  const KeyValues record = KeyValues::Parse(text);
  const long long anchor = record.GetInt("anchor", -1);
  const long long pid = record.GetInt("pid", -1);
  if (anchor < kAnchorBase || anchor >= kAnchorBase + kSlots || pid <= 0) return false;
  // A holder whose anchor is free has gone, whatever its record says.
  if (anchor != anchor_ && !HeldByOther(static_cast<off_t>(anchor))) return false;
  *what = record.Get("what");
  *processId = pid;
  return !what->empty();
}

uint64_t SharedInstance::GetMainWindow() {
  std::lock_guard<std::mutex> guard(mutex_);
  GlobalByteLock global(fd_);
  std::string text;
  if (!global.locked() || !ReadTextFile(windowPath_, kSettingsFileLimit, &text)) return 0;
  long long anchor = -1;
  uint64_t window = 0;
  if (!ParseWindowRecord(text, &anchor, &window)) return 0;
  if (anchor < kAnchorBase || anchor >= kAnchorBase + kSlots) return 0;
  if (anchor != anchor_ && !HeldByOther(static_cast<off_t>(anchor))) return 0;
  return window;
}

bool ParseWindowRecord(const std::string& text, long long* anchor, uint64_t* window) {
  const KeyValues record = KeyValues::Parse(text);
  const std::string digits = record.Get("window");
  // strtoull would take "-1" for the largest window and "12abc" for 12.
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *anchor = record.GetInt("anchor", -1);
  *window = value;
  return true;
}

std::string WindowRecordText(long long anchor, uint64_t window) {
  KeyValues record;
  record.SetInt("anchor", anchor);
  record.Set("window", std::to_string(window));
  return record.Serialize();
}

std::unique_ptr<platform::ISharedInstance> MakeSharedInstance(const MachinePaths& paths) {
  return SharedInstance::Open(paths);
}

}  // namespace machine
