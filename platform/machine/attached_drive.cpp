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
                      const AttachedDevice::Status& status, PartitionRegion region)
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
        region_(region) {}

  ~AttachedDriveHandle() override {
    // The system learns the new tables; it refuses while a partition is in use, which is no failure.
    if (wrote_ && partition_ == 0 && device_) {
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
      return device_->Read(at, buffer, bytes);
    });
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return Transfer(offset, bytes, platform::kGenericWrite, done, [&](uint64_t at) {
      io_->Wrote(driveNo_, bytes);
      wrote_ = true;
      return device_->Write(at, buffer, bytes);
    });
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
        if (e == Error::kMediaChanged) {
          // Another medium: a volume of the old one is gone; the whole medium follows the drive.
          if (partition_ != 0) gone_ = true;
          else Reprobe();
        }
        return e;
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
        e = device_->Format(status_.sectors * status_.bytesPerSector, nullptr);
        Reprobe();
        wrote_ = true;
        return e;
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
    if (drive_.device != path_ || gone_) return Error::kNotReady;
    return Error::kSuccess;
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

  void Reprobe() {
    AttachedDevice::Status s;
    if (platform::Ok(device_->Probe(&s))) {
      status_ = s;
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
  bool gone_ = false;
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
  AttachedDevice::Status status;
  if (Error e = device->Probe(&status); !platform::Ok(e)) return e;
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
                                               std::move(device), d, generation, status, region);
  return Error::kSuccess;
}

}  // namespace machine
