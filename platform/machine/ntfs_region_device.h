#pragma once
// An NTFS volume inside a volume region, mounted through libntfs-3g with device operations
// that read and write through the region's handle.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/machine/volume_region.h"

struct ntfs_device;
struct _ntfs_volume;

namespace machine {

class NtfsRegionDevice {
 public:
  explicit NtfsRegionDevice(VolumeRegion& region) : region_(region) {}
  ~NtfsRegionDevice();
  NtfsRegionDevice(const NtfsRegionDevice&) = delete;
  NtfsRegionDevice& operator=(const NtfsRegionDevice&) = delete;

  // "NTFS    " at byte 3 of a boot sector.
  static bool IsNtfsBootSector(const uint8_t* sector, size_t size);
  // Whether the boot sector's sizes and places lie within regionBytes and within what a real
  // volume has: the library sizes its first allocations and reads by them unchecked.
  static bool BootSectorFits(const uint8_t* boot, uint64_t regionBytes);
  // Whether $AttrDef's record (record 4 of $MFT, as read) gives the library a table it takes:
  // unnamed data of at most 24 bits. A record the library would not read counts as fitting.
  static bool AttributeTableFits(const uint8_t* record, size_t bytes);

  // Checks the boot sector against the region, then mounts. kInvalidFunction when no NTFS
  // volume can be mounted there (among others: a boot sector claiming more sectors than the
  // region holds); errors of the handle pass through.
  platform::Error Mount(bool writable);
  platform::Error ReadLabel(std::string* label);
  // A label as $Volume holds it: UTF-8 text of at most 128 UTF-16 units; false otherwise.
  static bool EncodeLabel(std::string_view label, std::u16string* units);
  // kInvalidParameter for a label EncodeLabel refuses. An empty label removes it.
  platform::Error WriteLabel(std::string_view label);
  // Writes everything back and closes the volume; the first failure of the handle, if any.
  platform::Error Unmount();

  // Callbacks of the library's device operations.
  int64_t Pread(void* buffer, int64_t count, int64_t offset);
  int64_t Pwrite(const void* buffer, int64_t count, int64_t offset);
  uint64_t size() const { return size_; }
  int64_t position = 0;

 private:
  platform::Error Fail(platform::Error fallback) const;

  VolumeRegion& region_;
  uint64_t size_ = 0;
  std::unique_lock<std::mutex> libraryLock_;
  struct ntfs_device* device_ = nullptr;
  struct _ntfs_volume* volume_ = nullptr;
  platform::Error ioError_ = platform::Error::kSuccess;
};

}  // namespace machine
