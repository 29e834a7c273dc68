// Media that other systems wrote, made by their own tools at 512 and 2048 bytes per sector:
// scan names what each holds, the window's question 212 (and 186 of a whole-medium format)
// comes after a warning that names it, and a No leaves every byte of the medium as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

constexpr uint64_t kMediumBytes = 64ull << 20;

void Be16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Be16(b, at, v >> 16);
  Be16(b, at + 2, v & 0xFFFF);
}

// An Apple partition map in blocks of the medium's sector size: the driver descriptor, the
// map's own entry and one Apple_HFS partition from 1 MiB on, of hfsBytes.
void WriteApplePartitionMap(const std::string& image, uint32_t bps, uint64_t hfsBytes) {
  std::vector<uint8_t> head(3 * bps, 0);
  const uint32_t blocks = static_cast<uint32_t>(kMediumBytes / bps);
  head[0] = 'E', head[1] = 'R';
  Be16(head, 2, bps);
  Be32(head, 4, blocks);
  struct Entry {
    uint32_t start, count;
    const char* name;
    const char* type;
  } entries[2] = {{1, 2, "Apple", "Apple_partition_map"},
                  {static_cast<uint32_t>((1u << 20) / bps), static_cast<uint32_t>(hfsBytes / bps), "PHOTOS",
                   "Apple_HFS"}};
  for (int i = 0; i < 2; ++i) {
    const size_t e = static_cast<size_t>(i + 1) * bps;
    head[e] = 'P', head[e + 1] = 'M';
    Be32(head, e + 4, 2);
    Be32(head, e + 8, entries[i].start);
    Be32(head, e + 12, entries[i].count);
    std::copy_n(entries[i].name, std::strlen(entries[i].name), head.begin() + static_cast<long>(e + 16));
    std::copy_n(entries[i].type, std::strlen(entries[i].type), head.begin() + static_cast<long>(e + 48));
    Be32(head, e + 84, entries[i].count);  // data blocks
    Be32(head, e + 88, 0x37);              // valid, allocated, in use, readable, writable
  }
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
}

struct OtherMedium {
  const char* name;
  std::vector<const char*> tools;
  // Makes the medium in $IMG (a 64 MiB sparse file) for sector size $BPS, in the shell.
  const char* make;
  // What the scan must find: kind and type, the label where it has one.
  const char* kind;
  const char* type;
  const char* label;
  // How the warning names it.
  const char* named;
  // A GPT's protective entry reads as a PC-AT layout, whose whole-medium format is asked with
  // 186 alone; its sectors of 512 bytes are no table at 2048.
  bool knownLayout = false;
  uint32_t onlyBps = 0;
  // A second volume the scan must find (a hybrid image's appended partition), or null.
  const char* alsoType = nullptr;
  const char* alsoLabel = nullptr;
};

// An ISO 9660 image with an ext4 volume appended as partition 2, the way bootable images are
// made: the table in the image's first sector, a PC one or a GPT.
#define HYBRID_ISO(gpt)                                                                                  \
  "mkdir -p $DIR/tree && echo data >$DIR/tree/a.txt && rm -f $IMG $DIR/part.img && "                    \
  "truncate -s 8M $DIR/part.img && mkfs.ext4 -q -F -L APPENDED $DIR/part.img && "                       \
  "xorriso -as mkisofs -quiet -V CDVOL -o $IMG -append_partition 2 0x83 $DIR/part.img " gpt " $DIR/tree " \
  "2>/dev/null && truncate -s 64M $IMG"

