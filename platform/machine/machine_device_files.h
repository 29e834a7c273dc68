#pragma once
// The MO class driver of the machine: device files on "\\.\PhysicalMo%d" and "\\.\%c:",
// resolved through the DOS device table, over the images of the machine's media.
//
// A name's target "\Device\MoDisk<n>\Partition<j>" names drive n, partition j (0 is the
// whole medium). A name without a target: kFileNotFound. A target that is not an MO
// partition (the system disk, the CD-ROM drive): kAccessDenied, since the device exists
// but this driver gives no access to it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/device_files.h"
#include "platform/dos_devices.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"

namespace machine {

// What the driver has read and written for each drive in this process, shared by the device
// files and their handles: every transfer, the tables read at a volume open, a verify's reads.
class DriveIoCounters {
 public:
  void Read(int drive, uint64_t bytes);
  void Wrote(int drive, uint64_t bytes);
  void Reread(int drive);
  bool Get(uint32_t drive, platform::IoCount* out) const;

 private:
  struct Slot {
    std::atomic<uint64_t> reads{0}, bytesRead{0}, writes{0}, bytesWritten{0}, rereads{0};
  };
  std::array<Slot, kMaxDrives> slots_;
};

// Reads exactly bytes at offset of an image; past the end of a shorter image, reads give zeros.
bool ReadImageBytes(int fd, void* buffer, size_t bytes, uint64_t offset);
// A verify reads the whole range, as a drive's surface check does, so that its time is real;
// false when a read fails. Counted against drive in io.
bool ReadImageSurface(int fd, uint64_t offset, uint64_t bytes, DriveIoCounters& io, int drive);
// The driver's partition regions of a medium in an image, its reads counted.
std::vector<PartitionRegion> ReadPartitions(int fd, const Medium& medium, DriveIoCounters& io, int drive);

class MachineDeviceFiles : public platform::IDeviceFiles {
 public:
  MachineDeviceFiles(const MachinePaths& paths, platform::IDosDevices& dos);
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override;
  bool CountIo(uint32_t drive, platform::IoCount* out) override { return io_->Get(drive, out); }
  bool DescribeDrive(uint32_t drive, platform::DriveDescription* out) override;
  std::string AccessAdvice(uint32_t drive) override;

  // Drive and partition of an MO partition's device path; false for any other path.
  static bool ParseTarget(std::string_view target, int* drive, int* partition);

 private:
  // Drive n's partition regions, read from the open image fd or kept from the last read.
  std::vector<PartitionRegion> Partitions(int fd, int n, const Drive& d, const Medium& m);

  // The last reading of each drive's tables, with what it was read from.
  struct TableRead {
    bool valid = false;
    uint64_t insertion = 0;
    uint64_t writes = 0;
    Medium medium;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    timespec mtime{}, ctime{};
    std::vector<PartitionRegion> parts;
  };

  std::shared_ptr<DriveStore> store_;
  std::shared_ptr<DriveIoCounters> io_ = std::make_shared<DriveIoCounters>();
  platform::IDosDevices& dos_;
  std::mutex tablesMutex_;
  std::array<TableRead, kMaxDrives> tables_;
};

}  // namespace machine
