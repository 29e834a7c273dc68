// What the writers put on a medium, read by independent tools: fsck.fat and mlabel on
// super-floppies in sparse image files, udfinfo on NSR media.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "media/nsr_writer.h"
#include "support/memory_host.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"

using namespace testsupport;

namespace {

#define REQUIRE_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

class ImageRig {
 public:
  ImageRig(uint32_t bps, uint32_t sectors) : bps_(bps), sectors_(sectors), work_(32768) {
    path_ = dir_ / "medium.img";
    { std::ofstream(path_, std::ios::binary); }
    std::filesystem::resize_file(path_, static_cast<uintmax_t>(bps) * sectors);
    FakeMedium m;
    m.store = std::make_shared<FileImage>(path_);
    m.bytesPerSector = bps;
    m.sectors = sectors;
    h.AddDrive(m);
  }
  // Runs the super-floppy writer for a record made by f, through a fresh engine.
  template <typename F>
  int SuperFloppy(F&& f) {
    CMediaEngine e(h.host(), 0, &info, nullptr);
    if (!e.Open(1)) return -1;
    f(info);
    CEngineSectorIo io(e);
    return CFatFormatter(io, e.bytesPerSector(), e.totalSectors(), work_.data()).WriteSuperFloppy(info, 0x4B560001);
  }
  int Nsr() {
    CMediaEngine e(h.host(), 0, &info, nullptr);
    if (!e.Open(1)) return -1;
    CEngineSectorIo io(e);
    return CNsrWriter(io, e.bytesPerSector(), e.totalSectors(), work_.data()).Write(info);
  }
  MO_MEDIA_INFO Rescan() {
    MO_MEDIA_INFO out{};
    CMediaEngine e(h.host(), 0, &out, nullptr);
    EXPECT_EQ(e.Scan(0), 1);
    return out;
  }
  const std::string& path() const { return path_; }
  uint32_t bps() const { return bps_; }
  uint32_t sectors() const { return sectors_; }

  MemoryHost h;
  MO_MEDIA_INFO info{};

 private:
  TempDir dir_{"writers"};
  std::string path_;
  uint32_t bps_, sectors_;
  std::vector<uint8_t> work_;
};

// fsck.fat's verdict; the boot sector's label field stays "NO NAME" by design, so the notice
// about it (which fsck.fat counts as a fix it would make, exit code 1) is the only complaint
// allowed.
void ExpectFsckClean(const std::string& image) {
  std::string out;
  const int rc = RunCommand("fsck.fat -n " + image + " 2>&1", &out);
  std::istringstream lines(out);
  std::string line;
  bool notice = false;
  while (std::getline(lines, line)) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0) continue;
    if (line.rfind(image + ": ", 0) == 0 && line.find(" files, ") != std::string::npos) continue;  // summary
    if (line.rfind("There is no label in boot sector, but there is volume label", 0) == 0) {
      notice = true;
      continue;
    }
    if (notice && (line == "  Auto-copying volume label from root directory to boot sector." ||
                   line == "Leaving filesystem unchanged."))
      continue;
    ADD_FAILURE() << "fsck.fat complains: " << line << "\n" << out;
  }
  EXPECT_EQ(rc, notice ? 1 : 0) << out;
}

std::string MLabel(const std::string& image) {
  std::string out;
  EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + image + " :: 2>&1", &out), 0) << out;
  return out;
}

void FormatRequest(MO_MEDIA_INFO& info, uint32_t formatType, const char* label, uint16_t quick) {
  info = SuperFloppyRecord(info.totalSectors, 0, formatType, info.bytesPerSector, label);
  info.newLayout = 1;
  info.body.superFloppy.state = static_cast<uint16_t>(ST_FORMAT | quick);
}