const OtherMedium kMedia[] = {
    // hformat keeps its state in $HOME/.hcwd, which runs beside each other would share.
    {"hfs in an Apple partition map", {"hformat"},
     "truncate -s 48M $DIR/hfs.vol && HOME=$DIR hformat -l 'PHOTOS 1996' $DIR/hfs.vol >/dev/null && "
     "dd if=$DIR/hfs.vol of=$IMG bs=1M seek=1 conv=notrunc status=none",
     "filesystem", "hfs", "PHOTOS 1996", "an Apple HFS volume \"PHOTOS 1996\" in an Apple partition map"},
    {"udf", {"mkudffs"}, "mkudffs --blocksize=$BPS --label=ARCHIVE $IMG >/dev/null", "filesystem", "udf", "ARCHIVE",
     "a UDF volume \"ARCHIVE\""},
    {"iso9660", {"xorriso"},
     "mkdir -p $DIR/tree && echo data >$DIR/tree/a.txt && rm -f $IMG && "
     "xorriso -as mkisofs -quiet -V CDVOL -o $IMG $DIR/tree 2>/dev/null && truncate -s 64M $IMG",
     "filesystem", "iso9660", "CDVOL", "an ISO 9660 volume \"CDVOL\""},
    {"ext4", {"mkfs.ext4"}, "mkfs.ext4 -q -F -L LINUXDATA $IMG", "filesystem", "ext4", "LINUXDATA",
     "an ext4 volume \"LINUXDATA\""},
    {"exfat", {"mkfs.exfat"}, "mkfs.exfat -L CAMERA $IMG >/dev/null", "filesystem", "exfat", "CAMERA",
     "an exFAT volume \"CAMERA\""},
    {"gpt", {"sfdisk"}, "printf 'label: gpt\\n,,L\\n' | sfdisk -q $IMG", "partitionTable", "gpt", "",
     "a GPT partition table with 1 partition", true, 512},
    // The IPL's signature, then one entry of the table in the next sector.
    {"pc98", {},
     "printf '\\353\\076\\220\\000IPL1' | dd of=$IMG conv=notrunc status=none && "
     "printf '\\125\\252' | dd of=$IMG bs=1 seek=510 conv=notrunc status=none && "
     "printf '\\240\\221' | dd of=$IMG bs=1 seek=$BPS conv=notrunc status=none && "
     "printf 'MS-DOS 6.20' | dd of=$IMG bs=1 seek=$(($BPS + 16)) conv=notrunc status=none",
     "partitionTable", "pc98", "MS-DOS 6.20", "a PC-98 partition table \"MS-DOS 6.20\""},
    // Both volumes are named: the image's own and the appended partition's.
    {"iso9660 with a partition appended in a PC table", {"xorriso", "mkfs.ext4"}, HYBRID_ISO(""), "filesystem",
     "iso9660", "CDVOL", "an ISO 9660 volume \"CDVOL\" and an ext4 volume \"APPENDED\" in a PC partition table", true,
     512, "ext4", "APPENDED"},
    {"iso9660 with a partition appended in a GPT", {"xorriso", "mkfs.ext4"}, HYBRID_ISO("-appended_part_as_gpt"),
     "filesystem", "iso9660", "CDVOL",
     "an ISO 9660 volume \"CDVOL\" and an ext4 volume \"APPENDED\" in a GPT partition table", true, 512, "ext4",
     "APPENDED"},
    {"blank", {}, "true", "blank", "", "", nullptr},
};

