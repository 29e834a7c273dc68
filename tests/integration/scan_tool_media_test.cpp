// Media made by the real disk tools at test time, in sparse image files, scanned through
// the in-memory host and checked field by field.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_engine.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

using namespace testsupport;

namespace {

#define REQUIRE_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

struct Scanned {
  int result = 0;
  MO_MEDIA_INFO info{};
  int message = 0;
};

class ImageMedium {
 public:
  ImageMedium(uint32_t bps, uint32_t sectors) : bps_(bps), sectors_(sectors) {
    path_ = dir_ / "medium.img";
    { std::ofstream(path_, std::ios::binary); }
    std::filesystem::resize_file(path_, static_cast<uintmax_t>(bps) * sectors);
  }
  const std::string& path() const { return path_; }
  TempDir& dir() { return dir_; }
  // Runs a tool line; the test fails when it does.
  void Run(const std::string& command) {
    std::string out;
    ASSERT_EQ(RunCommand(command + " 2>&1", &out), 0) << command << "\n" << out;
  }
  Scanned Scan(int mode = 0) {
    if (!attached_) {
      FakeMedium m;
      m.store = std::make_shared<FileImage>(path_);
      m.bytesPerSector = bps_;
      m.sectors = sectors_;
      host_.AddDrive(m);
      attached_ = true;
    }
    Scanned s;
    CMediaEngine e(host_.host(), 0, &s.info, nullptr);
    s.result = e.Scan(mode);
    s.message = e.message();
    return s;
  }
  MemoryHost& host() { return host_; }
  void Patch(uint64_t offset, uint8_t value) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
  }
  uint8_t Peek(uint64_t offset) {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    return static_cast<uint8_t>(f.get());
  }

 private:
  TempDir dir_{"kelvoran-scan"};
  std::string path_;
  uint32_t bps_, sectors_;
  MemoryHost host_;
  bool attached_ = false;
};

std::string Q(const std::string& s) { return "'" + s + "'"; }

// mkfs.fat into a region of the image: --offset counts sectors of -S, the size KiB. FAT16
// with the smallest clusters that keep it FAT16 (mkfs.fat would pick FAT32 at 2048 bytes).
std::string MkfsFatAt(const std::string& image, uint32_t bps, uint32_t start, uint32_t sectors, const std::string& label,
                      int fats = 2) {
  uint32_t cluster = 1;
  while (sectors / cluster > 65000) cluster *= 2;
  return "mkfs.fat -F 16 -f " + std::to_string(fats) + " -s " + std::to_string(cluster) + " --offset=" + std::to_string(start) + " -S " +
         std::to_string(bps) + " -h " + std::to_string(start) + " -n " + label + " " + Q(image) + " " +
         std::to_string(static_cast<uint64_t>(sectors) * bps / 1024);
}

struct ToolPartition {
  uint32_t start, sectors;
  int type;
};

void ExpectHeader(const Scanned& s, uint32_t bps, uint32_t sectors, uint32_t formatType, int notEditable) {
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.message, 0);
  EXPECT_EQ(s.info.formatType, formatType);
  EXPECT_EQ(s.info.notEditable, notEditable);
  EXPECT_EQ(s.info.unformatted, 0);
  EXPECT_EQ(s.info.bytesPerSector, bps);
  EXPECT_EQ(s.info.totalSectors, sectors);
  EXPECT_EQ(s.info.sectorsPerTrack, 32u);
  EXPECT_EQ(s.info.tracksPerCylinder, 64u);
}

// Checks a scanned PC-AT body against the partitions a tool reports: primaries in MBR
// slots 0.., the extended partition where its type is, logical drives one per EBR.
void ExpectPcAtMatches(const MO_PC_AT& pc, const std::vector<ToolPartition>& primaries,
                       const std::vector<ToolPartition>& logicals) {
  ASSERT_EQ(pc.tableCount, 1 + static_cast<int>(logicals.size()));
  EXPECT_EQ(pc.tables[0].sector, 0u);
  for (size_t i = 0; i < primaries.size(); ++i) {
    const MO_PC_ENTRY& e = pc.tables[0].entries[i];
    EXPECT_EQ(e.state, ST_PRESENT);
    EXPECT_EQ(e.start, primaries[i].start);
    EXPECT_EQ(e.sectors, primaries[i].sectors);
    EXPECT_EQ(e.systemId, primaries[i].type);
    if (primaries[i].type == 5) {
      EXPECT_EQ(pc.extendedStart, primaries[i].start);
      EXPECT_EQ(pc.extendedSectors, primaries[i].sectors);
      EXPECT_EQ(e.fileSystem, 0);
    }
  }
  for (size_t k = 0; k < logicals.size(); ++k) {
    const MO_PC_TABLE& t = pc.tables[k + 1];
    EXPECT_EQ(t.state, ST_PRESENT);
    EXPECT_GE(t.sector, pc.extendedStart);
    EXPECT_EQ(t.sector + t.entries[0].start, logicals[k].start) << "logical " << k;
    EXPECT_EQ(t.entries[0].sectors, logicals[k].sectors);
    EXPECT_EQ(t.entries[0].systemId, logicals[k].type);
    if (k + 1 < logicals.size()) {
      EXPECT_EQ(t.entries[1].systemId & 0x3F, 5);
      EXPECT_EQ(pc.extendedStart + t.entries[1].start, pc.tables[k + 2].sector);
      EXPECT_EQ(pc.tables[k + 2].regionSectors, t.entries[1].sectors);
    } else {
      EXPECT_EQ(t.entries[1].systemId, 0);
    }
  }
}

