#include "platform/machine/attached_drive.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/machine/backing_file.h"
#include "platform/machine/block_device.h"
#include "platform/machine/control_buffers.h"
#include "platform/machine/factories.h"
#include "platform/machine/sharing.h"

namespace machine {
namespace {

using platform::Error;

// The device held with O_EXCL, once per process: the kernel counts every exclusive open as a
// holder of its own, so the handles of one process share one.
struct DeviceClaim {
  int fd = -1;
  ~DeviceClaim() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex gClaimsMutex;
std::map<std::string, std::weak_ptr<DeviceClaim>> gClaims;
// Media changes the handles of this process have seen, by device: a unit attention is
// reported once, to whichever handle asks first, and the others must learn of it too.
std::map<std::string, uint64_t> gChanges;

uint64_t ChangesSeen(const std::string& path) {
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  return gChanges[path];
}

uint64_t CountChange(const std::string& path) {
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  return ++gChanges[path];
}

Error ClaimDevice(const std::string& path, ShareLock& share, std::shared_ptr<DeviceClaim>* out) {
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  if (auto it = gClaims.find(path); it != gClaims.end()) {
    if ((*out = it->second.lock())) {
      share.MarkDeviceClaim();
      return Error::kSuccess;
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd >= 0) {
    auto claim = std::make_shared<DeviceClaim>();
    claim->fd = fd;
    gClaims[path] = claim;
    *out = claim;
    share.MarkDeviceClaim();
    return Error::kSuccess;
  }
  if (errno == EBUSY) {
    // Another process of this machine may hold it for a handle the machine's own shares
    // already allow beside this one; anyone else is the system or another program.
    return share.DeviceClaimedByOther() ? Error::kSuccess : Error::kSharingViolation;
  }
  if (errno == EACCES || errno == EPERM) return Error::kAccessDenied;
  if (errno == ENOENT) return Error::kFileNotFound;
  return Error::kNotReady;
}

class AttachedDriveHandle final : public platform::IDeviceHandle, public IBackingFile {
 public:
  AttachedDriveHandle(std::shared_ptr<DriveStore> store, std::shared_ptr<DriveIoCounters> io, int drive, int partition, uint32_t access,
                      std::unique_ptr<ShareLock> share, std::shared_ptr<DeviceClaim> claim,
                      std::unique_ptr<AttachedDevice> device, const Drive& d, uint64_t generation,
                      const AttachedDevice::Status& status, PartitionRegion region, std::string backing)
      : store_(std::move(store)),
        io_(std::move(io)),
        driveNo_(drive),
        partition_(partition),
        access_(access),
        share_(std::move(share)),
        claim_(std::move(claim)),
        device_(std::move(device)),
        path_(d.device),
        drive_(d),
        seen_(generation),
        status_(status),
        region_(region),
        changes_(ChangesSeen(path_)),
        backing_(std::move(backing)) {}

  ~AttachedDriveHandle() override {
    // The system learns the new tables; it refuses while a partition is in use, which is no failure.
    if (wrote_ && partition_ == 0 && device_) {
      io_->Reread(driveNo_);
      if (claim_) ::ioctl(claim_->fd, BLKRRPART, 0);
      else device_->RereadPartitions();
    }
    // The mark goes before the hold, so that no other process takes a foreign holder for ours.
    share_->ReleaseDeviceClaim();
    claim_.reset();
  }

  Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Transfer(offset, bytes, platform::kGenericRead, done, [&](uint64_t at) {
      io_->Read(driveNo_, bytes);
      used_ = true;
      const Error e = device_->Read(at, buffer, bytes);
      // A failed read may be the first sign of another medium.
      if (!platform::Ok(e) && device_->scsi() && device_->CheckVerify() == Error::kMediaChanged) return MediaChanged();
      return e;
    });
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Transfer(offset, bytes, platform::kGenericWrite, done, [&](uint64_t at) {
      // Nothing is written onto a medium that is not the one that was read: the drive is
      // asked before every write whether its medium has changed.
      if (device_->scsi()) {
        const Error ready = device_->CheckVerify();
        if (ready == Error::kMediaChanged) return MediaChanged();
        if (!platform::Ok(ready)) return ready;
      }
      io_->Wrote(driveNo_, bytes);
      used_ = wrote_ = true;
      return device_->Write(at, buffer, bytes);
    });
  }

  Error WriteEach(const platform::WritePiece* pieces, size_t count, uint64_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (done) *done = 0;
    Error e = Error::kSuccess;
    bool unflushed = false;
    for (size_t i = 0; i < count && platform::Ok(e); ++i) {
      const platform::WritePiece& p = pieces[i];
      uint32_t moved = 0;
      e = Transfer(p.offset, p.bytes, platform::kGenericWrite, &moved, [&](uint64_t at) {
        if (device_->scsi()) {
          const Error ready = device_->CheckVerify();
          if (ready == Error::kMediaChanged) return MediaChanged();
          if (!platform::Ok(ready)) return ready;
        }
        io_->Wrote(driveNo_, p.bytes);
        used_ = wrote_ = unflushed = true;
        return device_->Write(at, p.buffer, p.bytes, false);
      });
      if (done) *done += moved;
    }
    // What was written goes to the medium even when a later piece failed.
    if (unflushed) {
      const Error f = device_->Flush();
      if (platform::Ok(e) && !platform::Ok(f)) {
        if (done) *done = 0;
        e = f;
      }
    }
    return e;
  }

  void SetControlProgress(ControlProgress progress) override {
    std::lock_guard<std::mutex> guard(mutex_);
    progress_ = std::move(progress);
  }

  // A loop device's medium is its backing file; a real drive's has no name, only the unit
  // attention that tells a change while the handle is open.
  Error MediumIdentity(std::string* out) override {
    std::lock_guard<std::mutex> guard(mutex_);
    out->clear();
    if (Error e = Begin(); !platform::Ok(e)) return e;
    used_ = true;  // who asked which medium this is must never be moved to another one
    if (!backing_.empty()) *out = path_ + " " + backing_;
    return Error::kSuccess;
  }

  Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                uint32_t* returned) override {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t ignored;
    if (!returned) returned = &ignored;
    *returned = 0;
    switch (code) {
      case platform::ioctl::kUnlockVolume:
        share_->UnlockVolume();
        return Error::kSuccess;
      case platform::ioctl::kDismountVolume:
        return Error::kSuccess;  // the machine mounts nothing of the device
      case platform::ioctl::kMediaRemoval:
        if (inSize < 1 || !in) return Error::kInvalidParameter;
        if (*static_cast<const uint8_t*>(in) == 0) {
          share_->AllowRemoval();
          // The drive's own lock is one for the whole system: released when no handle wants it.
          return share_->WithRemovalState([&](bool prevented) {
            return prevented ? Error::kSuccess : device_->PreventRemoval(false);
          });
        }
        break;
      default:
        break;
    }
    Error e = Begin();
    if (!platform::Ok(e)) return e;
    switch (code) {
      case platform::ioctl::kMediaRemoval: {
        if (e = device_->PreventRemoval(true); !platform::Ok(e)) return e;
        share_->PreventRemoval();
        return share_->preventsRemoval() ? Error::kSuccess : Error::kGenFailure;
      }
      case platform::ioctl::kLockVolume:
        return share_->LockVolume();
      case platform::ioctl::kGetDriveGeometry:
        // The rule of a simulated medium of the same size.
        return PutGeometry(status_.sectors, kDefaultSectorsPerTrack, kDefaultTracksPerCylinder, status_.bytesPerSector,
                           out, outSize, returned);
      case platform::ioctl::kMoCapacity:
        return PutCapacity(status_.sectors, status_.bytesPerSector, status_.formatted, out, outSize, returned);
      case platform::ioctl::kCheckVerify:
        e = device_->CheckVerify();
        return e == Error::kMediaChanged ? MediaChanged() : e;
      case platform::ioctl::kVerify: {
        uint32_t first = 0;
        uint64_t count = 0;
        if (e = VerifyRange(in, inSize, status_.bytesPerSector, region_, &first, &count); !platform::Ok(e)) return e;
        if (count == 0) return Error::kSuccess;
        if (!status_.formatted) return Error::kCrc;
        if (!device_->scsi()) io_->Read(driveNo_, count * status_.bytesPerSector);  // verified by reading
        return device_->Verify(first, count, status_.bytesPerSector);
      }
      case platform::ioctl::kIsWritable:
        return status_.writeProtected ? Error::kWriteProtect : Error::kSuccess;
      case platform::ioctl::kFormatTracks: {
        if (inSize < sizeof(platform::FormatParameters) || !in) return Error::kInvalidParameter;
        if (outSize >= 2 && out) std::memset(out, 0, 2);
        if (partition_ != 0) return Error::kInvalidFunction;
        if (!(access_ & platform::kGenericWrite)) return Error::kAccessDenied;
        if (status_.writeProtected) return Error::kWriteProtect;
        e = device_->Format(status_.sectors * status_.bytesPerSector, progress_);
        // This handle knows the medium it formatted: another one in its place stops it.
        used_ = wrote_ = true;
        if (e == Error::kMediaChanged) return MediaChanged();
        Reprobe();
        return stale_ ? Error::kMediaChanged : e;
      }
      case platform::ioctl::kEjectMedia:
        return share_->WithRemovalState([&](bool prevented) {
          if (prevented) return Error::kAccessDenied;
          return device_->Eject();
        });
      case platform::ioctl::kScsiGetAddress: {
        BlockDeviceInfo info;
        std::string error;
        return PutScsiAddress(InspectBlockDevice(path_, &info, &error) ? info.scsiAddress : std::nullopt, out, outSize,
                              returned);
      }
      default:
        return Error::kInvalidFunction;
    }
  }

