// Byte ranges over a handle that moves whole sectors only: the region's size found by probing,
// and unaligned reads and writes that touch nothing outside the bytes asked for.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/machine/volume_region.h"
#include "support/region_device_files.h"
#include "support/temp_dir.h"

namespace {

using platform::Error;

std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(VolumeRegion, SizeAndSectorSizeFoundByProbing) {
  struct Case {
    uint32_t sectorSize;
    uint64_t sectors;
    bool geometry;
    std::set<uint64_t> bad;
  };
  const Case cases[] = {
      {512, 1, true, {}},        {512, 2, false, {}},    {512, 1000, true, {}},
      {2048, 4097, false, {}},   {1024, 4096, true, {}}, {512, 777, true, {0, 512, 776}},  // bad sectors still count
      {2048, 300, false, {0}},
  };
  testsupport::TempDir dir("volumes");
  for (const Case& c : cases) {
    const uint64_t before = 3 * 4096;  // the region starts inside the file, and more file follows it
    WriteFile(dir / "image", std::vector<uint8_t>(before + c.sectors * c.sectorSize + 8192, 0));
    testsupport::RegionDeviceFiles devices;
    auto& r = devices.Map("V", dir / "image", before, c.sectors * c.sectorSize, c.sectorSize);
    r.answersGeometry = c.geometry;
    r.badSectors = c.bad;
    std::unique_ptr<platform::IDeviceHandle> handle;
    ASSERT_EQ(devices.Open("V", platform::kGenericRead, 3, &handle), Error::kSuccess);
    machine::VolumeRegion region(*handle);
    ASSERT_EQ(region.Init(), Error::kSuccess);
    EXPECT_EQ(region.sectorSize(), c.sectorSize);
    uint64_t bytes = 0;
    ASSERT_EQ(region.Size(&bytes), Error::kSuccess);
    EXPECT_EQ(bytes, c.sectors * c.sectorSize) << c.sectorSize << " x " << c.sectors;
  }
}

TEST(VolumeRegion, UnalignedTransfersMatchAPlainBuffer) {
  testsupport::TempDir dir("volumes");
  for (uint32_t sectorSize : {512u, 2048u}) {
    const size_t guard = 4096, size = (1 << 20) + 64 * sectorSize;  // more than one handle call
    std::vector<uint8_t> file = Noise(guard + size + guard, sectorSize);
    WriteFile(dir / "image", file);
    testsupport::RegionDeviceFiles devices;
    devices.Map("V", dir / "image", guard, size, sectorSize);
    std::unique_ptr<platform::IDeviceHandle> handle;
    ASSERT_EQ(devices.Open("V", platform::kGenericRead | platform::kGenericWrite, 3, &handle), Error::kSuccess);
    machine::VolumeRegion region(*handle);
    ASSERT_EQ(region.Init(), Error::kSuccess);

    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
      // Lengths from one byte to several sectors, starting anywhere, ending at the region's end at most.
      size_t offset = rng() % size;
      size_t length = 1 + rng() % std::min<size_t>(size - offset, 5 * sectorSize);
      if (i % 2 == 0) {
        std::vector<uint8_t> data = Noise(length, i);
        ASSERT_EQ(region.Write(offset, data.data(), length), Error::kSuccess);
        std::copy(data.begin(), data.end(), file.begin() + guard + offset);
      } else {
        std::vector<uint8_t> got(length);
        ASSERT_EQ(region.Read(offset, got.data(), length), Error::kSuccess);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + guard + offset)) << offset << "+" << length;
      }
    }
    EXPECT_TRUE(ReadFile(dir / "image") == file);
    // Past the end nothing moves.
    uint8_t byte = 0;
    EXPECT_NE(region.Read(size, &byte, 1), Error::kSuccess);
    EXPECT_NE(region.Write(size - 1, "ab", 2), Error::kSuccess);
    std::vector<uint8_t> big(2 << 20, 0xEE);  // aligned, its first megabyte inside, the rest past the end
    EXPECT_NE(region.Write(0, big.data(), big.size()), Error::kSuccess);
    EXPECT_TRUE(ReadFile(dir / "image") == file);
  }
}

}  // namespace
