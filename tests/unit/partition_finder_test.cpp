#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/machine/factories.h"
#include "support/temp_dir.h"

using machine::FindPartitions;
using machine::PartitionRegion;
using testsupport::RunCommand;
using testsupport::TempDir;

namespace {

// A medium in memory, or an image file read a sector at a time (tool-made images are large
// and sparse: reading them whole would cost more than the test).
struct Image {
  std::vector<uint8_t> bytes;
  uint32_t bps;
  std::string file;
  uint32_t fileSectors = 0;
  uint32_t total() const { return file.empty() ? static_cast<uint32_t>(bytes.size() / bps) : fileSectors; }
  std::vector<PartitionRegion> Find() const {
    std::ifstream f;
    if (!file.empty()) f.open(file, std::ios::binary);
    return FindPartitions(
        [&](uint32_t s, uint8_t* buf) {
          if (!file.empty()) {
            f.seekg(static_cast<std::streamoff>(s) * bps);
            return static_cast<bool>(f.read(reinterpret_cast<char*>(buf), bps));
          }
          if (static_cast<uint64_t>(s + 1) * bps > bytes.size()) return false;
          std::memcpy(buf, bytes.data() + static_cast<uint64_t>(s) * bps, bps);
          return true;
        },
        bps, total());
  }
  uint8_t* Sector(uint32_t s) { return bytes.data() + static_cast<uint64_t>(s) * bps; }
};

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Entry(uint8_t* table, int slot, uint8_t type, uint32_t first, uint32_t size) {
  uint8_t* e = table + 446 + 16 * slot;
  e[4] = type;
  Put32(e + 8, first);
  Put32(e + 12, size);
  table[510] = 0x55;
  table[511] = 0xAA;
}

Image LoadImage(const std::string& path, uint32_t bps) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Image img{{}, bps, path, static_cast<uint32_t>(static_cast<uint64_t>(f.tellg()) / bps)};
  return img;
}

std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<PartitionRegion>& r) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (auto& p : r) out.emplace_back(p.start, p.sectors);
  return out;
}

using P = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST(PartitionFinder, SfdiskChainNumbersPrimariesThenLogicalDrives) {
  if (!testsupport::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  TempDir dir;
  std::string img = dir / "mo.img";
  ASSERT_EQ(0, RunCommand("truncate -s $((446325*512)) " + img));
  ASSERT_EQ(0, RunCommand("printf 'label: dos\\nstart=2048,size=100000,type=6\\nstart=102400,size=300000,type=5\\n"
                          "start=104448,size=50000,type=6\\nstart=156672,size=60000,type=7\\n' | sfdisk -q " + img +
                          " >/dev/null 2>&1"));
  Image m = LoadImage(img, 512);
  EXPECT_EQ(Pairs(m.Find()), (P{{0, 446325}, {2048, 100000}, {104448, 50000}, {156672, 60000}}));
}

TEST(PartitionFinder, SuperFloppyIsPartitionOneOverTheWholeMedium) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  TempDir dir;
  for (uint32_t bps : {512u, 2048u}) {
    std::string img = dir / ("sf" + std::to_string(bps) + ".img");
    uint32_t sectors = bps == 512 ? 248826 : 310352;
    ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(uint64_t{sectors} * bps) + " " + img));
    ASSERT_EQ(0, RunCommand("mkfs.fat -I -F 16 -S " + std::to_string(bps) + " " + img + " >/dev/null 2>&1"));
    Image m = LoadImage(img, bps);
    EXPECT_EQ(Pairs(m.Find()), (P{{0, sectors}, {0, sectors}})) << bps;
  }
  // FAT32 has no fixed root directory: the program reads no super-floppy there, nor does the driver.
  std::string img = dir / "fat32.img";
  ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(uint64_t{310352} * 2048) + " " + img +
                          " && mkfs.fat -I -F 32 -S 2048 " + img + " >/dev/null 2>&1"));
  EXPECT_EQ(Pairs(LoadImage(img, 2048).Find()), (P{{0, 310352}}));
}

