// kelvoran-format on its own, as the program's process service starts it: a volume that
// someone holds, a full format over a bad sector, the FAT16 limit, the speed of a quick
// format, and arguments it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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
  void Medium(const std::string& insert, uint64_t start, uint64_t sectors, const std::string& name = "disk1") {
    ASSERT_EQ(Machine("insert 0 " + insert + " --name " + name), 0);
    Partition(name, 0x06, start, sectors);
    ASSERT_EQ(Machine("letters 0 E"), 0);
    ASSERT_EQ(Machine("boot"), 0);
  }
  // The master boot record's only entry; LBA fields only, which is all the driver reads.
  void Partition(const std::string& name, uint8_t type, uint64_t start, uint64_t sectors) {
    std::fstream img(root + "/media/" + name + ".img", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(img.good());
    uint8_t mbr[512] = {};
    mbr[446 + 4] = type;
    for (int i = 0; i < 4; ++i) {
      mbr[446 + 8 + i] = static_cast<uint8_t>(start >> (8 * i));
      mbr[446 + 12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    img.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
    ASSERT_TRUE(img.good());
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

// The region [offset, offset + length) of an image into a sparse file of its own, copying
// only what the image holds as data.
bool ExtractRegion(const std::string& image, uint64_t offset, uint64_t length, const std::string& out) {
  const int in = ::open(image.c_str(), O_RDONLY);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  std::vector<char> buffer(1 << 20);
  for (off_t pos = static_cast<off_t>(offset); ok && static_cast<uint64_t>(pos) < offset + length;) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0 || static_cast<uint64_t>(data) >= offset + length) break;
    const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), static_cast<off_t>(offset + length));
    for (off_t at = data; ok && at < hole;) {
      const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())), at);
      ok = n > 0 && ::pwrite(fd, buffer.data(), static_cast<size_t>(n), at - static_cast<off_t>(offset)) == n;
      at += n;
    }
    pos = hole;
  }
  if (in >= 0) ::close(in);
  if (fd >= 0) ::close(fd);
  return ok;
}

