#pragma once
// Fakes for the volume services: device files that map a volume name ("\\.\E:") onto a region
// of an image file with the real handle's rules (whole sectors, nothing across the end), and
// a DOS device table that is a plain map.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_files.h"
#include "platform/dos_devices.h"

namespace testsupport {

class RegionDeviceFiles : public platform::IDeviceFiles {
 public:
  struct Region {
    std::string image;
    uint64_t offset = 0;  // bytes
    uint64_t bytes = 0;
    uint32_t sectorSize = 512;
    bool writeProtected = false;
    bool answersGeometry = true;
    std::set<uint64_t> badSectors;  // sector numbers inside the region: reads fail with kCrc
  };

  Region& Map(const std::string& name, const std::string& image, uint64_t offset, uint64_t bytes,
              uint32_t sectorSize = 512);
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override;

  // When set, every open fails with it (a drive without a medium, a held volume ...).
  platform::Error openError = platform::Error::kSuccess;
  uint32_t lastAccess = 0;
  uint32_t lastShare = 0;

 private:
  std::map<std::string, Region> regions_;
};

}  // namespace testsupport
