#include "platform/machine/sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/device_files.h"
#include "platform/machine/text_file.h"

namespace machine {
namespace {

constexpr off_t kPreventBase = 64;   // one byte per drive
constexpr off_t kClaimBase = 512;    // one byte per drive: a handle of ours holds its device O_EXCL
constexpr off_t kDomainBase = 1024;  // 8 bytes per domain, 32 domains per drive
constexpr int kDomainsPerDrive = 32;

enum Slot : off_t { kOpen = 0, kRead = 1, kWrite = 2, kDenyRead = 3, kDenyWrite = 4, kLocked = 5 };

off_t DomainByte(int drive, int partition, Slot slot) {
  return kDomainBase + (static_cast<off_t>(drive) * kDomainsPerDrive + partition) * 8 + slot;
}
off_t PreventByte(int drive) { return kPreventBase + drive; }
off_t ClaimByte(int drive) { return kClaimBase + drive; }

std::string LockPath(const MachinePaths& paths) { return paths.RunDir() + "/sharing.lock"; }

int OpenLockFile(const MachinePaths& paths) {
  MakeDirs(paths.RunDir());
  int fd = OpenMachineFile(LockPath(paths), O_RDWR | O_CREAT);
  // A user who may only read the machine still takes part: shared byte locks and the mutex
  // (a flock) need no writing.
  if (fd < 0 && errno == EACCES) {
    fd = OpenMachineFile(LockPath(paths), O_RDONLY);
    if (fd < 0 && errno == ENOENT) errno = EACCES;  // it could not be made
  }
  return fd;
}

bool SetLock(int fd, short type, off_t at, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether an open file description other than fd's holds a lock on the byte.
bool HeldByOther(int fd, off_t at) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: assume the worst
  return fl.l_type != F_UNLCK;
}

// The sharing mutex: a flock of the whole lock file, which a process that may only read the
// machine can take as well, and which no byte lock of the domains touches.
class MutexGuard {
 public:
  explicit MutexGuard(int fd) : fd_(fd) {
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    ok_ = rc == 0;
  }
  ~MutexGuard() {
    if (ok_) ::flock(fd_, LOCK_UN);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_;
};


// The share bits of a handle, checked against and then taken on one set of domain bytes.
struct Share {
  bool read, write, denyRead, denyWrite, checked;
  Share(uint32_t access, uint32_t share)
      : read(access & platform::kGenericRead),
        write(access & platform::kGenericWrite),
        denyRead(!(share & platform::kShareRead)),
        denyWrite(!(share & platform::kShareWrite)),
        // As NT: an open that asks for neither reading nor writing takes part in no share check.
        checked(read || write) {}

  platform::Error Check(int fd, const std::function<off_t(Slot)>& byte) const {
    if (HeldByOther(fd, byte(kLocked))) return platform::Error::kAccessDenied;
    if (checked && ((read && HeldByOther(fd, byte(kDenyRead))) || (write && HeldByOther(fd, byte(kDenyWrite))) ||
                    (denyRead && HeldByOther(fd, byte(kRead))) || (denyWrite && HeldByOther(fd, byte(kWrite)))))
      return platform::Error::kSharingViolation;
    return platform::Error::kSuccess;
  }