TEST(ScanToolMedia, SfdiskPrimariesAndExtendedChain) {
  REQUIRE_TOOL("sfdisk");
  REQUIRE_TOOL("mkfs.fat");
  REQUIRE_TOOL("mkntfs");
  ImageMedium m(512, 446325);
  std::ofstream(m.dir() / "layout.sfdisk") << "label: dos\nlabel-id: 0x4b4c5652\nunit: sectors\n"
                                              "start=32, size=65536, type=6\n"
                                              "start=65568, size=32768, type=6, bootable\n"
                                              "start=131072, size=262144, type=5\n"
                                              "start=131104, size=65536, type=6\n"
                                              "start=196672, size=65536, type=7\n"
                                              "start=262240, size=65536, type=6\n";
  m.Run("sfdisk -q " + Q(m.path()) + " < " + Q(m.dir() / "layout.sfdisk"));
  std::string json;
  ASSERT_EQ(RunCommand("sfdisk --json " + Q(m.path()), &json), 0);
  std::vector<ToolPartition> primaries, logicals;
  const nlohmann::json table = nlohmann::json::parse(json);
  for (const auto& p : table["partitiontable"]["partitions"]) {
    const std::string node = p["node"];
    ToolPartition tp{p["start"].get<uint32_t>(), p["size"].get<uint32_t>(),
                     std::stoi(p["type"].get<std::string>(), nullptr, 16)};
    (std::stoi(node.substr(node.size() - 1)) <= 4 ? primaries : logicals).push_back(tp);
  }
  ASSERT_EQ(primaries.size(), 3u) << json;
  ASSERT_EQ(logicals.size(), 3u);

  m.Run(MkfsFatAt(m.path(), 512, 32, 65536, "FIRST"));
  m.Run(MkfsFatAt(m.path(), 512, 65568, 32768, "SECOND", 1));  // a volume with one FAT
  m.Run(MkfsFatAt(m.path(), 512, logicals[0].start, logicals[0].sectors, "LOGICAL5"));
  m.Run(MkfsFatAt(m.path(), 512, logicals[2].start, logicals[2].sectors, "LOGICAL7"));
  // mkntfs has no offset: make it in a file the size of the region, then copy it in.
  const std::string ntfs = m.dir() / "ntfs.img";
  m.Run("truncate -s " + std::to_string(65536ull * 512) + " " + Q(ntfs));
  m.Run("mkntfs -F -Q -s 512 -p " + std::to_string(logicals[1].start) + " -H 64 -S 32 -L MONTFS " + Q(ntfs) +
        " 65536");
  m.Run("dd if=" + Q(ntfs) + " of=" + Q(m.path()) + " bs=512 seek=" + std::to_string(logicals[1].start) +
        " conv=notrunc,sparse status=none");

  // Partitions are numbered 1, 2 in the MBR, then 3, 4, 5 for the logical drives.
  for (auto [letter, partition] : {std::pair{'E', 1}, {'F', 2}, {'G', 3}, {'H', 4}, {'I', 5}})
    m.host().SetLetter(letter, 0, partition);
  m.host().Define("C:", "\\Device\\Harddisk0\\Partition1");
  m.host().SetVolumeInfo("H:\\", "MONTFS", "NTFS");

  Scanned s = m.Scan();
  ExpectHeader(s, 512, 446325, FT_PCAT, 0);
  EXPECT_EQ(s.info.ntfsPresent, 1);
  const uint8_t letters[32] = {0xFF, 0xFF, 0, 0xFF, 1, 2, 3, 4, 5};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.info.driveLetters[i], letters[i]) << i;
  for (int i = 9; i < 26; ++i) EXPECT_EQ(s.info.driveLetters[i], 0xFF) << i;
  const MO_PC_AT& pc = s.info.body.pcAt;
  EXPECT_EQ(pc.bytesPerSector, 512u);
  EXPECT_EQ(pc.unitSectors, 32u);
  EXPECT_EQ(pc.usableSectors, 446304u);
  EXPECT_EQ(pc.tables[0].regionSectors, 446325u - 446325u % 2048);
  ExpectPcAtMatches(pc, primaries, logicals);
  EXPECT_EQ(pc.tables[0].entries[1].bootIndicator, 0x80);
  EXPECT_EQ(pc.tables[0].entries[3].systemId, 0);
  const struct {
    int table, slot;
    uint16_t fs;
    const char* label;
  } volumes[] = {{0, 0, FS_FAT, "FIRST"},   {0, 1, FS_FAT, "SECOND"}, {1, 0, FS_FAT, "LOGICAL5"},
                 {2, 0, FS_NTFS, "MONTFS"}, {3, 0, FS_FAT, "LOGICAL7"}};
  for (const auto& v : volumes) {
    EXPECT_EQ(pc.tables[v.table].entries[v.slot].fileSystem, v.fs) << v.label;
    EXPECT_STREQ(pc.tables[v.table].entries[v.slot].label, v.label);
  }
  EXPECT_EQ(m.host().volumeQueries, std::vector<std::string>{"H:\\"});
}

