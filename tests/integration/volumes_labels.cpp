// FAT and NTFS labels read and set inside a region of a larger image, checked with mtools,
// dosfstools and ntfs-3g's tools on the image itself or an extracted copy of the region.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/factories.h"

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/logging.h>
}
#include "support/fake_dos_table.h"
#include "support/region_device_files.h"
#include "support/temp_dir.h"

namespace {

using platform::Error;
using testsupport::RunCommand;

constexpr uint64_t kGuard = 1 << 20;  // bytes of pattern on each side of the region

// An image file: a patterned guard, the region, another patterned guard.
class GuardedImage {
 public:
  GuardedImage(std::string path, uint64_t regionBytes) : path_(std::move(path)), bytes_(regionBytes) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(2 * kGuard + bytes_)), 0);
    std::vector<uint8_t> p = Pattern();
    EXPECT_EQ(::pwrite(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    EXPECT_EQ(::pwrite(fd, p.data(), p.size(), static_cast<off_t>(kGuard + bytes_)), static_cast<ssize_t>(p.size()));
    ::close(fd);
  }
  const std::string& path() const { return path_; }
  uint64_t offset() const { return kGuard; }
  uint64_t bytes() const { return bytes_; }

  bool GuardsIntact() const {
    std::vector<uint8_t> p = Pattern(), got(kGuard);
    int fd = ::open(path_.c_str(), O_RDONLY);
    bool ok = fd >= 0 && ::pread(fd, got.data(), got.size(), 0) == static_cast<ssize_t>(kGuard) && got == p &&
              ::pread(fd, got.data(), got.size(), static_cast<off_t>(kGuard + bytes_)) == static_cast<ssize_t>(kGuard) &&
              got == p;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  std::vector<uint8_t> Region() const {
    std::vector<uint8_t> data(bytes_);
    int fd = ::open(path_.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, data.data(), data.size(), static_cast<off_t>(kGuard)), static_cast<ssize_t>(bytes_));
    ::close(fd);
    return data;
  }
  // A copy of the region alone, for tools that take no offset.
  std::string Extract(const std::string& to) const {
    EXPECT_EQ(RunCommand("dd if=" + path_ + " of=" + to + " bs=1M skip=1 count=" + std::to_string(bytes_ >> 20) +
                         " status=none"),
              0);
    return to;
  }

 private:
  static std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> p(kGuard);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 0x5A);
    return p;
  }
  std::string path_;
  uint64_t bytes_;
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// What mlabel says of the FAT volume at the image's region: the label, or "" for none.
std::string MtoolsLabel(const GuardedImage& image) {
  std::string out;
  EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -i '" + image.path() + "@@" + std::to_string(image.offset()) +
                           "' -s 2>/dev/null",
                       &out),
            0);
  if (out.find("has no label") != std::string::npos) return "";
  auto at = out.find("Volume label is ");
  return at == std::string::npos ? "?" + out : Trim(out.substr(at + 16));
}