  bool Take(int fd, const std::function<off_t(Slot)>& byte) const {
    bool ok = SetLock(fd, F_RDLCK, byte(kOpen), false);
    if (checked) {
      if (read) ok = ok && SetLock(fd, F_RDLCK, byte(kRead), false);
      if (write) ok = ok && SetLock(fd, F_RDLCK, byte(kWrite), false);
      if (denyRead) ok = ok && SetLock(fd, F_RDLCK, byte(kDenyRead), false);
      if (denyWrite) ok = ok && SetLock(fd, F_RDLCK, byte(kDenyWrite), false);
    }
    return ok;
  }
};

// On the medium the bytes lie far beyond any image's end, where no reader or writer of its
// data goes, and are keyed by partition alone: the medium is the same in every machine.
constexpr off_t kMediumDomainBase = off_t{1} << 48;
off_t MediumByte(int partition, Slot slot) { return kMediumDomainBase + static_cast<off_t>(partition) * 8 + slot; }

}  // namespace

platform::Error ShareLock::Acquire(const MachinePaths& paths, int drive, int partition, const std::string& medium,
                                   uint32_t access, uint32_t share, std::unique_ptr<ShareLock>* out) {
  if (drive < 0 || partition < 0 || partition >= kDomainsPerDrive) return platform::Error::kInvalidParameter;
  int fd = OpenLockFile(paths);
  if (fd < 0) return errno == EACCES ? platform::Error::kAccessDenied : platform::Error::kGenFailure;
  std::unique_ptr<ShareLock> lock(new ShareLock(fd, drive, partition, access, share));
  MutexGuard guard(fd);
  if (!guard.ok()) return platform::Error::kGenFailure;
  const Share bits(access, share);
  auto byte = [&](Slot s) { return DomainByte(drive, partition, s); };
  if (platform::Error e = bits.Check(fd, byte); !platform::Ok(e)) return e;
  if (platform::Error e = lock->TakeMedium(medium); !platform::Ok(e)) return e;
  if (!bits.Take(fd, byte)) return platform::Error::kGenFailure;
  *out = std::move(lock);
  return platform::Error::kSuccess;
}

platform::Error ShareLock::TakeMedium(const std::string& medium) {
  if (mediumFd_ >= 0) ::close(mediumFd_);
  mediumFd_ = -1;
  if (medium.empty()) return platform::Error::kSuccess;
  // Read-only is enough for shared byte locks and a flock; a device opens without waiting.
  int fd = ::open(medium.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return platform::Error::kSuccess;  // the medium's own open says what is wrong
  MutexGuard guard(fd);  // the medium's own mutex, between machines
  const Share bits(access_, share_);
  auto byte = [&](Slot s) { return MediumByte(partition_, s); };
  platform::Error e = guard.ok() ? bits.Check(fd, byte) : platform::Error::kGenFailure;
  if (platform::Ok(e) && !bits.Take(fd, byte)) e = platform::Error::kGenFailure;
  if (platform::Ok(e) && locked_ && !SetLock(fd, F_RDLCK, MediumByte(partition_, kLocked), false))
    e = platform::Error::kGenFailure;
  if (!platform::Ok(e)) {
    ::close(fd);
    return e;
  }
  mediumFd_ = fd;
  return platform::Error::kSuccess;
}

ShareLock::~ShareLock() {
  if (fd_ >= 0) ::close(fd_);
  if (mediumFd_ >= 0) ::close(mediumFd_);
}

platform::Error ShareLock::LockVolume() {
  if (locked_) return platform::Error::kSuccess;
  MutexGuard guard(fd_);
  if (!guard.ok()) return platform::Error::kGenFailure;
  if (HeldByOther(fd_, DomainByte(drive_, partition_, kOpen))) return platform::Error::kAccessDenied;
  std::optional<MutexGuard> medium;
  if (mediumFd_ >= 0 && !medium.emplace(mediumFd_).ok()) return platform::Error::kGenFailure;
  if (mediumFd_ >= 0 && HeldByOther(mediumFd_, MediumByte(partition_, kOpen))) return platform::Error::kAccessDenied;
  if (!SetLock(fd_, F_RDLCK, DomainByte(drive_, partition_, kLocked), false)) return platform::Error::kGenFailure;
  if (mediumFd_ >= 0 && !SetLock(mediumFd_, F_RDLCK, MediumByte(partition_, kLocked), false)) {
    SetLock(fd_, F_UNLCK, DomainByte(drive_, partition_, kLocked), false);
    return platform::Error::kGenFailure;
  }
  locked_ = true;
  return platform::Error::kSuccess;
}

void ShareLock::UnlockVolume() {
  if (!locked_) return;
  SetLock(fd_, F_UNLCK, DomainByte(drive_, partition_, kLocked), false);
  if (mediumFd_ >= 0) SetLock(mediumFd_, F_UNLCK, MediumByte(partition_, kLocked), false);
  locked_ = false;
}

void ShareLock::PreventRemoval() {
  if (preventing_) return;
  MutexGuard guard(fd_);
  preventing_ = SetLock(fd_, F_RDLCK, PreventByte(drive_), false);
}

void ShareLock::AllowRemoval() {
  if (!preventing_) return;
  SetLock(fd_, F_UNLCK, PreventByte(drive_), false);
  preventing_ = false;
}

void ShareLock::MarkDeviceClaim() {
  if (!claiming_) claiming_ = SetLock(fd_, F_RDLCK, ClaimByte(drive_), false);
}

void ShareLock::ReleaseDeviceClaim() {
  if (claiming_) SetLock(fd_, F_UNLCK, ClaimByte(drive_), false);
  claiming_ = false;
}

bool ShareLock::DeviceClaimedByOther() const { return HeldByOther(fd_, ClaimByte(drive_)); }

platform::Error ShareLock::WithRemovalState(const std::function<platform::Error(bool prevented)>& fn) {
  MutexGuard guard(fd_);
  if (!guard.ok()) return platform::Error::kGenFailure;
  return fn(preventing_ || HeldByOther(fd_, PreventByte(drive_)));
}

SharingProbe::SharingProbe(const MachinePaths& paths) : fd_(OpenLockFile(paths)) {
  if (fd_ < 0) error_ = LockPath(paths) + ": " + OpenFailure(errno);
}

SharingProbe::~SharingProbe() {
  if (fd_ >= 0) ::close(fd_);
}

bool SharingProbe::RemovalPrevented(int drive) const { return fd_ < 0 || HeldByOther(fd_, PreventByte(drive)); }

DomainUse SharingProbe::Use(int drive, int partition) const {
  DomainUse use;
  if (fd_ < 0) return use;
  use.open = HeldByOther(fd_, DomainByte(drive, partition, kOpen));
  use.locked = HeldByOther(fd_, DomainByte(drive, partition, kLocked));
  return use;
}

bool SharingProbe::Locked(const std::function<bool()>& fn) const {
  if (fd_ < 0) return false;
  MutexGuard guard(fd_);
  return guard.ok() && fn();
}

}  // namespace machine