 private:
  // The drive must still be attached to the same device, online, with its medium.
  Error Begin() {
    if (uint64_t g = store_->Generation(); g != seen_) {
      Drive d;
      std::optional<Medium> m;
      std::string error;
      if (!store_->LoadDrive(driveNo_, &d, &m, &error)) return Error::kGenFailure;
      seen_ = g;
      drive_ = d;
    }
    if (drive_.offline) return Error::kGenFailure;
    if (drive_.device != path_) return Error::kNotReady;
    if (stale_) return Error::kMediaChanged;
    if (ChangesSeen(path_) != changes_) {
      // Another handle of this process was told of a new medium.
      changes_ = ChangesSeen(path_);
      if (used_ || partition_ != 0) {
        stale_ = true;
        return Error::kMediaChanged;
      }
      Reprobe();
    }
    return CheckCapacity();
  }

  // The drive reported a unit attention: the medium may be another one. A handle that has
  // read or written fails from now on, as does every volume (its region came from the old
  // tables), so that nothing more is written until the medium is opened and read again;
  // a whole-medium handle that has moved nothing yet only learns the new medium's state.
  Error MediaChanged() {
    changes_ = CountChange(path_);
    if (used_ || partition_ != 0) stale_ = true;
    else Reprobe();
    return Error::kMediaChanged;
  }