TEST(PartitionFinder, UdfNsr02PartitionIsFound) {
  if (!testsupport::HaveTool("mkudffs")) GTEST_SKIP() << "mkudffs missing";
  TempDir dir;
  std::string img = dir / "udf.img";
  ASSERT_EQ(0, RunCommand("truncate -s $((20000*2048)) " + img));
  ASSERT_EQ(0, RunCommand("mkudffs --media-type=hd --udfrev=0x0150 -b 2048 " + img + " >/dev/null 2>&1"));
  Image m = LoadImage(img, 2048);
  auto r = m.Find();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_GT(r[1].sectors, 0u);
  EXPECT_LT(uint64_t{r[1].start} + r[1].sectors, uint64_t{20001});
}

TEST(PartitionFinder, NumbersOnlyTheLayoutsTheProgramTakes) {
  struct Case {
    const char* what;
    void (*write)(Image&);
    P expected;
  } cases[] = {
      // A chain that loops back, or an extended partition whose link lies below sector 32 or
      // is smaller than 32 sectors, is no PC-AT medium for the program, so the driver offers
      // none of its partitions either.
      {"a chain that points at itself",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 32, 64);
         Entry(m.Sector(0), 1, 0x05, 100, 2000);
         Entry(m.Sector(100), 0, 0x06, 32, 64);
         Entry(m.Sector(100), 1, 0x05, 32, 2000);
         Entry(m.Sector(132), 1, 0x05, 32, 2000);
       },
       {{0, 4096}}},
      {"an extended partition of 31 sectors",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 32, 64);
         Entry(m.Sector(0), 1, 0x05, 100, 31);
         Entry(m.Sector(100), 0, 0x06, 1, 20);
       },
       {{0, 4096}}},
      {"a link of 31 sectors in the chain",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 32, 64);
         Entry(m.Sector(0), 1, 0x05, 100, 2000);
         Entry(m.Sector(100), 0, 0x06, 32, 64);
         Entry(m.Sector(100), 1, 0x05, 200, 31);
         Entry(m.Sector(300), 0, 0x06, 1, 20);
       },
       {{0, 4096}}},
      {"an extended partition at sector 31",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 1, 30);
         Entry(m.Sector(0), 1, 0x05, 31, 2000);
         Entry(m.Sector(31), 0, 0x06, 32, 64);
       },
       {{0, 4096}}},
      {"links of exactly 32 sectors",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 64, 36);
         Entry(m.Sector(0), 1, 0x05, 100, 2000);
         Entry(m.Sector(100), 0, 0x06, 32, 64);
         Entry(m.Sector(100), 1, 0x05, 200, 32);
         Entry(m.Sector(300), 0, 0x06, 1, 31);
       },
       {{0, 4096}, {64, 36}, {132, 64}, {301, 31}}},
      // An entry beyond the end keeps its number but cannot be opened; a type 0x40 entry in an
      // extended boot record is no volume and takes no number.
      {"an entry beyond the end and a type 0x40 entry",
       [](Image& m) {
         Entry(m.Sector(0), 0, 0x06, 32, 64);
         Entry(m.Sector(0), 1, 0x05, 100, 2000);
         Entry(m.Sector(0), 2, 0x07, 4000, 1000);
         Entry(m.Sector(100), 0, 0x40, 32, 64);
         Entry(m.Sector(100), 1, 0x06, 200, 64);
       },
       {{0, 4096}, {32, 64}, {0, 0}, {300, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image m{std::vector<uint8_t>(4096 * 512), 512, {}};
    c.write(m);
    EXPECT_EQ(Pairs(m.Find()), c.expected);
  }
}

TEST(PartitionFinder, KztEntriesInHeaderOrder) {
  Image m{std::vector<uint8_t>(8192 * 512), 512, {}};
  uint8_t* h = m.Sector(1);
  std::memcpy(h, "VELTAR", 6);
  uint8_t* e0 = h + 32;
  e0[1] = 6;
  Put32(e0 + 2, 64);
  Put32(e0 + 6, 1000);
  uint8_t* e2 = h + 32 + 96;
  e2[1] = 1;
  Put32(e2 + 2, 2000);
  Put32(e2 + 6, 500);
  EXPECT_EQ(Pairs(m.Find()), (P{{0, 8192}, {64, 1000}, {2000, 500}}));
}

TEST(PartitionFinder, BlankMediumHasOnlyTheWholeMedium) {
  Image m{std::vector<uint8_t>(1024 * 2048), 2048, {}};
  EXPECT_EQ(Pairs(m.Find()), (P{{0, 1024}}));
}
