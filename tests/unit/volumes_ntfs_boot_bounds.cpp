// The boot sector fields an NTFS mount is sized by, checked against the region before the
// library sees them: one damaged byte must not make it read outside the volume or ask for
// gigabytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/machine/ntfs_region_device.h"
#include "support/temp_dir.h"
#include "support/volume_fuzz_input.h"

namespace {

using machine::NtfsRegionDevice;

TEST(NtfsBootBounds, RealVolumeFitsAndEachDamagedFieldIsRefused) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    bool fits;
  };
  const Damage cases[] = {
      {"as made", 0, {}, true},
      {"MFT record of 2 GiB", 64, {0xE1}, false},
      {"MFT record of 127 clusters", 64, {0x7F}, false},
      {"MFT record of 128 bytes", 64, {0xF9}, false},
      {"index record of 2^31 bytes", 68, {0xE1}, false},
      {"3 sectors per cluster", 13, {3}, false},
      {"no sectors per cluster", 13, {0}, false},
      {"2^111 sectors per cluster", 13, {0x91}, false},
      {"$MFT past the volume", 48, {0xFF, 0xFF, 0xFF}, false},
      {"$MFT far past any volume", 55, {0x80}, false},
      {"mirror past the volume", 56, {0x00, 0x00, 0x10}, false},
      {"sectors past the region", 40, {0x00, 0x00, 0x10}, false},
      {"sector size 384", 11, {0x80, 0x01}, false},
  };
  for (uint32_t bps : {512u, 2048u}) {
    const std::vector<uint8_t>& image = testsupport::NtfsTemplate(bps);
    ASSERT_GE(image.size(), 512u) << bps;
    for (const Damage& d : cases) {
      SCOPED_TRACE(std::string(d.what) + " at " + std::to_string(bps));
      std::vector<uint8_t> boot(image.begin(), image.begin() + 512);
      std::memcpy(boot.data() + d.offset, d.bytes.data(), d.bytes.size());
      EXPECT_EQ(NtfsRegionDevice::BootSectorFits(boot.data(), image.size()), d.fits);
    }
    // The volume's own size is the least region it fits.
    EXPECT_FALSE(NtfsRegionDevice::BootSectorFits(image.data(), image.size() - 2 * bps)) << bps;
  }
}

}  // namespace
