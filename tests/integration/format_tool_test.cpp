// kelvoran-format on its own, as the program's process service starts it: a volume that
// someone holds, a full format over a bad sector, the FAT16 limit, the speed of a quick
// format, and arguments it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

class FormatTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mkntfs")) GTEST_SKIP() << "tools missing";
    ASSERT_EQ(Machine("init --empty"), 0);
    ASSERT_EQ(Machine("add-drive"), 0);
  }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " " + args + " >/dev/null 2>&1");
  }
  // A medium with one partition over [start, start + sectors), given letter E.
  void Medium(const std::string& insert, uint32_t bps, uint64_t start, uint64_t sectors) {
    ASSERT_EQ(Machine("insert 0 " + insert), 0);
    // One FAT16 entry in a master boot record; LBA fields only, which is all the driver reads.
    std::fstream img(root + "/media/disk1.img", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(img.good());
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x06;
    for (int i = 0; i < 4; ++i) {
      mbr[446 + 8 + i] = static_cast<uint8_t>(start >> (8 * i));
      mbr[446 + 12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    img.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
    ASSERT_TRUE(img.good());
    (void)bps;
    ASSERT_EQ(Machine("letters 0 E"), 0);
    ASSERT_EQ(Machine("boot"), 0);
  }
  int Format(const std::string& args, std::string* out = nullptr, const std::string& input = "echo") {
    return RunCommand(input + " | KELVORAN_MACHINE=" + root + " " + BinPath("kelvoran-format") + " " + args +
                          " 2>" + dir.path() + "/err",
                      out);
  }
  std::string Errors() {
    std::string text;
    RunCommand("cat " + dir.path() + "/err", &text);
    return text;
  }

  TempDir dir;
  std::string root = dir / "m";
};

TEST_F(FormatTool, FailsWhileAnotherProcessHoldsTheVolume) {
  Medium("--new 230MB", 512, 2048, 100000);
  std::string pid;
  ASSERT_EQ(RunCommand("(" + BinPath("kelvoran-machine") + " --machine " + root +
                           " hold E: >" + dir.path() + "/held & echo $!)",
                       &pid),
            0);
  for (int i = 0; i < 100; ++i) {
    std::string held;
    RunCommand("cat " + dir.path() + "/held", &held);
    if (!held.empty()) break;
    RunCommand("sleep 0.05");
  }
  EXPECT_NE(Format("E: /fs:FAT /v:X /q"), 0);
  EXPECT_NE(Errors().find("Cannot lock the drive"), std::string::npos) << Errors();
  RunCommand("kill " + pid);
  RunCommand("sleep 0.2");
  EXPECT_EQ(Format("E: /fs:FAT /v:X /q"), 0) << Errors();
}

TEST_F(FormatTool, FullFormatRewritesABadSectorAndPrintsProgress) {
  Medium("--new 230MB", 512, 2048, 100000);
  ASSERT_EQ(Machine("fault 0 bad 60000 3"), 0);
  std::string out;
  ASSERT_EQ(Format("E: /fs:FAT /v:full", &out), 0) << Errors();
  EXPECT_EQ(out.find("Insert new disk for drive E:\r\n"), 0u) << out;
  EXPECT_NE(out.find("100 percent completed."), std::string::npos);
  ASSERT_EQ(RunCommand("dd if=" + root + "/media/disk1.img of=" + dir.path() +
                       "/p bs=512 skip=2048 count=100000 status=none && fsck.fat -n " + dir.path() + "/p >/dev/null"),
            0);
  std::string label;
  RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + dir.path() + "/p ::", &label);
  EXPECT_NE(label.find("FULL"), std::string::npos) << label;
  // A quick format does not verify: the bad sector is not even looked at.
  ASSERT_EQ(Machine("fault 0 bad 60000 3"), 0);
  EXPECT_EQ(Format("E: /fs:FAT /v:quick /q", &out), 0);
  EXPECT_EQ(out.find("Verifying"), std::string::npos);
}

TEST_F(FormatTool, FatAboveTwoGigabytesIsRefusedAndNtfsIsMade) {
  Medium("--sectors 5000000", 512, 2048, 4900000);
  EXPECT_NE(Format("E: /fs:FAT /v:BIG /q"), 0);
  EXPECT_NE(Errors().find("too large for FAT16"), std::string::npos) << Errors();
  EXPECT_EQ(Format("E: /fs:NTFS /v:Big /q"), 0) << Errors();
}

TEST_F(FormatTool, QuickFormatOf640MegabytesIsFastAndSparse) {
  Medium("--new 640MB", 2048, 32, 310352 - 32 - 2048);
  for (const char* fs : {"FAT", "NTFS"}) {
    SCOPED_TRACE(fs);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Format(std::string("E: /fs:") + fs + " /v:Q /q"), 0) << Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    struct stat st;
    ASSERT_EQ(stat((root + "/media/disk1.img").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 64ll << 20) << "the region was written whole";
  }
}

// An old backup boot sector at the region's end must not survive a new file system, also
// where the region is so small that its head and tail overlap.
TEST_F(FormatTool, OldStructureInTheLastSectorOfASmallRegionIsCleared) {
  const uint64_t start = 2048, sectors = 3072;  // 1.5 MB
  Medium("--new 230MB", 512, start, sectors);
  auto put = [&](uint64_t sector) {
    std::fstream img(root + "/media/disk1.img", std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(static_cast<std::streamoff>(sector * 512));
    img.write("OLD", 3);
  };
  auto holdsOld = [&](uint64_t sector) {
    std::ifstream img(root + "/media/disk1.img", std::ios::binary);
    char b[3] = {};
    img.seekg(static_cast<std::streamoff>(sector * 512));
    img.read(b, 3);
    return std::string(b, 3) == "OLD";
  };
  put(start + sectors - 1);
  put(start + sectors);
  ASSERT_EQ(Format("E: /fs:FAT /v:X /q"), 0) << Errors();
  EXPECT_FALSE(holdsOld(start + sectors - 1));
  EXPECT_TRUE(holdsOld(start + sectors));  // outside the region
}

TEST_F(FormatTool, RefusedArguments) {
  Medium("--new 230MB", 512, 2048, 100000);
  for (const char* args : {"E: /fs:FAT /v:TOO_LONG_FOR_FAT", "E: /fs:FAT /v:a-b", "E: /fs:EXT2 /v:", "/fs:FAT /v:",
                           "E: /fs:FAT /v:X /x", "Q: /fs:FAT /v:X /q"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(Format(args), 0);
    EXPECT_FALSE(Errors().empty());
  }
  // Nobody answers the prompt: nothing is made.
  EXPECT_NE(Format("E: /fs:FAT /v:X /q", nullptr, "true"), 0);
}

}  // namespace
