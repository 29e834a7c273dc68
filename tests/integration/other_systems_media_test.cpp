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
  // The layout the scan reads where it is not the default (158, or 152 for knownLayout):
  // such a layout is not editable, and its format is asked with 212.
  int formatType = 0;
};

// An ISO 9660 image with an ext4 volume appended as partition 2, the way bootable images are
// made: the table in the image's first sector, a PC one or a GPT.
#define HYBRID_ISO(gpt)                                                                                  \
  "mkdir -p $DIR/tree && echo data >$DIR/tree/a.txt && rm -f $IMG $DIR/part.img && "                    \
  "truncate -s 8M $DIR/part.img && mkfs.ext4 -q -F -L APPENDED $DIR/part.img && "                       \
  "xorriso -as mkisofs -quiet -V CDVOL -o $IMG -append_partition 2 0x83 $DIR/part.img " gpt " $DIR/tree " \
  "2>/dev/null && truncate -s 64M $IMG"

// A master boot record's four entries of bytes that are no table: every entry begins past
// the end of any medium (what a volume's boot code there looks like to a table reader).
#define FOREIGN_TABLE_BYTES \
    "printf '\\200\\376\\377\\377\\203\\376\\377\\377\\000\\000\\000\\360\\377\\377\\377\\377%.0s' 1 2 3 4 | " \
    "dd of=$IMG bs=1 seek=446 conv=notrunc status=none"

const OtherMedium kMedia[] = {
    // hformat keeps its state in $HOME/.hcwd, which runs beside each other would share.
    {"hfs in an Apple partition map", {"hformat"},
     "truncate -s 48M $DIR/hfs.vol && HOME=$DIR hformat -l 'PHOTOS 1996' $DIR/hfs.vol >/dev/null && "
     "dd if=$DIR/hfs.vol of=$IMG bs=1M seek=1 conv=notrunc status=none",
     "filesystem", "hfs", "PHOTOS 1996", "an Apple HFS volume \"PHOTOS 1996\" in an Apple partition map"},
    {"udf 2.01", {"mkudffs"}, "mkudffs -r 2.01 --blocksize=$BPS --label=ARCHIVE $IMG >/dev/null", "filesystem", "udf",
     "ARCHIVE", "a UDF volume \"ARCHIVE\""},
    // NSR02 like the program's own media, with a +NSR02 partition: identified whole.
    {"udf 1.50", {"mkudffs"}, "mkudffs -r 1.50 --blocksize=$BPS --label=ARCHIVE $IMG >/dev/null", "filesystem", "udf",
     "ARCHIVE", "a UDF volume \"ARCHIVE\"", false, 0, nullptr, nullptr, 153},
    // Its entry counts 512-byte sectors: at 2048 it runs past the end and is probed clipped.
    {"udf with an MBR", {"mkudffs"}, "mkudffs --bootarea=mbr --blocksize=$BPS --label=ARCHIVE $IMG >/dev/null",
     "filesystem", "udf", "ARCHIVE", "a UDF volume \"ARCHIVE\"", false, 2048, nullptr, nullptr, 152},
    {"ntfs over the whole medium, other bytes in its table area", {"mkntfs"},
     "mkntfs -F -Q -q -s $BPS -L NTFSDATA $IMG 2>/dev/null && " FOREIGN_TABLE_BYTES, "filesystem", "ntfs", "NTFSDATA",
     "an NTFS volume \"NTFSDATA\""},
    // fdisk's nested BSD label editor: a label with one slice in a type A5 partition.
    {"bsd disklabel in a partition", {"sfdisk", "fdisk"},
     "echo 'start=2048, size=65536, type=a5' | sfdisk -q $IMG && printf 'b\\ny\\nn\\na\\n\\n+8M\\nw\\n' | "
     "fdisk $IMG >/dev/null 2>&1",
     "partitionTable", "bsd", "", "a BSD disklabel", true, 512},
    // Five FAT volumes with data in each, then the first MiB wiped: tables gone, volumes not.
    {"first MiB zeroed over a partitioned medium", {"sfdisk", "mkfs.fat"},
     "printf 'size=12M,type=6\\nsize=12M,type=6\\nsize=12M,type=6\\ntype=5\\nsize=10M,type=6\\ntype=6\\n' | "
     "sfdisk -q $IMG && for p in $(sfdisk -d $IMG | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\), type=6/\\1:\\2/p'); "
     "do mkfs.fat -F 16 --offset ${p%:*} $IMG $((${p#*:} / 2)) >/dev/null 2>&1 && "
     "dd if=/dev/urandom of=$IMG bs=512 seek=$((${p%:*} + ${p#*:} / 2)) count=4096 conv=notrunc status=none; done && "
     "dd if=/dev/zero of=$IMG bs=1M count=1 conv=notrunc status=none",
     "data", "", "", "data that no known partition table or file system explains (the first MiB is blank)", false,
     512},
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
    EXPECT_EQ(scan["mediaInfo"]["formatType"], m.formatType ? m.formatType : m.knownLayout ? 152 : 158);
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
    const size_t question = out.find(m.knownLayout && !m.formatType ? "(186)" : "(212)");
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
// anywhere in it (either side of the pieces it is read in) makes the medium not blank. After
// it only samples are read (the middle and last MiB, 64 KiB at every 32nd): a byte in one
// is data past a blank start, one between them is not seen.
TEST(OtherSystemsText, OneByteInTheFirstMegabyteIsNotBlank) {
  TempDir dir;
  const std::string image = dir / "byte.img";
  const struct {
    uint64_t at;
    bool blank;
  } kCases[] = {{0, false},          {65535, false},         {65536, false}, {(1u << 20) - 1, false},
                {1u << 20, false},   {(1u << 20) + (100u << 10), true}, {(8u << 20) - 1, false}};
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

namespace {

// The volume identifier of another tool's NSR medium is an OSTA compressed string: read as
// such, not as the program's own length-first form ("Volume L"), in 8 and 16 bits.
TEST(OtherSystemsText, UdfVolumeIdentifiersOfOtherToolsReadWhole) {
  REQUIRE_TOOLS("mkudffs");
  TempDir dir;
  const struct {
    const char* label;
    const char* volumeId;  // the 32-byte field holds 15 characters of 16 bits
  } cases[] = {{"Volume Label", "Volume Label"}, {"Архив_документов", "Архив_документо"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string image = dir / "udf150.img";
    ASSERT_EQ(RunCommand("rm -f " + image + " && truncate -s 64M " + image + " && LC_ALL=C.UTF-8 mkudffs -r 1.50 "
                         "--blocksize=2048 --label='" + c.label + "' " + image + " >/dev/null"),
              0);
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " scan --image " + image + " --sector-size 2048 --json 2>/dev/null",
                         &out),
              0);
    const json scan = json::parse(out);
    EXPECT_EQ(scan["mediaInfo"]["formatType"], 153);
    EXPECT_EQ(scan["mediaInfo"]["nsr"]["volumeId"], c.volumeId) << scan["mediaInfo"]["nsr"].dump(1).substr(0, 400);
  }
}

}  // namespace
