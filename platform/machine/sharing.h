#pragma once
// NT share modes, volume locks and media-removal prevention between processes.
//
// Each open device handle owns one open file description on the machine's run/sharing.lock
// and holds shared byte-range locks (of the open-file-description kind) on the bytes that
// describe it: "open", "has read access", "denies write" ... in the block of its sharing
// domain (the whole medium of drive n, or partition j of drive n). Another handle finds a
// conflict by asking whether anyone else holds a byte; checks and takes run under a short
// flock of the lock file, so they are atomic between processes. Closing the handle, or
// the death of its process, releases everything it held.
//
// The same bytes, keyed by partition alone, are also locked on the medium itself (the image
// file or the attached device), far beyond its end: two machines that hold one image, or
// one device, then share its sharing rules as well. Their checks run under a flock of the
// medium, taken inside the machine's own mutex.
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/machine/machine_paths.h"

namespace machine {

class ShareLock {
 public:
  // Takes the share of a new handle with the given NT access and share bits.
  // A locked domain: kAccessDenied; a conflicting share: kSharingViolation.
  // medium is the image file or device in the drive (empty: none).
  static platform::Error Acquire(const MachinePaths& paths, int drive, int partition, const std::string& medium,
                                 uint32_t access, uint32_t share, std::unique_ptr<ShareLock>* out);
  ~ShareLock();
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

  // FSCTL_LOCK_VOLUME: only while no other handle is open on the domain (else kAccessDenied).
  platform::Error LockVolume();
  void UnlockVolume();
  bool volumeLocked() const { return locked_; }

  void PreventRemoval();
  void AllowRemoval();
  bool preventsRemoval() const { return preventing_; }

  // An attached drive's device held with O_EXCL by this handle's process, so that another of
  // the machine's processes can tell its own holder from a foreign one.
  void MarkDeviceClaim();
  void ReleaseDeviceClaim();
  bool DeviceClaimedByOther() const;

  // Runs fn under the sharing mutex with whether any handle (this one included) prevents
  // removal of the drive's medium, so that an eject cannot race a prevent.
  platform::Error WithRemovalState(const std::function<platform::Error(bool prevented)>& fn);

 private:
  ShareLock(int fd, int drive, int partition, uint32_t access, uint32_t share)
      : fd_(fd), drive_(drive), partition_(partition), access_(access), share_(share) {}
  // Checks and takes the handle's share on the medium; the caller holds the machine's mutex.
  platform::Error TakeMedium(const std::string& medium);
  int fd_;
  int mediumFd_ = -1;
  int drive_;
  int partition_;
  uint32_t access_;
  uint32_t share_;
  bool locked_ = false;
  bool preventing_ = false;
  bool claiming_ = false;
};

// What other handles hold on a drive, for processes that hold none (the machine tool).
struct DomainUse {
  bool open = false;
  bool locked = false;
};
class SharingProbe {
 public:
  explicit SharingProbe(const MachinePaths& paths);
  ~SharingProbe();
  SharingProbe(const SharingProbe&) = delete;
  SharingProbe& operator=(const SharingProbe&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Why not ok: the lock file and what stopped its open.
  const std::string& error() const { return error_; }
  bool RemovalPrevented(int drive) const;
  DomainUse Use(int drive, int partition) const;
  // Runs fn under the sharing mutex; an eject by the tool runs here so that no prevent
  // slips in between its check and its change.
  bool Locked(const std::function<bool()>& fn) const;

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace machine
