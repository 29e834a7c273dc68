// scan --image without --sector-size: the sector size comes from what the image holds, the
// scan says which it took and why, and evidence for another size is warned about.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/media_builders.h"
#include "support/temp_dir.h"
#include "support/tool_checks.h"
#include "support/test_paths.h"

using testsupport::BinPath;
using testsupport::RunCommand;
using testsupport::SparseImage;

namespace {

void Save(const SparseImage& img, uint64_t bytes, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (const auto& [block, data] : img.blocks())
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(block * 512)), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

class ImageSectorSize : public ::testing::Test {
 protected:
  struct Outcome {
    int status = -1;
    nlohmann::json json;
    std::string err;
  };
  Outcome Scan(const std::string& image, const std::string& extra = "") {
    Outcome o;
    std::string out;
    const std::string errFile = dir_ / "stderr";
    o.status = RunCommand(env_ + BinPath("kelvoran-cli") + " scan --image " + image + extra + " --json 2>" + errFile, &out);
    RunCommand("cat " + errFile, &o.err);
    o.json = nlohmann::json::parse(out, nullptr, false);
    return o;
  }
  testsupport::TempDir dir_{"kelvoran-sector-size"};
  std::string env_ = "env -u KELVORAN_MACHINE XDG_DATA_HOME=" + (dir_ / "xdg") + " TMPDIR=" + dir_.path() + " ";
};

// 20 000 sectors is no standard capacity: only the contents can tell.
constexpr uint32_t kSectors = 20000;

enum Layout { kSuperFloppy, kPcAt, kNsr, kKzt };

SparseImage Make(Layout layout, uint32_t bps) {
  SparseImage img;
  switch (layout) {
    case kSuperFloppy:
      testsupport::WriteFatVolume(img, 0, testsupport::SmallFatVolume(bps, kSectors, "WHOLE"));
      break;
    case kPcAt:
      testsupport::WritePcTable(img, bps, 0, {{{0, 6, 64, 8000}, {0, 6, 8064, 8000}, {}, {}}});
      testsupport::WriteFatVolume(img, 64ull * bps, testsupport::SmallFatVolume(bps, 8000, "FIRST"));
      break;
    case kNsr: {
      testsupport::NsrLayout l;
      l.bytesPerSector = bps;
      l.partitions = {{"+FDC01", 1, 0, 1024, 4000}};
      testsupport::WriteNsr(img, l);
      testsupport::WriteFatVolume(img, 1024ull * bps, testsupport::SmallFatVolume(bps, 4000, "PART"));
      break;
    }
    case kKzt:
      testsupport::WriteKztHeader(img, bps, 64, kSectors - 64, {{0, 6, 64, 8000}});
      break;
  }
  return img;
}

TEST_F(ImageSectorSize, EveryLayoutAtEverySectorSizeIsReadWithItsOwn) {
  struct Kind {
    Layout layout;
    const char* name;
    int formatType;
    const char* evidence;
  } kinds[] = {{kSuperFloppy, "super-floppy", 150, "FAT boot sector"},
               {kPcAt, "PC-AT", 152, "first PC-AT partition"},
               {kNsr, "NSR", 153, "NSR anchor"},
               {kKzt, "KZT", 154, "KZT header"}};
  for (const Kind& k : kinds) {
    for (uint32_t bps : {512u, 1024u, 2048u}) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(bps));
      const std::string path = dir_ / (std::string(k.name) + std::to_string(bps) + ".img");
      Save(Make(k.layout, bps), uint64_t{kSectors} * bps, path);
      Outcome o = Scan(path);
      ASSERT_EQ(o.status, 0) << o.err;
      ASSERT_TRUE(o.json.is_object());
      EXPECT_EQ(o.json["mediaInfo"]["bytesPerSector"], bps);
      EXPECT_EQ(o.json["mediaInfo"]["totalSectors"], kSectors);
      EXPECT_EQ(o.json["mediaInfo"]["formatType"], k.formatType);
      const nlohmann::json& size = o.json["sectorSize"];
      EXPECT_EQ(size["bytes"], bps);
      EXPECT_EQ(size["given"], false);
      EXPECT_NE(size["reason"].get<std::string>().find(k.evidence), std::string::npos) << size;
      EXPECT_TRUE(size["disagreements"].empty()) << size;
      EXPECT_TRUE(o.err.empty()) << o.err;
    }
  }
}

TEST_F(ImageSectorSize, BlankStandardAndContradictoryImages) {
  struct Case {
    const char* name;
    uint64_t bytes;
    bool fatOf1024;  // a super-floppy boot sector of 1024-byte sectors at the start
    uint32_t taken;
    const char* reason;
    const char* warning;  // in stderr; empty: none; null: not looked at
    bool tableOnly = false;  // a PC-AT table of one partition from sector 2048, no volume in it
  } cases[] = {
      {"blank", 20ull << 20, false, 512, "512 bytes assumed", ""},
      {"blank 640 MB", 310352ull * 2048, false, 2048, "standard 640 MB medium", ""},
      {"blank 230 MB", 446325ull * 512, false, 512, "standard 230 MB medium", ""},
      // The boot sector is the stronger evidence; the size of a standard medium disagrees.
      {"1024 on 640 MB", 310352ull * 2048, true, 1024, "FAT boot sector", "standard 640 MB medium of 2048"},
      // 230 MB is no whole number of 1024-byte sectors: the boot sector cannot be right.
      {"1024 on 230 MB", 446325ull * 512, true, 512, "standard 230 MB medium", "gives 1024 bytes per sector"},
      // A table's extents only guess; a standard capacity is stronger evidence.
      {"table alone on 540 MB", 1041500ull * 512, false, 512, "standard 540 MB medium", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseImage img;
    if (c.fatOf1024) testsupport::WriteFatVolume(img, 0, testsupport::SmallFatVolume(1024, 2000, "ODD"));
    if (c.tableOnly) testsupport::WritePcTable(img, 512, 0, {{{0, 6, 2048, 100000}, {}, {}, {}}});
    const std::string path = dir_ / "case.img";
    Save(img, c.bytes, path);
    Outcome o = Scan(path);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.json["mediaInfo"]["bytesPerSector"], c.taken);
    EXPECT_EQ(o.json["sectorSize"]["bytes"], c.taken);
    EXPECT_NE(o.json["sectorSize"]["reason"].get<std::string>().find(c.reason), std::string::npos) << o.json["sectorSize"];
    if (!c.warning) continue;
    if (*c.warning) EXPECT_NE(o.err.find("warning"), std::string::npos) << o.err;
    if (*c.warning) EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
    else EXPECT_TRUE(o.err.empty()) << o.err;
  }
}