// fsck.fat finds nothing to say: labels of boot sector and root directory agree, and a FAT32
// backup boot sector still mirrors the boot sector.
void ExpectFsckClean(const std::string& file) {
  std::string out;
  EXPECT_EQ(RunCommand("fsck.fat -n " + file + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("differences"), std::string::npos) << out;
}

std::string NtfsLabel(const std::string& file) {
  std::string out;
  EXPECT_EQ(RunCommand("ntfslabel '" + file + "' 2>/dev/null", &out), 0);
  return Trim(out);
}

struct Volumes {
  testsupport::RegionDeviceFiles devices;
  testsupport::FakeDosTable letters;
  std::unique_ptr<platform::IVolumes> volumes = machine::MakeVolumes(devices, letters);

  testsupport::RegionDeviceFiles::Region& Map(const GuardedImage& image, uint32_t sectorSize) {
    letters.Define("E:", "\\Device\\MoDisk0\\Partition1");
    return devices.Map("\\\\.\\E:", image.path(), image.offset(), image.bytes(), sectorSize);
  }
  Error Get(std::string* label, std::string* fs) { return volumes->GetVolumeInformation("E:\\", label, fs); }
  std::string Label() {
    std::string label, fs;
    EXPECT_EQ(Get(&label, &fs), Error::kSuccess);
    return label;
  }
  Error Set(std::string_view label) { return volumes->SetVolumeLabel("E:\\", label); }
};

struct FatCase {
  const char* name;
  int fatBits;
  uint32_t sectorSize;
  uint64_t regionMiB;
  int clusterSectors;        // 0: mkfs.fat's choice
  const char* initialLabel;  // "" for a volume made without one
  const char* fileSystem;
};

void PrintTo(const FatCase& c, std::ostream* os) { *os << c.name; }

class FatLabels : public testing::TestWithParam<FatCase> {};

TEST_P(FatLabels, ReadSetAndRemoveInsideTheRegion) {
  if (!testsupport::HaveTool("mkfs.fat") || !testsupport::HaveTool("mlabel") || !testsupport::HaveTool("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  const FatCase& c = GetParam();
  testsupport::TempDir dir("volumes");
  GuardedImage image(dir / "medium.img", c.regionMiB << 20);
  std::string mkfs = "mkfs.fat --offset=" + std::to_string(image.offset() / c.sectorSize) + " -S " +
                     std::to_string(c.sectorSize) + " -F " + std::to_string(c.fatBits) + " -h " +
                     std::to_string(image.offset() / c.sectorSize) + (c.clusterSectors ? " -s " + std::to_string(c.clusterSectors) : "") +
                     (*c.initialLabel ? std::string(" -n ") + c.initialLabel : "") + " " + image.path() + " " +
                     std::to_string(c.regionMiB << 10) + " >/dev/null 2>&1";
  ASSERT_EQ(RunCommand(mkfs), 0) << mkfs;

  Volumes v;
  v.Map(image, c.sectorSize);
  std::string label = "x", fs;
  ASSERT_EQ(v.Get(&label, &fs), Error::kSuccess);
  EXPECT_EQ(label, c.initialLabel);
  EXPECT_EQ(fs, c.fileSystem);
  EXPECT_EQ(v.devices.lastAccess, platform::kGenericRead);
  EXPECT_EQ(v.devices.lastShare, platform::kShareRead | platform::kShareWrite);

  ASSERT_EQ(v.Set("NEW_LABEL"), Error::kSuccess);
  EXPECT_EQ(v.Label(), "NEW_LABEL");
  EXPECT_EQ(MtoolsLabel(image), "NEW_LABEL");
  ASSERT_EQ(v.Set("mixed 9"), Error::kSuccess);  // FAT keeps labels in upper case; blanks inside stay
  EXPECT_EQ(v.Label(), "MIXED 9");
  EXPECT_EQ(MtoolsLabel(image), "MIXED 9");
  ExpectFsckClean(image.Extract(dir / "copy.img"));

  ASSERT_EQ(v.Set(""), Error::kSuccess);
  EXPECT_EQ(v.Label(), "");
  EXPECT_EQ(MtoolsLabel(image), "");
  ExpectFsckClean(image.Extract(dir / "copy.img"));
  EXPECT_TRUE(image.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Types, FatLabels,
                         testing::Values(FatCase{"Fat12", 12, 512, 4, 0, "OLD12", "FAT"},
                                         FatCase{"Fat16At2048", 16, 2048, 20, 1, "", "FAT"},
                                         FatCase{"Fat32", 32, 512, 40, 1, "OLD32", "FAT32"}),
                         [](const testing::TestParamInfo<FatCase>& info) { return info.param.name; });

class NtfsLabels : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("mkntfs") || !testsupport::HaveTool("ntfslabel")) GTEST_SKIP() << "ntfs-3g missing";
  }
  // mkntfs has no offset: made in a file of its own and copied into the region.
  void Make(const GuardedImage& image, uint32_t sectorSize, const std::string& label, uint64_t sectors = 0) {
    const std::string file = dir / "ntfs.tmp";
    if (sectors == 0) sectors = image.bytes() / sectorSize;
    std::string mkntfs = "truncate -s " + std::to_string(sectors * sectorSize) + " " + file +
                         " && mkntfs -F -Q -q -s " + std::to_string(sectorSize) + " -p " +
                         std::to_string(image.offset() / sectorSize) + " -H 64 -S 32 -L '" + label + "' " + file +
                         " " + std::to_string(sectors) + " >/dev/null 2>&1";
    ASSERT_EQ(RunCommand(mkntfs), 0) << mkntfs;
    // Only as much as fits: a volume claiming more than its region is one of the cases.
    ASSERT_EQ(RunCommand("dd if=" + file + " of=" + image.path() + " bs=1M seek=1 count=" +
                         std::to_string(image.bytes() >> 20) + " conv=notrunc status=none"),
              0);
  }
  testsupport::TempDir dir{"volumes"};
};

TEST_P(NtfsLabels, ReadSetLongAndEmptyInsideTheRegion) {
  const uint32_t sectorSize = GetParam();
  GuardedImage image(dir / "medium.img", 16 << 20);
  Make(image, sectorSize, "MYNTFS");
  Volumes v;
  v.Map(image, sectorSize);

  std::string label, fs;
  ASSERT_EQ(v.Get(&label, &fs), Error::kSuccess);
  EXPECT_EQ(label, "MYNTFS");
  EXPECT_EQ(fs, "NTFS");

  ASSERT_EQ(v.Set("Renamed_1"), Error::kSuccess);  // NTFS keeps case
  EXPECT_EQ(v.Label(), "Renamed_1");
  EXPECT_EQ(NtfsLabel(image.Extract(dir / "copy.img")), "Renamed_1");

  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  ASSERT_EQ(v.Set(forty), Error::kSuccess);
  EXPECT_EQ(v.Label(), forty);
  EXPECT_EQ(NtfsLabel(image.Extract(dir / "copy.img")), forty);
  EXPECT_EQ(v.Set(std::string(129, 'L')), Error::kInvalidParameter);  // more than $Volume holds
  EXPECT_EQ(v.Set("\xC3"), Error::kInvalidParameter);                  // not UTF-8
  EXPECT_EQ(v.Label(), forty);

  ASSERT_EQ(v.Set(""), Error::kSuccess);
  EXPECT_EQ(v.Label(), "");
  const std::string copy = image.Extract(dir / "copy.img");
  EXPECT_EQ(NtfsLabel(copy), "");
  // Unmounted cleanly: another tool finds the volume clean and can change it again.
  std::string info;
  RunCommand("ntfsinfo -m " + copy + " 2>/dev/null", &info);
  EXPECT_NE(info.find("Volume Flags: 0x0000"), std::string::npos) << info;
  EXPECT_EQ(RunCommand("ntfslabel " + copy + " AGAIN >/dev/null 2>&1"), 0);
  EXPECT_EQ(NtfsLabel(copy), "AGAIN");
  EXPECT_TRUE(image.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, NtfsLabels, testing::Values(512u, 2048u));

TEST_F(NtfsLabels, VolumeClaimingMoreThanItsRegionIsNotMounted) {
  GuardedImage image(dir / "medium.img", 8 << 20);
  Make(image, 512, "TOOBIG", (16 << 20) / 512);
  const std::vector<uint8_t> before = image.Region();
  Volumes v;
  v.Map(image, 512);
  std::string label, fs;
  EXPECT_EQ(v.Get(&label, &fs), Error::kInvalidFunction);
  EXPECT_EQ(v.Set("OTHER"), Error::kInvalidFunction);
  EXPECT_TRUE(image.Region() == before);  // a writable mount would have written its journal
  EXPECT_TRUE(image.GuardsIntact());
}

TEST_F(NtfsLabels, WriteProtectedVolumeReadsButRefusesTheLabel) {
  GuardedImage image(dir / "medium.img", 8 << 20);
  Make(image, 512, "KEEP");
  const std::vector<uint8_t> before = image.Region();
  Volumes v;
  v.Map(image, 512).writeProtected = true;
  EXPECT_EQ(v.Label(), "KEEP");
  EXPECT_EQ(v.Set("OTHER"), Error::kWriteProtect);
  EXPECT_TRUE(image.Region() == before);
}

TEST_F(NtfsLabels, DamagedVolumeFailsQuietly) {
  GuardedImage image(dir / "medium.img", 8 << 20);
  Make(image, 512, "BROKEN");
  // Wipe everything after the boot sector's cluster: $MFT is gone, the boot sector stays.
  ASSERT_EQ(RunCommand("dd if=/dev/zero of=" + image.path() + " bs=4096 seek=" + std::to_string((kGuard >> 12) + 1) +
                       " count=2000 conv=notrunc status=none"),
            0);
  Volumes v;
  v.Map(image, 512);
  std::string label, fs;
  ntfs_log_set_handler(ntfs_log_handler_stderr);  // as a noisy neighbour in the process might
  testing::internal::CaptureStderr();
  Error e = v.Get(&label, &fs);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e, Error::kInvalidFunction);
  EXPECT_EQ(printed, "");
}

}  // namespace
