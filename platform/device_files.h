#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace platform {

// Access and share bits keep their NT values.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kShareWrite = 0x2;

// Device and file-system controls by their NT codes.
namespace ioctl {
constexpr uint32_t kLockVolume = 0x90018;          // FSCTL_LOCK_VOLUME
constexpr uint32_t kUnlockVolume = 0x9001C;        // FSCTL_UNLOCK_VOLUME
constexpr uint32_t kDismountVolume = 0x90020;      // FSCTL_DISMOUNT_VOLUME
constexpr uint32_t kGetDriveGeometry = 0x70000;    // IOCTL_DISK_GET_DRIVE_GEOMETRY, out DiskGeometry
constexpr uint32_t kMoCapacity = 0x72004;          // IOCTL_MO_CAPACITY, out MoCapacity
constexpr uint32_t kVerify = 0x70014;              // IOCTL_DISK_VERIFY, in VerifyInformation
constexpr uint32_t kFormatTracks = 0x7C018;        // IOCTL_DISK_FORMAT_TRACKS, in FormatParameters, out 2 bytes
constexpr uint32_t kIsWritable = 0x70024;          // IOCTL_DISK_IS_WRITABLE
constexpr uint32_t kCheckVerify = 0x74800;         // IOCTL_DISK_CHECK_VERIFY
constexpr uint32_t kMediaRemoval = 0x74804;        // IOCTL_DISK_MEDIA_REMOVAL, in 1 byte (1 prevent, 0 allow)
constexpr uint32_t kEjectMedia = 0x74808;          // IOCTL_DISK_EJECT_MEDIA
constexpr uint32_t kScsiGetAddress = 0x41018;      // IOCTL_SCSI_GET_ADDRESS, out ScsiAddress
}  // namespace ioctl

constexpr uint32_t kMediaTypeRemovable = 11;

// Control buffers, laid out byte for byte as the NT controls carry them.
struct DiskGeometry {
  int64_t cylinders;
  uint32_t mediaType;
  uint32_t tracksPerCylinder;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
};
static_assert(sizeof(DiskGeometry) == 24);

struct MoCapacity {
  uint32_t sectors;
  uint32_t bytesPerSector;
};
static_assert(sizeof(MoCapacity) == 8);

struct VerifyInformation {
  int64_t startingOffset;
  uint32_t length;
  uint32_t reserved;
};
static_assert(sizeof(VerifyInformation) == 16);

struct FormatParameters {
  uint32_t mediaType;
  uint32_t startCylinder;
  uint32_t endCylinder;
  uint32_t startHead;
  uint32_t endHead;
};
static_assert(sizeof(FormatParameters) == 20);

struct ScsiAddress {
  uint32_t length;
  uint8_t portNumber;
  uint8_t pathId;
  uint8_t targetId;
  uint8_t lun;
};
static_assert(sizeof(ScsiAddress) == 8);

// One of the writes of a gathered write (IDeviceHandle::WriteEach).
struct WritePiece {
  uint64_t offset;
  const void* buffer;
  uint32_t bytes;
};

// An open device file: the whole medium of a drive or one of its volumes.
// Destroying the handle closes it (and releases any lock it holds).
class IDeviceHandle {
 public:
  virtual ~IDeviceHandle() = default;
  // Whole sectors only, inside the medium or volume; a transfer that would cross its end
  // fails and moves nothing. done receives the bytes moved.
  virtual Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) = 0;
  virtual Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) = 0;
  // The writes of one step, in order, as one write: all are on the medium when it returns, as
  // one Write's bytes are, but a device that must flush to get them there flushes once for
  // all. Stops at the first that fails; done receives the bytes of the pieces written whole.
  virtual Error WriteEach(const WritePiece* pieces, size_t count, uint64_t* done) {
    if (done) *done = 0;
    for (size_t i = 0; i < count; ++i) {
      uint32_t moved = 0;
      const Error e = Write(pieces[i].offset, pieces[i].buffer, pieces[i].bytes, &moved);
      if (done) *done += moved;
      if (e != Error::kSuccess) return e;
    }
    return Error::kSuccess;
  }
  virtual Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* returned) = 0;
  // Told how far a long control (the physical format) has come, 0..100 or -1 while the
  // device says nothing; answering false gives up the wait (the control then fails with
  // kOperationAborted, and a drive formats on regardless). Called on the controlling thread.
  using ControlProgress = std::function<bool(int percent)>;
  virtual void SetControlProgress(ControlProgress progress) { (void)progress; }
  // Which medium the handle was opened on, in words that stay the same in every process for
  // as long as that medium stays in its drive; empty where the host cannot tell one medium
  // from another (a real drive only reports that its medium may have changed, to handles
  // open at the time). Once the medium has left or been exchanged this fails as every
  // transfer of the handle then does (kNotReady, kMediaChanged), until the handle is closed.
  virtual Error MediumIdentity(std::string* out) {
    out->clear();
    return Error::kSuccess;
  }
};

// What a process has moved to and from one medium.
struct IoCount {
  uint64_t reads = 0;
  uint64_t bytesRead = 0;
  uint64_t writes = 0;
  uint64_t bytesWritten = 0;
  uint64_t tableRereads = 0;  // times the system was asked to read the medium's tables again
};

// What stands behind a drive when it is a real device: the host's path of it and what the
// device says it is. Empty for a drive whose media the host itself keeps.
struct DriveDescription {
  std::string device;  // "/dev/sdb"
  std::string vendor, model;
};

class IDeviceFiles {
 public:
  virtual ~IDeviceFiles() = default;
  // name: "\\.\PhysicalMo%d" or "\\.\%c:"; access: kGenericRead / kGenericWrite bits;
  // share: kShareRead / kShareWrite bits (0 = exclusive). Existing devices only.
  virtual Error Open(std::string_view name, uint32_t access, uint32_t share,
                     std::unique_ptr<IDeviceHandle>* out) = 0;
  // Every transfer this process has made on drive n's medium so far: through any handle of
  // the medium or its volumes, and the driver's own reads of the partition tables. False
  // when the host does not count.
  virtual bool CountIo(uint32_t /*drive*/, IoCount* /*out*/) { return false; }
  // False when drive n is no real device (or the host does not say).
  virtual bool DescribeDrive(uint32_t /*drive*/, DriveDescription* /*out*/) { return false; }
  // Why this user may not open drive n, and what to do about it, in the host's words; empty
  // when nothing keeps the user from it.
  virtual std::string AccessAdvice(uint32_t /*drive*/) { return ""; }
};

}  // namespace platform