  int BackingFile(uint64_t* offset) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!platform::Ok(Begin()) || !status_.formatted || !device_) return -1;
    *offset = static_cast<uint64_t>(region_.start) * status_.bytesPerSector;
    return device_->fd();
  }

  // A read or a write of whole sectors inside the region; move(at) moves them at byte at.
  Error Transfer(uint64_t offset, uint32_t bytes, uint32_t accessBit, uint32_t* done,
                 const std::function<Error(uint64_t at)>& move) {
    if (done) *done = 0;
    Error e = Begin();
    if (!platform::Ok(e)) return e;
    if (!(access_ & accessBit)) return Error::kAccessDenied;
    uint32_t first = 0;
    uint64_t count = 0;
    if (e = RegionTransfer(offset, bytes, status_.bytesPerSector, region_, &first, &count); !platform::Ok(e)) return e;
    if (accessBit == platform::kGenericWrite && status_.writeProtected) return Error::kWriteProtect;
    if (count == 0) return Error::kSuccess;
    if (!status_.formatted) return Error::kCrc;
    if (e = move(static_cast<uint64_t>(first) * status_.bytesPerSector); !platform::Ok(e)) return e;
    if (done) *done = bytes;
    return Error::kSuccess;
  }

  // A device without SCSI has no unit attention: another medium shows as another capacity
  // or, on a loop device, another backing file (one cleared and bound again to a file of
  // the same size), and is taken as a drive's report of a change.
  Error CheckCapacity() {
    if (device_->scsi()) return Error::kSuccess;
    uint64_t bytes = 0;
    if (::ioctl(device_->fd(), BLKGETSIZE64, &bytes) != 0 || bytes == 0) return Error::kNotReady;
    std::string backing;
    if (Error e = device_->Backing(&backing); !platform::Ok(e)) return e;
    if (backing != backing_) {
      // Bound to another file: another device under the same name, never followed.
      stale_ = true;
      changes_ = CountChange(path_);
      return Error::kMediaChanged;
    }
    if (bytes == status_.sectors * status_.bytesPerSector) return Error::kSuccess;
    return MediaChanged();
  }