TEST(WritersTools, SuperFloppiesPassFsckAndMlabelReadsTheirLabels) {
  REQUIRE_TOOL("fsck.fat");
  REQUIRE_TOOL("mlabel");
  struct Case {
    uint32_t bps, sectors, formatType;
    uint16_t quick;
  };
  const Case cases[] = {{512, 248826, FT_SFPD_NT, ST_QUICK},
                        {512, 248826, FT_SFPD_DOS, 0},
                        {2048, 310352, FT_SFPD_NT, 0},
                        {2048, 310352, FT_SFPD_DOS, ST_QUICK},
                        {512, 446325, FT_SFPD_NT, ST_QUICK},
                        {2048, 605846, FT_SFPD_NT, ST_QUICK},    // 1.3 GB
                        {2048, 1121512, FT_SFPD_DOS, ST_QUICK},  // 2.3 GB: ends before two gigabytes
                        {512, 5000000, FT_SFPD_NT, ST_QUICK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " x " << c.sectors << " type " << c.formatType);
    ImageRig r(c.bps, c.sectors);
    ASSERT_EQ(r.SuperFloppy([&](MO_MEDIA_INFO& i) { FormatRequest(i, c.formatType, "MO_DISK_01", c.quick); }), 1);
    ExpectFsckClean(r.path());
    EXPECT_NE(MLabel(r.path()).find("Volume label is MO_DISK_01"), std::string::npos);
    const MO_MEDIA_INFO back = r.Rescan();
    EXPECT_EQ(back.formatType, c.formatType);
    EXPECT_STREQ(back.body.superFloppy.label, "MO_DISK_01");

    // Convert and relabel in one update; the tools still accept it and see the new label.
    const uint32_t other = c.formatType == FT_SFPD_NT ? FT_SFPD_DOS : FT_SFPD_NT;
    ASSERT_EQ(r.SuperFloppy([&](MO_MEDIA_INFO& i) {
      i = back;
      std::snprintf(i.body.superFloppy.label, sizeof i.body.superFloppy.label, "%s", "RENAMED");
      i.formatType = other;
      i.body.superFloppy.state |= ST_CONVERT | ST_RELABEL;
    }), 1);
    ExpectFsckClean(r.path());
    EXPECT_NE(MLabel(r.path()).find("Volume label is RENAMED"), std::string::npos);
    const MO_MEDIA_INFO after = r.Rescan();
    EXPECT_EQ(after.formatType, other);
    EXPECT_STREQ(after.body.superFloppy.label, "RENAMED");
  }
}

TEST(WritersTools, SuperFloppyWithoutLabelAndLabelRemoved) {
  REQUIRE_TOOL("fsck.fat");
  REQUIRE_TOOL("mlabel");
  ImageRig r(512, 248826);
  ASSERT_EQ(r.SuperFloppy([&](MO_MEDIA_INFO& i) { FormatRequest(i, FT_SFPD_NT, "", ST_QUICK); }), 1);
  ExpectFsckClean(r.path());
  EXPECT_NE(MLabel(r.path()).find("Volume has no label"), std::string::npos);
  ASSERT_EQ(r.SuperFloppy([&](MO_MEDIA_INFO& i) {
    i = r.Rescan();
    std::snprintf(i.body.superFloppy.label, sizeof i.body.superFloppy.label, "%s", "ONCE");
    i.body.superFloppy.state |= ST_RELABEL;
  }), 1);
  EXPECT_NE(MLabel(r.path()).find("Volume label is ONCE"), std::string::npos);
  ASSERT_EQ(r.SuperFloppy([&](MO_MEDIA_INFO& i) {
    i = r.Rescan();
    i.body.superFloppy.label[0] = '\0';
    i.body.superFloppy.state |= ST_RELABEL;
  }), 1);
  ExpectFsckClean(r.path());
  EXPECT_NE(MLabel(r.path()).find("Volume has no label"), std::string::npos);
  EXPECT_STREQ(r.Rescan().body.superFloppy.label, "");
}

TEST(WritersTools, UdfinfoReadsTheVolumeStructuresOfAnNsrMedium) {
  REQUIRE_TOOL("udfinfo");
  for (uint32_t bps : {512u, 2048u}) {
    SCOPED_TRACE(bps);
    ImageRig r(bps, bps == 512 ? 100000 : 40000);
    r.info = BlankRecord(FT_UNKNOWN, r.sectors(), bps);
    ASSERT_EQ(CLayoutEditor(&r.info).FormatMedium(FT_NSR, 0, 0, "UDFINFO_CHECK"), 1);
    ASSERT_EQ(CLayoutEditor(&r.info).CreatePartition(0, Request(1024, 8192)), 1);
    ASSERT_EQ(r.Nsr(), 1);
    std::string out;
    RunCommand("udfinfo --blocksize=" + std::to_string(bps) + " " + r.path() + " 2>&1", &out);
    // udfinfo misses the logical volume and file set that this layout does not have, and
    // reads the volume identifier as a compressed string, which ours is not; the structures
    // it finds must be where they were written.
    const uint32_t n = r.sectors();
    for (const std::string& line :
         {"start=" + std::to_string(32768 / bps) + ", blocks=" + std::to_string(6144 / bps) + ", type=VRS", std::string("start=256, blocks=1, type=ANCHOR"),
          std::string("start=257, blocks=255, type=MVDS"), std::string("start=1024, blocks=8192, type=PSPACE"),
          "start=" + std::to_string(n - 512) + ", blocks=255, type=RVDS",
          "start=" + std::to_string(n - 257) + ", blocks=1, type=ANCHOR", std::string("accesstype=rewritable")})
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