TEST(ScanToolMedia, Fdisk2048ByteSectors640MB) {
  REQUIRE_TOOL("fdisk");
  REQUIRE_TOOL("mkfs.fat");
  ImageMedium m(2048, 310352);
  m.Run("printf 'o\\nn\\np\\n1\\n512\\n+50M\\nt\\n6\\nn\\ne\\n2\\n\\n\\nn\\nl\\n\\n+30M\\nt\\n5\\n6\\n"
        "n\\nl\\n\\n+30M\\nt\\n6\\n7\\nw\\n' | fdisk -b 2048 " +
        Q(m.path()));
  std::string listing;
  ASSERT_EQ(RunCommand("fdisk -b 2048 -l -o Device,Start,Sectors,Id " + Q(m.path()), &listing), 0);
  std::vector<ToolPartition> primaries, logicals;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(m.path(), 0) != 0) continue;
    std::istringstream f(line.substr(m.path().size()));
    int number;
    ToolPartition p;
    std::string id;
    f >> number >> p.start >> p.sectors >> id;
    p.type = std::stoi(id, nullptr, 16);
    (number <= 4 ? primaries : logicals).push_back(p);
  }
  ASSERT_EQ(primaries.size(), 2u);
  ASSERT_EQ(logicals.size(), 2u);
  m.Run(MkfsFatAt(m.path(), 2048, primaries[0].start, primaries[0].sectors, "MO640"));
  m.Run(MkfsFatAt(m.path(), 2048, logicals[0].start, logicals[0].sectors, "INSIDE"));

  Scanned s = m.Scan();
  ExpectHeader(s, 2048, 310352, FT_PCAT, 0);
  const MO_PC_AT& pc = s.info.body.pcAt;
  EXPECT_EQ(pc.bytesPerSector, 2048u);
  EXPECT_EQ(pc.usableSectors, 310336u);
  EXPECT_EQ(pc.tables[0].regionSectors, 310352u - 310352u % 2048);
  ExpectPcAtMatches(pc, primaries, logicals);
  EXPECT_EQ(pc.tables[0].entries[0].fileSystem, FS_FAT);
  EXPECT_STREQ(pc.tables[0].entries[0].label, "MO640");
  EXPECT_EQ(pc.tables[1].entries[0].fileSystem, FS_FAT);
  EXPECT_STREQ(pc.tables[1].entries[0].label, "INSIDE");
  // Type 7 without a file system: its boot sector is no NTFS or HPFS one.
  EXPECT_EQ(pc.tables[2].entries[0].fileSystem, FS_UNFORMATTED);
  EXPECT_EQ(s.info.ntfsPresent, 0);
}