  void Reprobe() {
    AttachedDevice::Status s;
    if (platform::Ok(device_->Probe(&s))) {
      if (s.changed) {
        changes_ = CountChange(path_);
        if (used_ || partition_ != 0) {
          stale_ = true;
          return;
        }
      }
      status_ = s;
      device_->Backing(&backing_);
      if (partition_ == 0) region_ = {0, static_cast<uint32_t>(std::min<uint64_t>(s.sectors, UINT32_MAX))};
    }
  }

  std::mutex mutex_;
  std::shared_ptr<DriveStore> store_;
  std::shared_ptr<DriveIoCounters> io_;
  const int driveNo_;
  const int partition_;
  const uint32_t access_;
  std::unique_ptr<ShareLock> share_;
  std::shared_ptr<DeviceClaim> claim_;
  std::unique_ptr<AttachedDevice> device_;
  const std::string path_;
  Drive drive_;
  uint64_t seen_;
  AttachedDevice::Status status_;
  PartitionRegion region_;
  bool wrote_ = false;
  bool used_ = false;    // has read or written the medium, so knows it
  bool stale_ = false;   // knew a medium that may have been exchanged since
  uint64_t changes_;     // the process's media changes of this device seen so far
  ControlProgress progress_;
  std::string backing_;  // the loop device's backing file when the handle took its medium
};

}  // namespace

Error OpenAttachedDrive(const std::shared_ptr<DriveStore>& store, const std::shared_ptr<DriveIoCounters>& io, int n, int j, uint32_t access, uint32_t share,
                        uint64_t generation, const Drive& d, std::unique_ptr<platform::IDeviceHandle>* out) {
  out->reset();
  std::unique_ptr<ShareLock> lock;
  if (Error e = ShareLock::Acquire(store->paths(), n, j, d.device, access, share, &lock); !platform::Ok(e)) return e;
  const bool write = access & platform::kGenericWrite;
  std::shared_ptr<DeviceClaim> claim;
  if (write || share == 0) {
    if (Error e = ClaimDevice(d.device, *lock, &claim); !platform::Ok(e)) return e;
  }
  std::unique_ptr<AttachedDevice> device;
  if (Error e = AttachedDevice::Open(d.device, write, &device); !platform::Ok(e)) return e;
  // The name may stand for another device by now: a loop device cleared and bound to another
  // file, a /dev/sdX the kernel gave to the next drive plugged in. That one is not this drive's.
  if (!d.deviceId.empty() && BlockDeviceIdentity(device->fd()) != d.deviceId) return Error::kNotReady;
  AttachedDevice::Status status;
  if (Error e = device->Probe(&status); !platform::Ok(e)) return e;
  if (status.changed) CountChange(d.device);  // for the handles that knew the old medium
  std::string backing;
  if (Error e = device->Backing(&backing); !platform::Ok(e)) return e;
  PartitionRegion region{0, static_cast<uint32_t>(std::min<uint64_t>(status.sectors, UINT32_MAX))};
  if (j != 0) {
    // The driver reads the medium's tables afresh at every volume open.
    std::vector<PartitionRegion> parts;
    if (status.formatted) {
      const uint32_t bps = status.bytesPerSector;
      parts = FindPartitions(
          [&](uint32_t sector, uint8_t* buffer) {
            io->Read(n, bps);
            return platform::Ok(device->Read(static_cast<uint64_t>(sector) * bps, buffer, bps));
          },
          bps, region.sectors);
    }
    if (j >= static_cast<int>(parts.size()) || parts[j].sectors == 0) return Error::kCrc;
    region = parts[j];
  }
  *out = std::make_unique<AttachedDriveHandle>(store, io, n, j, access, std::move(lock), std::move(claim),
                                               std::move(device), d, generation, status, region, std::move(backing));
  return Error::kSuccess;
}

}  // namespace machine
