// Warning 217 on media of many volumes made by the usual tools: the program's own FAT and
// NTFS volumes and the host's ext4 volumes are all counted, a few named, the rest numbered,
// and the question stays short; a No leaves every byte as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/machine_rig.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// One volume to make. Its type goes into the sfdisk script as it stands, and its label is put
// between single quotes in a shell command, so it must not hold a single quote itself.
struct Part {
  const char* type;  // sfdisk's type
  // Anything other than "fat" and "ext4" is made as NTFS.
  const char* make;  // "fat", "ntfs", "ext4"
  const char* label;
};

// Make builds the medium and inserts it in drive 0; a test then takes a Stamp, answers No to a
// format, cuts the question out with Warning and compares a second Stamp.
class OverwriteWarning : public testsupport::MachineRig {
 protected:
  std::string Stamp() {
    // The first 32 characters are the MD5 sum in hex; the file name after it is dropped.
    std::string out;
    RunCommand("md5sum " + image_, &out);
    return out.substr(0, 32);
  }
  // The parts in this order, primaries first and then logical drives of sizeMb each, with
  // their file systems made where sfdisk put them.
  void Make(uint32_t mediumMb, const std::vector<Part>& parts, size_t primaries, uint32_t sizeMb) {
    std::string script = "label: dos\n";
    for (size_t i = 0; i < parts.size(); ++i) {
      // The extended partition takes one of the four primary slots and the rest of the space, so
      // primaries can be at most 3 when logical drives follow.
      if (i == primaries) script += ",,5\n";
      script += "," + std::to_string(sizeMb) + "M," + parts[i].type + "\n";
    }
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(mediumMb) + "M " + image_ + " && printf '" + script +
                         "' | sfdisk -q " + image_),
              0);
    std::string out;
    ASSERT_EQ(RunCommand("sfdisk --json " + image_, &out), 0) << out;
    size_t k = 0;
    const json table = json::parse(out);
    for (const json& p : table["partitiontable"]["partitions"]) {
      // The extended entry is only a container with no counterpart in parts, so k does not advance
      // for it.
      if (p["type"] == "5") continue;
      ASSERT_LT(k, parts.size());
      const Part& part = parts[k++];
      const uint64_t start = p["start"], sectors = p["size"];
      const std::string at = std::to_string(start);
      std::string cmd;
      if (std::string(part.make) == "fat") {
        // The offset is in sectors but the size is in 1 KiB blocks, hence half the sector count:
        // 16384 sectors give 8192 blocks.
        cmd = "mkfs.fat --offset=" + at + " -h " + at + " -n '" + part.label + "' " + image_ + " " +
              std::to_string(sectors / 2) + " >/dev/null 2>&1";
      } else if (std::string(part.make) == "ext4") {
        // Here the offset is in bytes: start 2048 becomes 1048576.
        cmd = "mkfs.ext4 -q -F -L '" + std::string(part.label) + "' -E offset=" + std::to_string(start * 512) + " " +
              image_ + " " + std::to_string(sectors / 2) + "k";
      } else {
        // The NTFS volume is made in a file of the partition's exact size and then copied in;
        // conv=notrunc keeps dd from cutting the image off after it.
        const std::string vol = dir_ / "ntfs.vol";
        cmd = "rm -f " + vol + " && truncate -s " + std::to_string(sectors * 512) + " " + vol + " && mkntfs -q -F -Q -p " +
              at + " -H 64 -S 32 -L '" + part.label + "' " + vol + " >/dev/null 2>&1 && dd if=" + vol + " of=" + image_ +
              " bs=512 seek=" + at + " conv=notrunc status=none";
      }
      ASSERT_EQ(RunCommand(cmd), 0) << cmd;
    }
    ASSERT_EQ(k, parts.size());
    ASSERT_EQ(Machine("eject 0"), 0);
    ASSERT_EQ(Machine("insert 0 --image " + image_ + " --sector-size 512"), 0);
  }
  // The 217 box as the console shows it, and the question after it.
  static std::string Warning(const std::string& out) {
    // Takes the first 217 and the nearest "This disk holds " before it; empty when either is
    // absent.
    const size_t end = out.find(" (217)");
    const size_t begin = out.rfind("This disk holds ", end);
    if (end == std::string::npos || begin == std::string::npos) return {};
    return out.substr(begin, end - begin);
  }

  std::string image_ = dir_ / "medium.img";
};

TEST_F(OverwriteWarning, FiveVolumesOfThreeKindsAreAllCountedBeforeAFormat) {
  REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkfs.ext4", "mkntfs");
  Make(64, {{"6", "fat", "BOOT"}, {"83", "ext4", "home"}, {"7", "ntfs", "WIN"}, {"6", "fat", "DATA"},
            {"83", "ext4", "backup"}},
       3, 8);
  std::string out;
  ASSERT_EQ(Cli("scan 0", &out), 0);
  ASSERT_TRUE(Has(out, "NTFS")) << out;
  // Stamped after the scan, so only the refused format lies between the two sums.
  const std::string before = Stamp();
  EXPECT_NE(Cli("--no edit 0 format sfpd reflect", &out), 0) << out;
  const std::string warning = Warning(out);
  EXPECT_EQ(warning.substr(0, warning.find(". ")),
            "This disk holds a FAT volume \"BOOT\", an ext4 volume \"home\", an NTFS volume \"WIN\" and 2 more")
      << out;
  EXPECT_LT(out.find("(217)"), out.find("(186)")) << out;
  EXPECT_EQ(Stamp(), before);
}

TEST_F(OverwriteWarning, SeventeenVolumesMakeOneShortQuestion) {
  REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkfs.ext4");
  std::vector<Part> parts;
  // Every fourth volume is ext4 (i = 3, 7, 11, 15), the other 13 are FAT.
  for (int i = 0; i < 17; ++i) parts.push_back(i % 4 == 3 ? Part{"83", "ext4", "LINUX HOME DISK"} : Part{"6", "fat", "VOLUMELABEL"});
  Make(128, parts, 3, 6);
  std::string out;
  ASSERT_EQ(Cli("scan 0", &out), 0);
  EXPECT_TRUE(Has(out, "not editable: the medium has more than 16 partitions")) << out;
  const std::string before = Stamp();
  EXPECT_NE(Cli("--no edit 0 format sfpd reflect", &out), 0) << out;
  const std::string warning = Warning(out);
  // Three volumes are named, and 17 - 3 leaves 14.
  EXPECT_TRUE(Has(warning, " and 14 more.")) << out;
  EXPECT_LE(warning.size(), 300u) << warning;
  // With more than 16 partitions the layout is not editable, so the question after the warning is
  // 212, not 186.
  EXPECT_LT(out.find("(217)"), out.find("(212)")) << out;
  EXPECT_EQ(Stamp(), before);
}

}  // namespace
