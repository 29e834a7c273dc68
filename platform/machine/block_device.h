#pragma once
// Real Linux block devices behind attached drives: what sysfs says about them, whether one
// may be attached, the system's MO drives, and the device controls of an open device.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/scsi_drive.h"

namespace machine {

struct BlockDeviceInfo {
  std::string name;             // the kernel's name: loop3, sdb
  unsigned major = 0, minor = 0;
  bool partition = false;
  bool removable = false;
  int scsiType = -1;            // SCSI peripheral device type; -1 when not a SCSI device
  std::string vendor, model;
  std::optional<ScsiAddressValue> scsiAddress;  // host, channel, target, lun
  uint32_t sectorSize = 0;
  uint64_t sectors = 0;
};

// Which device the block device open as fd (or at path) is: its device number and what
// makes it that device, a loop device's backing file or a SCSI device's serial, so that a
// name the kernel gave to another device since ("/dev/loop3" cleared and bound again,
// "/dev/sdb" of another drive) is not taken for the one attached. Empty for what is no
// block device.
std::string BlockDeviceIdentity(int fd, const std::string& sysRoot = "/sys");
std::string BlockDeviceIdentity(const std::string& path, const std::string& sysRoot = "/sys");

// Mount points by the device number ("major:minor") of what is mounted there, from the
// text of /proc/self/mountinfo, with the kernel's octal escapes decoded.
std::vector<std::pair<std::string, std::string>> ParseMountInfo(const std::string& text);

// Reads sysfs (under sysRoot) for the block device at path. False with a one-line reason
// when path does not exist or is not a block device.
bool InspectBlockDevice(const std::string& path, BlockDeviceInfo* info, std::string* error,
                        const std::string& sysRoot = "/sys");
// Why a device must not be attached unless forced: it holds the root file system, has a
// mounted file system, is used by another block device, or is not removable. Empty when none.
std::string AttachRefusal(const std::string& path, const BlockDeviceInfo& info, const std::string& sysRoot = "/sys");

// The system's MO drives: whole block devices whose SCSI type is 7 (optical memory device),
// and removable direct-access ones (type 0, as several MO drives report themselves) holding
// a medium of an MO medium's capacity and sector size, which only may be MO drives.
struct DiscoveredDrive {
  std::string device;           // devRoot + "/" + name
  BlockDeviceInfo info;
  bool mayBeMo = false;         // type 0: told apart from a card reader only by its medium
};
// Why this user may not open the device at path for reading and writing, naming its owner and
// group and what to do; empty when the user may.
std::string PermissionAdvice(const std::string& path);
// Whether sectors of bytesPerSector are the capacity of a standard MO medium.
bool IsMoMediumSize(uint64_t sectors, uint32_t bytesPerSector);
std::vector<DiscoveredDrive> DiscoverMoDrives(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// Where an attached device's SCSI commands go: SG_IO on its fd, unless a test rig routes
// them to a model of a drive. The factory may return null for devices it does not take.
using ScsiTransportFactory = std::function<std::unique_ptr<IScsiTransport>(const std::string& path, int fd)>;
void SetScsiTransportFactory(ScsiTransportFactory factory);

// An open block device and the controls of an attached drive. SCSI commands go through the
// transport where the device is a SCSI device; a loop device has none.
class AttachedDevice {
 public:
  // Opens path for reading, or for reading and writing (read-only when the device is).
  static platform::Error Open(const std::string& path, bool write, std::unique_ptr<AttachedDevice>* out);
  // Over an fd that this object takes, with a transport or none (tests).
  AttachedDevice(int fd, bool writable, std::unique_ptr<IScsiTransport> transport);
  ~AttachedDevice();
  AttachedDevice(const AttachedDevice&) = delete;
  AttachedDevice& operator=(const AttachedDevice&) = delete;

  bool scsi() const { return scsi_ != nullptr; }
  ScsiDrive* scsiDrive() { return scsi_.get(); }
  int fd() const { return fd_; }
  bool writable() const { return writable_; }

  struct Status {
    bool formatted = true;
    uint64_t sectors = 0;
    uint32_t bytesPerSector = 0;
    bool writeProtected = false;
    bool changed = false;  // the drive reported a medium change, and the probe took the report
  };
  // Presence, capacity and write protection as the device reports them now. kNotReady when
  // there is no medium; a medium without a usable format is present, formatted false.
  platform::Error Probe(Status* status);
  // Presence only: kMediaChanged once after a change, as the drive reports it.
  platform::Error CheckVerify();
  platform::Error PreventRemoval(bool prevent);
  // Flushes, then unloads the medium; a device that cannot eject: kInvalidFunction.
  platform::Error Eject();
  // The physical format; a device without FORMAT UNIT has every sector zeroed instead.
  platform::Error Format(uint64_t bytes, const ScsiDrive::FormatProgress& progress);
  // Whether [first, first + count) reads: VERIFY where the drive has it, else reads.
  platform::Error Verify(uint64_t first, uint64_t count, uint32_t bytesPerSector);
  platform::Error Read(uint64_t offset, void* buffer, size_t bytes);
  // flush: on the medium (fdatasync) before it returns; else Flush puts it there.
  platform::Error Write(uint64_t offset, const void* buffer, size_t bytes, bool flush = true);
  platform::Error Flush();
  // What a loop device is bound to: "file DEV:INO" of its backing file, which is its medium;
  // empty for any other device. kNotReady for a loop device bound to nothing.
  platform::Error Backing(std::string* out) const;
  // BLKRRPART, so that the system sees a new table; busy is no failure.
  void RereadPartitions();

 private:
  platform::Error ProbeOnce(Status* status);

  int fd_;
  bool writable_;
  bool refusedWrite_ = false;  // asked for writing, and the system would only give reading
  std::unique_ptr<IScsiTransport> transport_;
  std::unique_ptr<ScsiDrive> scsi_;
};

}  // namespace machine
