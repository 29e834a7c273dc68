#pragma once
// Byte-granular access to a volume through its device handle, which moves whole sectors only.
#include <cstddef>
#include <cstdint>

#include "platform/device_files.h"

namespace machine {

class VolumeRegion {
 public:
  explicit VolumeRegion(platform::IDeviceHandle& handle) : handle_(handle) {}

  // Learns the sector size: from the geometry control, else by trying the usual sizes.
  platform::Error Init();
  uint32_t sectorSize() const { return sectorSize_; }

  // Size of the region in bytes, found by probing which sectors exist (cached).
  platform::Error Size(uint64_t* bytes);

  // Partial sectors at either end are read whole; writes of them read, patch and write back.
  platform::Error Read(uint64_t offset, void* buffer, size_t bytes);
  platform::Error Write(uint64_t offset, const void* buffer, size_t bytes);

 private:
  // Whole-sector transfers, split into pieces the handle's 32-bit counts can carry.
  platform::Error ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes);
  platform::Error WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes);
  platform::Error SectorExists(uint64_t sector, bool* exists);

  platform::IDeviceHandle& handle_;
  uint32_t sectorSize_ = 0;
  uint64_t size_ = 0;
  bool sizeKnown_ = false;
};

}  // namespace machine
