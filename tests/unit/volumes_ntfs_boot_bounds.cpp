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

// $AttrDef's table must fit the library's 24 bits: a volume whose table claims more is refused
// before the mount, which the library would refuse after leaving the table's inode open.
TEST(NtfsBootBounds, AnAttributeTableOverTwentyFourBitsIsRefused) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
  auto le32 = [&](const uint8_t* p) { return le16(p) | le16(p + 2) << 16; };
  for (uint32_t bps : {512u, 2048u}) {
    SCOPED_TRACE(bps);
    const std::vector<uint8_t>& image = testsupport::NtfsTemplate(bps);
    ASSERT_GE(image.size(), 512u);
    const uint64_t cluster = uint64_t{image[13]} * le16(image.data() + 11);
    const uint64_t mft = (le32(image.data() + 48) | uint64_t{le32(image.data() + 52)} << 32) * cluster;
    ASSERT_GT(image[64], 0x80);  // a record size in bytes, as a negative power of two
    const uint32_t recordBytes = 1u << (256 - image[64]);
    const std::vector<uint8_t> made(image.begin() + mft + 4 * recordBytes, image.begin() + mft + 5 * recordBytes);
    // Where the unnamed $DATA attribute of the record lies.
    size_t data = 0, at = le16(made.data() + 20);
    while (at + 8 < made.size() && le32(made.data() + at) != 0xFFFFFFFF) {
      if (le32(made.data() + at) == 0x80 && made[at + 9] == 0) data = at;
      at += le32(made.data() + at + 4);
    }
    ASSERT_NE(data, 0u);
    const bool resident = made[data + 8] == 0;
    const size_t sizeField = data + (resident ? 16 : 48);
    const struct {
      const char* what;
      std::vector<std::pair<size_t, uint8_t>> pokes;
      bool fits;
    } cases[] = {
        {"as made", {}, true},
        {"a table of 2^24 - 1 bytes", {{sizeField, 0xFF}, {sizeField + 1, 0xFF}, {sizeField + 2, 0xFF}, {sizeField + 3, 0}}, true},
        {"a table of 2^24 bytes", {{sizeField, 0}, {sizeField + 1, 0}, {sizeField + 2, 0}, {sizeField + 3, 1}}, false},
        {"no unnamed data", {{data + 9, 1}}, false},
        {"no unnamed data, but an attribute list", {{data + 9, 1}, {data, 0x20}}, true},
        {"no record the library reads", {{sizeField + 3, 1}, {0, 'X'}}, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> record = made;
      for (const auto& [offset, value] : c.pokes) record[offset] = value;
      EXPECT_EQ(NtfsRegionDevice::AttributeTableFits(record.data(), record.size()), c.fits);
    }
  }
}

}  // namespace