// What other systems' tools leave: a volume of 4096-byte sectors (a size no medium has) and
// partition tables whose extents alone fit larger sectors. Each is read with 512-byte
// sectors and says why; extents are warned about only where they end at the image's end
// with another size while 512 leaves most of it unused.
TEST_F(ImageSectorSize, OtherToolsImagesAreReadWith512AndSayWhy) {
  REQUIRE_TOOLS("mkfs.fat", "mkntfs", "sfdisk");
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string make;     // shell commands on IMG
    const char* reason;   // in the reason
    const char* warning;  // in stderr; empty: silent
  } cases[] = {
      {"FAT of 4096-byte sectors", 200ull << 20, "mkfs.fat -S 4096 IMG >/dev/null", "4096 bytes per sector", ""},
      {"NTFS of 4096-byte sectors", 200ull << 20, "mkntfs -F -Q -q -s 4096 IMG >/dev/null 2>&1",
       "4096 bytes per sector", ""},
      // 102 400 sectors at 2048: the partition would be 200 MB of the 300, 50 MB at 512.
      {"300 MB, one partition at 2048", 300ull << 20, "echo 'start=2048, size=102400, type=83' | sfdisk -q IMG",
       "512 bytes assumed", ""},
      {"540 MB standard, one partition at 2048", 1041500ull * 512,
       "echo 'start=2048, size=102400, type=83' | sfdisk -q IMG", "standard 540 MB medium", ""},
      // The layouts other systems make on 512-byte media: a partition over the whole of it.
      {"whole-medium partition", 300ull << 20, "echo 'start=2048, type=83' | sfdisk -q IMG", "512 bytes assumed", ""},
      {"two partitions", 300ull << 20, "printf 'size=100M, type=83\\n type=c\\n' | sfdisk -q IMG",
       "512 bytes assumed", ""},
      // A quarter of the image at 512 that ends at its end with 2048: that disagrees.
      {"a quarter at 512", 256ull << 20, "echo 'start=8, size=131064, type=83' | sfdisk -q IMG", "512 bytes assumed",
       "end at the image's end with 2048-byte sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "other.img";
    ASSERT_EQ(RunCommand("rm -f " + path + " && truncate -s " + std::to_string(c.bytes) + " " + path), 0);
    std::string make = c.make;
    for (size_t at; (at = make.find("IMG")) != std::string::npos;) make.replace(at, 3, path);
    ASSERT_EQ(RunCommand(make), 0) << make;
    Outcome o = Scan(path);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.json["mediaInfo"]["bytesPerSector"], 512);
    EXPECT_EQ(o.json["sectorSize"]["bytes"], 512);
    EXPECT_NE(o.json["sectorSize"]["reason"].get<std::string>().find(c.reason), std::string::npos)
        << o.json["sectorSize"];
    if (*c.warning) EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
    else EXPECT_TRUE(o.err.empty()) << o.err;
  }
}

// A given size is used as given; what the image says against it is warned about, and the
// text output names the size and where it came from.
TEST_F(ImageSectorSize, GivenSizeWinsButDisagreementIsWarned) {
  const std::string path = dir_ / "nsr.img";
  Save(Make(kNsr, 2048), uint64_t{kSectors} * 2048, path);
  Outcome o = Scan(path, " --sector-size 512");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.json["mediaInfo"]["bytesPerSector"], 512);
  EXPECT_EQ(o.json["sectorSize"]["given"], true);
  EXPECT_NE(o.err.find("warning: " + path + ": the NSR anchor descriptor is at sector 256 of 2048-byte sectors, not 512"),
            std::string::npos)
      << o.err;

  std::string text;
  ASSERT_EQ(RunCommand(env_ + BinPath("kelvoran-cli") + " scan --image " + path + " 2>/dev/null", &text), 0);
  EXPECT_NE(text.find("read with 2048-byte sectors: the NSR anchor descriptor"), std::string::npos) << text;
  EXPECT_NE(text.find("MO 0: NSR"), std::string::npos) << text;
}

// insert --image takes the same size the scan would.
TEST_F(ImageSectorSize, MachineInsertOfAnImageTakesItsSectorSize) {
  const std::string root = dir_ / "machine", path = dir_ / "pcat.img";
  ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " init >/dev/null"), 0);
  Save(Make(kPcAt, 2048), uint64_t{kSectors} * 2048, path);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " insert 2 --image " + path, &out), 0);
  EXPECT_NE(out.find("2048-byte sectors"), std::string::npos) << out;
  ASSERT_EQ(RunCommand(env_ + BinPath("kelvoran-cli") + " --machine " + root + " scan 2 --json 2>/dev/null", &out), 0);
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_EQ(j["mediaInfo"]["bytesPerSector"], 2048);
  EXPECT_EQ(j["mediaInfo"]["formatType"], 152);
}

}  // namespace