class OtherSystems : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Machine("init"), 0);
    ASSERT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
  }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1", out);
  }
  std::string Stamp(const std::string& path) {
    std::string out;
    RunCommand("md5sum " + path, &out);
    return out.substr(0, 32);
  }
  std::string SchemaProblems(const std::string& text) {
    const std::string file = dir_ / "scan.json";
    std::ofstream(file) << text;
    std::string out;
    const int rc = RunCommand("python3 " + SourcePath("tests/packaging/validate_json.py") + " " +
                                  SourcePath("data/schemas/kelvoran-cli-scan.schema.json") + " <" + file + " 2>&1",
                              &out);
    return rc == 0 ? "" : out;
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

TEST_P(OtherSystems, EachIsNamedByScanAndInTheWarningAndANoLeavesItUnchanged) {
  const uint32_t bps = GetParam();
  for (const OtherMedium& m : kMedia) {
    SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(bps));
    if (m.onlyBps != 0 && m.onlyBps != bps) continue;
    bool missing = false;
    for (const char* tool : m.tools) missing = missing || !HaveTool(tool);
    if (missing) {
      std::printf("skipped: %s (its tool is not installed)\n", m.name);
      continue;
    }
    const std::string image = dir_ / (std::string("medium-") + std::to_string(bps) + ".img");
    ASSERT_EQ(RunCommand("rm -f " + image + " && truncate -s 64M " + image), 0);
    ASSERT_EQ(RunCommand("DIR=" + std::string(dir_.path()) + "; IMG=" + image + "; BPS=" + std::to_string(bps) +
                         "; " + m.make),
              0);
    if (std::string(m.type) == "hfs") WriteApplePartitionMap(image, bps, 48ull << 20);
    ASSERT_EQ(Machine("eject 0"), 0);
    ASSERT_EQ(Machine("insert 0 --image " + image + " --sector-size " + std::to_string(bps)), 0);

    std::string out;
    ASSERT_EQ(Cli("scan 0 --json", &out), 0) << out;
    const json scan = json::parse(out);
    EXPECT_EQ(scan["mediaInfo"]["formatType"], m.knownLayout ? 152 : 158);
    EXPECT_EQ("", SchemaProblems(out));
    bool found = false, alsoFound = !m.alsoType;
    for (const json& c : scan["contents"]) {
      found = found || (c["kind"] == m.kind && c["type"] == m.type && c["label"] == m.label);
      alsoFound = alsoFound || (c["kind"] == "filesystem" && c["type"] == m.alsoType && c["label"] == m.alsoLabel);
    }
    EXPECT_TRUE(found) << scan["contents"].dump(1);
    EXPECT_TRUE(alsoFound) << scan["contents"].dump(1);
    if (std::string(m.type) == "hfs") {
      // The volume lies where the map puts it, counted in the medium's own sectors.
      for (const json& c : scan["contents"])
        if (c["type"] == "hfs") EXPECT_EQ(c["firstSector"], (1u << 20) / bps);
    }

    const std::string before = Stamp(image);
    ASSERT_NE(Cli("--no edit 0 format sfpd reflect", &out), 0) << out;
    const size_t warning = out.find("This disk holds ");
    const size_t question = out.find(m.knownLayout ? "(186)" : "(212)");
    ASSERT_NE(question, std::string::npos) << out;
    if (m.named) {
      ASSERT_NE(warning, std::string::npos) << out;
      EXPECT_LT(warning, question) << out;
      EXPECT_NE(out.find(std::string("This disk holds ") + m.named + "."), std::string::npos) << out;
      EXPECT_NE(out.find("kelvoran-cli backup 0 FILE"), std::string::npos) << out;
      // And again before the whole-medium format's own question.
      if (!m.knownLayout) EXPECT_NE(out.find("(217)", out.find("(217)") + 1), std::string::npos) << out;
      EXPECT_LT(out.rfind("(217)"), out.find("(186)")) << out;
    } else {
      EXPECT_EQ(warning, std::string::npos) << "a blank medium holds nothing to warn of\n" << out;
    }
    EXPECT_EQ(Stamp(image), before) << "a No wrote to the medium";
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, OtherSystems, ::testing::Values(512u, 2048u));

// The text report says the same as the JSON, with the way to keep a copy.
TEST(OtherSystemsText, ScanNamesTheVolumeAndTheBackup) {
  REQUIRE_TOOLS("mkfs.ext4");
  TempDir dir;
  const std::string image = dir / "ext4.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image + " && mkfs.ext4 -q -F -L LINUXDATA " + image), 0);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " scan --image " + image + " 2>&1", &out), 0);
  EXPECT_NE(out.find("UNKNOWN FORMAT"), std::string::npos) << out;
  EXPECT_NE(out.find("identified: ext4 volume \"LINUXDATA\"  first sector 0, 131072 sectors"), std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvoran-cli backup"), std::string::npos) << out;
}

}  // namespace

namespace {

// A partition of a PC-AT layout that the program cannot name gets identified by itself; the
// FAT and free areas around it are not looked at.
TEST(OtherSystemsText, APartitionOfAKnownLayoutIsIdentifiedWhereItLies) {
  REQUIRE_TOOLS("mkfs.ext4", "sfdisk");
  TempDir dir;
  const std::string image = dir / "pcat.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image + " && printf 'start=2048,size=65536,type=83\\n' | sfdisk -q " +
                       image + " && mkfs.ext4 -q -F -L INSIDE -E offset=1048576 " + image + " 32M"),
            0);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " scan --image " + image + " --json 2>/dev/null", &out), 0);
  const json scan = json::parse(out);
  EXPECT_EQ(scan["mediaInfo"]["formatType"], 152);
  ASSERT_EQ(scan["contents"].size(), 1u) << scan["contents"].dump(1);
  const json& c = scan["contents"][0];
  EXPECT_EQ(c["type"], "ext4");
  EXPECT_EQ(c["label"], "INSIDE");
  EXPECT_EQ(c["firstSector"], 2048);
  EXPECT_EQ(c["sectors"], 65536);
}

// The blank test looks at the first MiB, where tables and file systems begin: one byte
// anywhere in it (either side of the pieces it is read in) makes the medium not blank, one
// byte after it does not.
TEST(OtherSystemsText, OneByteInTheFirstMegabyteIsNotBlank) {
  TempDir dir;
  const std::string image = dir / "byte.img";
  const struct {
    uint64_t at;
    bool blank;
  } kCases[] = {{0, false}, {65535, false}, {65536, false}, {(1u << 20) - 1, false}, {1u << 20, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(RunCommand("rm -f " + image + " && truncate -s 8M " + image + " && printf '\\001' | dd of=" + image +
                         " bs=1 seek=" + std::to_string(c.at) + " conv=notrunc status=none"),
              0);
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " scan --image " + image + " --json 2>/dev/null", &out), 0);
    const json scan = json::parse(out);
    bool blank = false;
    for (const json& k : scan["contents"]) blank = blank || k["kind"] == "blank";
    EXPECT_EQ(blank, c.blank) << scan["contents"].dump(1);
  }
}

}  // namespace