TEST(ScanToolMedia, MkfsFatSuperFloppies) {
  REQUIRE_TOOL("mkfs.fat");
  struct Case {
    uint32_t bps, sectors;
    const char* media;  // -M argument, empty for the default
    bool dosFlavour;    // first byte of each FAT set to F8 as the DOS flavour has it
    uint32_t formatType;
    uint8_t mediaByte, firstFatByte;
    int fats = 2;
  } cases[] = {
      {512, 248826, "", false, FT_SFPD_NT, 0xF8, 0xF8},      {512, 248826, "0xf0", false, FT_SFPD_NT, 0xF0, 0xF0},
      {512, 248826, "0xf0", true, FT_SFPD_DOS, 0xF0, 0xF8},  {2048, 310352, "", false, FT_SFPD_NT, 0xF8, 0xF8},
      {2048, 310352, "0xf0", false, FT_SFPD_NT, 0xF0, 0xF0}, {2048, 310352, "0xf0", true, FT_SFPD_DOS, 0xF0, 0xF8},
      {512, 248826, "0xf0", true, FT_SFPD_DOS, 0xF0, 0xF8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " -M " << c.media << (c.dosFlavour ? " DOS" : "") << " -f " << c.fats);
    ImageMedium m(c.bps, c.sectors);
    m.Run(std::string("mkfs.fat -I -F 16 -f ") + std::to_string(c.fats) + " -S " + std::to_string(c.bps) +
          (*c.media ? " -M " : "") + c.media + " -n SUPERFPD " + Q(m.path()));
    if (c.dosFlavour) {
      const uint32_t reserved = m.Peek(14) | (m.Peek(15) << 8);
      const uint32_t fatSectors = m.Peek(22) | (m.Peek(23) << 8);
      for (uint32_t fat = 0; fat < m.Peek(16); ++fat) m.Patch((reserved + fat * fatSectors) * uint64_t{c.bps}, 0xF8);
    }
    Scanned s = m.Scan();
    ExpectHeader(s, c.bps, c.sectors, c.formatType, 0);
    const MO_SUPER_FLOPPY& f = s.info.body.superFloppy;
    EXPECT_EQ(f.mediaBytesPerSector, c.bps);
    EXPECT_EQ(f.volumeBytesPerSector, c.bps);
    EXPECT_EQ(f.mediaSectors, c.sectors);
    // mkfs.fat keeps to whole tracks of its own geometry: the boot sector says how many.
    const uint32_t small = m.Peek(19) | (m.Peek(20) << 8);
    const uint32_t large = m.Peek(32) | (m.Peek(33) << 8) | (m.Peek(34) << 16) | (uint32_t{m.Peek(35)} << 24);
    EXPECT_EQ(f.volumeSectors, small ? small : large);
    EXPECT_LE(f.volumeSectors, c.sectors);
    EXPECT_GT(f.volumeSectors, c.sectors - 64);
    EXPECT_EQ(f.state, ST_PRESENT);
    EXPECT_EQ(f.mediaDescriptor, c.mediaByte);
    EXPECT_EQ(f.firstFatByte, c.firstFatByte);
    EXPECT_STREQ(f.label, "SUPERFPD");
  }
}

TEST(ScanToolMedia, MkudffsNsr02IsRecognisedNotEditable) {
  REQUIRE_TOOL("mkudffs");
  REQUIRE_TOOL("udfinfo");
  for (auto [bps, sectors] : {std::pair{2048u, 310352u}, {512u, 446325u}}) {
    SCOPED_TRACE(bps);
    ImageMedium m(bps, sectors);
    m.Run("mkudffs --udfrev=1.50 -b " + std::to_string(bps) + " --label=MOUDF " + Q(m.path()));
    std::string info;
    ASSERT_EQ(RunCommand("udfinfo " + Q(m.path()), &info), 0);
    auto field = [&](const std::string& type) {
      const size_t at = info.find(", type=" + type + "\n");
      const size_t line = info.rfind("start=", at);
      return std::stoul(info.substr(line + 6));
    };
    const auto blocksOf = [&](const std::string& type) {
      const size_t at = info.find(", type=" + type + "\n");
      return std::stoul(info.substr(info.rfind("blocks=", at) + 7));
    };
    Scanned s = m.Scan();
    ExpectHeader(s, bps, sectors, FT_NSR, 1);
    const MO_NSR& n = s.info.body.nsr;
    EXPECT_EQ(n.bytesPerSector, bps);
    EXPECT_EQ(n.state, ST_PRESENT);
    EXPECT_EQ(n.mainVdsSector, field("MVDS"));
    EXPECT_EQ(n.reserveVdsSector, field("RVDS"));
    EXPECT_STREQ(n.volumeId, "MOUDF");
    ASSERT_EQ(n.partitionCount, 1);
    EXPECT_EQ(n.partitions[0].state, ST_PRESENT);
    EXPECT_EQ(n.partitions[0].contents, 2);
    EXPECT_EQ(n.partitions[0].fileSystem, FS_OTHER);
    EXPECT_EQ(n.partitions[0].start, field("PSPACE"));
    EXPECT_EQ(n.partitions[0].sectors, blocksOf("PSPACE"));
    EXPECT_GE(n.partitions[0].descriptorSector, n.mainVdsSector);
  }
}

}  // namespace