uint32_t Le(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// Every size the Create dialogs allow gets a file system that fsck.fat accepts: FAT12 below
// 16 MB (type 01), FAT16 from there, with the era's smallest cluster that fits the type.
TEST_F(FormatTool, FatSizesFromTheSmallestPartitionToTwoGigabytes) {
  struct Case {
    uint32_t bps;
    uint32_t sectors;
    uint8_t type;  // what the editor gives a FAT partition of this length
    int bits;
    uint32_t clusterBytes;
  };
  const Case cases[] = {
      {512, 3072, 0x01, 12, 512},          // 1.5 MB
      {512, 4096, 0x01, 12, 512},          // 2 MB, the dialogs' smallest
      {512, 6144, 0x01, 12, 1024},         // 3 MB
      {512, 16384, 0x01, 12, 2048},        // 8 MB
      {512, 30720, 0x01, 12, 4096},        // 15 MB
      {512, 32767, 0x01, 12, 8192},        // one sector below 16 MB
      {512, 32768, 0x04, 16, 512},         // 16 MB
      {512, 65536, 0x06, 16, 512},         // 32 MB
      {512, 67584, 0x06, 16, 1024},        // 33 MB
      {512, 4192256, 0x06, 16, 32768},     // 2047 MB
      {512, 4194304, 0x06, 16, 32768},     // 2 GB
      {1024, 2048, 0x01, 12, 1024},        // 2 MB
      {1024, 8192, 0x01, 12, 2048},        // 8 MB
      {1024, 16383, 0x01, 12, 8192},       // one sector below 16 MB
      {1024, 16384, 0x04, 16, 1024},       // 16 MB
      {1024, 1048576, 0x06, 16, 16384},    // 1 GB
      {1024, 2097152, 0x06, 16, 32768},    // 2 GB
      {2048, 1024, 0x01, 12, 2048},        // 2 MB
      {2048, 6144, 0x01, 12, 4096},        // 12 MB
      {2048, 8191, 0x01, 12, 8192},        // one sector below 16 MB
      {2048, 8192, 0x04, 16, 2048},        // 16 MB
      {2048, 20480, 0x06, 16, 2048},       // 40 MB
      {2048, 1048576, 0x06, 16, 32768},    // 2 GB
  };
  const uint64_t start = 2048;
  uint32_t mediumBps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectors << " x " << c.bps);
    const std::string name = "fat" + std::to_string(c.bps);
    if (c.bps != mediumBps) {
      if (mediumBps) {
        ASSERT_EQ(Machine("eject 0"), 0);
      }
      const uint64_t sectors = start + (2ull << 30) / c.bps + 4096;
      ASSERT_NO_FATAL_FAILURE(Medium("--sectors " + std::to_string(sectors) + " --sector-size " +
                                         std::to_string(c.bps), start, c.sectors, name));
      mediumBps = c.bps;
    }
    ASSERT_NO_FATAL_FAILURE(Partition(name, c.type, start, c.sectors));
    ASSERT_EQ(Format("E: /fs:FAT /v:SIZE /q"), 0) << Errors();
    const std::string region = dir / "region";
    ASSERT_TRUE(ExtractRegion(root + "/media/" + name + ".img", start * c.bps, uint64_t{c.sectors} * c.bps, region));
    std::string fsck;
    EXPECT_EQ(RunCommand("fsck.fat -n " + region + " 2>&1", &fsck), 0) << fsck;
    std::string boot(512, '\0');
    std::ifstream(region, std::ios::binary).read(boot.data(), 512);
    EXPECT_EQ(boot.substr(54, 8), c.bits == 12 ? "FAT12   " : "FAT16   ");
    EXPECT_EQ(Le(boot, 11, 2) * boot[13], c.clusterBytes);
    const uint32_t total = Le(boot, 19, 2) ? Le(boot, 19, 2) : Le(boot, 32, 4);
    EXPECT_LE(total, c.sectors);
    // mkfs.fat ends a volume on a whole track (32 sectors here); the 2 GB cut takes 3 clusters.
    EXPECT_GE(total + std::max(32u, 4 * c.clusterBytes / c.bps), c.sectors) << "the region is left unused";
    const size_t slash = fsck.find(" clusters");
    const size_t from = fsck.rfind('/', slash);
    ASSERT_NE(from, std::string::npos) << fsck;
    const unsigned long clusters = std::stoul(fsck.substr(from + 1, slash - from - 1));
    EXPECT_LE(clusters, c.bits == 12 ? 4084u : 65524u);
    EXPECT_GE(clusters, c.bits == 12 ? 1u : 4085u);
  }
}

TEST_F(FormatTool, FailsWhileAnotherProcessHoldsTheVolume) {
  Medium("--new 230MB", 2048, 100000);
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
  Medium("--new 230MB", 2048, 100000);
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

// Once the prompt is answered the old file system is given up: a run that fails after that
// leaves no boot sector that a reader could take for a healthy volume.
TEST_F(FormatTool, AFailedFormatLeavesNoOldBootSector) {
  Medium("--new 230MB", 2048, 100000);
  ASSERT_EQ(Format("E: /fs:FAT /v:OLD /q"), 0) << Errors();
  auto bootSignature = [&] {
    std::ifstream img(root + "/media/disk1.img", std::ios::binary);
    char b[2] = {};
    img.seekg(2048 * 512 + 510);
    img.read(b, 2);
    return std::string(b, 2) == "\x55\xAA";
  };
  ASSERT_TRUE(bootSignature());
  ASSERT_EQ(Machine("fault 0 fail-write 2"), 0);  // the first write of the new file system fails
  EXPECT_NE(Format("E: /fs:FAT /v:NEW /q"), 0);
  EXPECT_NE(Errors().find("Write failed"), std::string::npos) << Errors();
  EXPECT_FALSE(bootSignature());
}

TEST_F(FormatTool, FatAboveTwoGigabytesIsRefusedAndNtfsIsMade) {
  Medium("--sectors 5000000", 2048, 4900000);
  EXPECT_NE(Format("E: /fs:FAT /v:BIG /q"), 0);
  EXPECT_NE(Errors().find("too large for FAT16"), std::string::npos) << Errors();
  EXPECT_EQ(Format("E: /fs:NTFS /v:Big /q"), 0) << Errors();
}

TEST_F(FormatTool, QuickFormatOf640MegabytesIsFastAndSparse) {
  Medium("--new 640MB", 32, 310352 - 32 - 2048);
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
  Medium("--new 230MB", start, sectors);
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
  Medium("--new 230MB", 2048, 100000);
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
