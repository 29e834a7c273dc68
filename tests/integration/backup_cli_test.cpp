// kelvoran-cli backup and restore on machine folders: a medium with bad sectors copied into a
// sparse image whose map ddrescuelog reads as listing exactly those sectors, carried on to
// completion once the fault is gone; the image written back onto a fresh medium and checked
// by the scan, sfdisk, fsck.fat and ntfsinfo; the refusals that write nothing; a medium that
// vanishes and a Ctrl-C, each reported as what it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class BackupRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Machine("init"), 0);
    ASSERT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
  }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  int Cli(const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1",
                      out ? out : &ignored);
  }
  json ScanJson(const std::string& args) {
    std::string out;
    EXPECT_EQ(RunCommand(BinPath("kelvoran-cli") + " " + args + " --json </dev/null 2>/dev/null", &out), 0) << args;
    return json::parse(out.substr(out.find('{')));
  }
  // The image file of the medium in drive n, as the machine names it.
  std::string Medium(int n) {
    std::string out;
    RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " show --json", &out);
    const json shown = json::parse(out);
    for (const json& m : shown["media"])
      if (m["drive"] == n) return m["image"];
    ADD_FAILURE() << "no medium in MO " << n;
    return "/nonexistent";
  }
  std::string Stamp(const std::string& path) {
    std::string out;
    RunCommand("md5sum " + path + " 2>/dev/null", &out);
    return out.substr(0, 32);
  }
  // Random bytes over sectors [first, first + count) of a 512-byte medium's image.
  void Scribble(const std::string& image, uint32_t first, uint32_t count) {
    ASSERT_EQ(RunCommand("dd if=/dev/urandom of=" + image + " bs=512 seek=" + std::to_string(first) + " count=" +
                         std::to_string(count) + " conv=notrunc status=none"),
              0);
  }
  // MO 0: a PC-AT layout with a FAT and an NTFS partition, made and reflected by the program.
  void MakeLayout() {
    std::string out;
    ASSERT_EQ(Cli("--yes edit 0 format pcat create 0 --size 60 --label DATA create 1 --size 50 --fs NTFS "
                  "--label WORK reflect",
                  &out),
              0)
        << out;
    // Files on the FAT volume, so that the image has data beyond the file systems' heads.
    ASSERT_EQ(RunCommand("dd if=/dev/urandom of=" + dir_ / "payload" + " bs=1M count=3 status=none && "
                         "mcopy -i " + Medium(0) + "@@16384 " + dir_ / "payload" + " ::PAYLOAD.BIN"),
              0);
  }

  // MO 0's blank medium with data at its start and near its middle, backed up into mo0.img:
  // quicker than a layout where only the copy matters.
  std::string ScribbledBackup() {
    Scribble(Medium(0), 0, 64);
    Scribble(Medium(0), 200000, 64);
    const std::string image = dir_ / "mo0.img";
    EXPECT_EQ(Cli("backup 0 " + image), 0);
    return image;
  }
  // The name of the medium in drive n, or of the last one made when n is -1.
  std::string MediumName(int n) {
    std::string out;
    RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " show --json", &out);
    std::string name;
    const json shown = json::parse(out);
    for (const json& m : shown["media"])
      if (n < 0 || m["drive"] == n) name = m["name"];
    return name;
  }
  json Faults(const std::string& medium) {
    std::string out;
    RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " show --json", &out);
    const json shown = json::parse(out);
    for (const json& m : shown["media"])
      if (m["name"] == medium) return m["faults"];
    return json();
  }
  // A mapfile of a 446325-sector medium of 512-byte sectors with the given block lines.
  static std::string MapText(const std::string& blocks) {
    return "# Mapfile. Created by hand\n# kelvoran medium: 512-byte sectors, 446325 sectors\n"
           "0x00000000     +               1\n" + blocks;
  }
  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

// The map's line of its first block, finished and size bytes long.
std::string FirstBlock(uint64_t size) {
  char text[48];
  std::snprintf(text, sizeof text, "0x00000000  0x%08llX  +\n", static_cast<unsigned long long>(size));
  return text;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Sectors 1000-1004 lie in the FAT partition's file allocation tables, 150000 in the NTFS one.
TEST_F(BackupRig, BadSectorsAreMappedAndASecondRunCompletesTheImage) {
  MakeLayout();
  for (uint32_t first : {1000u, 150000u}) Scribble(Medium(0), first, first == 1000 ? 5 : 1);
  ASSERT_EQ(Machine("fault 0 bad 1000 5"), 0);
  ASSERT_EQ(Machine("fault 0 bad 150000 1"), 0);
  const std::string image = dir_ / "mo0.img", map = image + ".map";

  std::string out;
  EXPECT_EQ(Cli("backup 0 " + image + " --retries 2", &out), 1) << out;
  EXPECT_TRUE(Has(out, "6 sectors unreadable")) << out;

  // The image is the medium outside the bad sectors, and holes (zeros) inside them.
  const std::string medium = ReadFile(Medium(0)), copy = ReadFile(image);
  ASSERT_EQ(copy.size(), medium.size());
  std::vector<uint32_t> differing;
  for (uint32_t s = 0; s < medium.size() / 512; ++s)
    if (medium.compare(size_t{s} * 512, 512, copy, size_t{s} * 512, 512) != 0) differing.push_back(s);
  EXPECT_EQ(differing, (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1004, 150000}));
  EXPECT_EQ(copy.substr(1000 * 512, 5 * 512), std::string(5 * 512, '\0'));

  // ddrescue's own tool reads the map: exactly those sectors are bad, the rest rescued.
  if (HaveTool("ddrescuelog")) {
    EXPECT_EQ(RunCommand("ddrescuelog -l- -b 512 " + map, &out), 0);
    EXPECT_EQ(out, "1000\n1001\n1002\n1003\n1004\n150000\n");
    EXPECT_EQ(RunCommand("ddrescuelog -l? -b 512 " + map, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(RunCommand("ddrescuelog -D " + map), 0);  // not done
  } else {
    ADD_FAILURE() << "ddrescuelog (gddrescue) is missing: scripts/install-deps.sh installs it";
  }

  // Once the fault is gone, the same command reads only what is missing.
  ASSERT_EQ(Machine("fault 0 clear"), 0);
  EXPECT_EQ(Cli("backup 0 " + image, &out), 0) << out;
  EXPECT_EQ(Stamp(image), Stamp(Medium(0)));
  if (HaveTool("ddrescuelog")) {
    EXPECT_EQ(RunCommand("ddrescuelog -D " + map), 0);
  }

  // The image is a medium the program and the standard tools read as the original.
  const json original = ScanJson("--machine " + root_ + " scan 0");
  json scanned = ScanJson("scan --image " + image);
  // An image's machine gives no letters, and an NTFS label is read through its letter.
  json want = original["mediaInfo"]["pcAt"];
  want["tables"][0]["entries"][1]["label"] = "";
  EXPECT_EQ(scanned["mediaInfo"]["pcAt"], want);
  EXPECT_EQ(RunCommand("sfdisk --json " + image + " 2>/dev/null", &out), 0);
  EXPECT_EQ(json::parse(out)["partitiontable"]["partitions"].size(), 2u) << out;
}

TEST_F(BackupRig, RestoreWritesTheImageBackAndTheToolsAgree) {
  MakeLayout();
  const std::string image = dir_ / "mo0.img";
  ASSERT_EQ(Cli("backup 0 " + image), 0);
  // A used medium of the same size: what stood in the image's holes must go too.
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  for (uint32_t first : {0u, 2000u, 300000u}) Scribble(Medium(2), first, 64);

  std::string out;
  EXPECT_EQ(Cli("--yes restore " + image + " 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "MO 2   PC-AT")) << out;  // the drive scanned again
  EXPECT_EQ(Stamp(Medium(2)), Stamp(image));

  // MO 2 gets letters for both partitions, so that the scan reads both labels.
  ASSERT_EQ(Machine("letters 2 LM"), 0);
  ASSERT_EQ(Machine("boot"), 0);
  const json a = ScanJson("--machine " + root_ + " scan 0"), b = ScanJson("--machine " + root_ + " scan 2");
  EXPECT_EQ(b["mediaInfo"]["pcAt"], a["mediaInfo"]["pcAt"]);
  EXPECT_EQ(b["layoutView"]["items"].size(), a["layoutView"]["items"].size());
  const std::string entries = " | grep start= | sed 's/.*: //'";
  EXPECT_EQ(RunCommand("sfdisk --dump " + Medium(2) + entries, &out), 0);
  std::string dumped;
  RunCommand("sfdisk --dump " + Medium(0) + entries, &dumped);
  EXPECT_EQ(out, dumped);
  EXPECT_TRUE(Has(out, "start=          32, size=      122848, type=6")) << out;
  // The partitions' own file systems, checked where they lie on the restored medium.
  const json& items = b["layoutView"]["items"];
  for (const json& it : items) {
    const std::string part = dir_ / "part";
    const uint32_t fs = it["fileSystem"];
    if (fs == 140) continue;
    RunCommand("dd if=" + Medium(2) + " of=" + part + " bs=512 skip=" + std::to_string(it["firstSector"].get<uint32_t>()) +
               " count=" + std::to_string(it["sectors"].get<uint32_t>()) + " status=none conv=sparse");
    if (it["label"] == "DATA") {  // FAT
      EXPECT_EQ(RunCommand("fsck.fat -n " + part + " 2>&1", &out), 0) << out;
      EXPECT_EQ(RunCommand("mtype -i " + part + " ::PAYLOAD.BIN | md5sum", &out), 0);
      std::string want;
      RunCommand("md5sum < " + dir_ / "payload", &want);
      EXPECT_EQ(out, want);
    } else {
      EXPECT_EQ(RunCommand("ntfsinfo -m " + part + " 2>&1", &out), 0) << out;
      EXPECT_TRUE(Has(out, "WORK")) << out;
    }
  }
}

// The restore's question names the image with its size and date, the drive, and what its
// medium holds now, so that a wrong file or a wrong drive shows before the answer.
TEST_F(BackupRig, TheRestoreQuestionNamesTheImageAndWhatTheMediumHolds) {
  const std::string image = ScribbledBackup();
  ASSERT_EQ(RunCommand("touch -d '2026-03-04 05:06' " + image), 0);
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  std::string out;
  EXPECT_NE(Cli("--no restore " + image + " 2", &out), 0);
  EXPECT_TRUE(Has(out, "Image " + image + ": 228.5 MB, written 2026-03-04 05:06")) << out;
  EXPECT_TRUE(Has(out, "onto MO 2, which holds nothing: it is blank.")) << out;
  if (testsupport::HaveTool("mkfs.fat")) {
    ASSERT_EQ(RunCommand("mkfs.fat -I -F 16 -S 512 -n HOLIDAY " + Medium(2) + " >/dev/null 2>&1"), 0);
    EXPECT_NE(Cli("--no restore " + image + " 2", &out), 0);
    EXPECT_TRUE(Has(out, "onto MO 2, which holds a FAT volume \"HOLIDAY\".")) << out;
  }
  EXPECT_TRUE(Has(out, "nothing written")) << out;
}

// Each refusal says why, exits 1 and leaves the target medium as it was.
TEST_F(BackupRig, RefusalsWriteNothing) {
  MakeLayout();
  const std::string image = dir_ / "mo0.img";
  ASSERT_EQ(Cli("backup 0 " + image), 0);
  struct Case {
    const char* name;
    const char* setUp;  // kelvoran-machine commands on MO 2, ';'-separated
    const char* answer;
    const char* says;
  } cases[] = {
      {"smaller medium", "insert 2 --new 128MB", "--yes", "holds 248826 sectors; "},
      {"other sector size", "insert 2 --new 640MB", "--yes", "2048-byte sectors; "},
      {"write-protected", "insert 2 --new 230MB --write-protected", "--yes", "(165)"},
      {"question refused", "insert 2 --new 230MB", "--no", "nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine("eject 2 --force");
    ASSERT_EQ(Machine(c.setUp), 0);
    Scribble(Medium(2), 0, 8);
    const std::string before = Stamp(Medium(2));
    std::string out;
    EXPECT_EQ(Cli(std::string(c.answer) + " restore " + image + " 2", &out), 1) << out;
    EXPECT_TRUE(Has(out, c.says)) << out;
    EXPECT_EQ(Stamp(Medium(2)), before);
  }

  // A volume in use: restore and backup both stop at 164, before anything is read or written.
  Machine("eject 2 --force");
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  ASSERT_EQ(Cli("--yes restore " + image + " 2"), 0);  // now L: is partition 1 of MO 2
  const std::string before = Stamp(Medium(2));
  const std::string holder = BinPath("kelvoran-machine") + " --machine " + root_ + " hold L:";
  std::string out;
  RunCommand("(" + holder + " >/dev/null 2>&1 & h=$!; sleep 0.5; " + BinPath("kelvoran-cli") + " --machine " + root_ +
                 " --yes restore " + image + " 2 </dev/null 2>&1; echo rc=$?; " + BinPath("kelvoran-cli") +
                 " --machine " + root_ + " backup 2 " + dir_ / "held.img" + " </dev/null 2>&1; echo rc=$?; kill $h)",
             &out);
  EXPECT_TRUE(Has(out, "(164)\nrc=1\n")) << out;
  EXPECT_NE(out.find("(164)"), out.rfind("(164)")) << out;  // once for each command
  EXPECT_EQ(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(Stamp(Medium(2)), before);
  EXPECT_EQ(RunCommand("test -e " + dir_ / "held.img"), 1);
}

// Files that are not what the command takes them for are refused before anything is read
// or written: each case exits 1 (never hangs: a FIFO or a map that cannot be finished would
// hold the machine), says why, and leaves the media and the named files as they were.
TEST_F(BackupRig, FilesThatAreNotWhatTheySeemAreRefused) {
  const std::string image = ScribbledBackup(), d = dir_.path();
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  Scribble(Medium(2), 0, 64);
  const std::string full = ReadFile(image + ".map");
  const uint64_t end = 446325ull * 512;
  struct Case {
    std::string name, setUp, command, says;
    std::vector<std::string> unchanged;  // besides both media
  } cases[] = {
      {"map named as the image", "", "backup 0 " + d + "/a.img --map " + d + "/a.img", "is the image", {}},
      {"map named as the image through ./", "", "backup 0 " + d + "/a.img --map " + d + "/./a.img", "is the image", {}},
      {"map a link to the image", "cp " + image + " b.img && cp " + image + ".map b.img.map && ln -s b.img l.map",
       "backup 0 " + d + "/b.img --map " + d + "/l.map", "is a symbolic link", {d + "/b.img"}},
      {"image is the medium", "", "backup 0 " + Medium(0), "is a medium of the machine", {}},
      {"map is the medium", "", "backup 0 " + d + "/c.img --map " + Medium(0), "is a medium of the machine", {}},
      {"restore from the medium itself", "", "--yes restore " + Medium(2) + " 2 --sector-size 512",
       "is a medium of the machine", {}},
      {"restore from a FIFO", "mkfifo fifo", "--yes restore " + d + "/fifo 2 --sector-size 512",
       "not a regular file", {}},
      {"block of part of a sector", "cp " + image + " e.img",
       "backup 0 " + d + "/e.img", "line 5 has a block that is not a whole number of 512-byte sectors", {d + "/e.img"}},
      {"block without a status", "cp " + image + " f.img", "backup 0 " + d + "/f.img",
       "line 4 has an unknown block status", {d + "/f.img"}},
      {"image cut short", "cp " + image + " g.img && cp " + image + ".map g.img.map && truncate -s 50000000 g.img",
       "--yes restore " + d + "/g.img 2", "cut short", {d + "/g.img"}},
      {"incomplete backup", "cp " + image + " h.img", "--yes restore " + d + "/h.img 2",
       "64 sectors never tried, 0 sectors unreadable", {d + "/h.img"}},
      {"map of another medium", "cp " + image + " i.img", "backup 0 " + d + "/i.img", "248826 sectors", {d + "/i.img"}},
  };
  // The maps of the cases that need one of their own.
  WriteFile(d + "/e.img.map", MapText("0x0 0x200 +\n0x200 0x100 ?\n0x300 " + Hex(end - 0x300) + " +\n"));
  WriteFile(d + "/f.img.map", MapText("0x0 " + Hex(end) + std::string(" \0\n", 3)));
  WriteFile(d + "/h.img.map", MapText("0x0 0x1000 +\n0x1000 0x8000 ?\n0x9000 " + Hex(end - 0x9000) + " +\n"));
  WriteFile(d + "/i.img.map",
            "# kelvoran medium: 512-byte sectors, 248826 sectors\n0x0 ?\n0x0 " + Hex(248826ull * 512) + " ?\n");
  ASSERT_EQ(ReadFile(d + "/f.img.map").find('\0') != std::string::npos, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setUp.empty()) ASSERT_EQ(RunCommand("cd " + d + " && " + c.setUp), 0);
    std::vector<std::string> files = c.unchanged;
    files.push_back(Medium(0));
    files.push_back(Medium(2));
    files.push_back(image);
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(Stamp(f));
    std::string out;
    EXPECT_EQ(RunCommand("timeout 60 " + BinPath("kelvoran-cli") + " --machine " + root_ + " " + c.command +
                             " </dev/null 2>&1",
                         &out),
              1)
        << out;
    EXPECT_TRUE(Has(out, c.says)) << out;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Stamp(files[i]), before[i]) << files[i];
  }
  // Nothing was made where the map would have overwritten its image.
  EXPECT_EQ(RunCommand("test -e " + d + "/a.img"), 1);
  EXPECT_TRUE(ReadFile(image + ".map") == full);
}

// With --allow-incomplete only what the map calls read is written; the sectors it calls
// never tried or unreadable keep what the medium held, and the command says so and exits 1.
TEST_F(BackupRig, AnIncompleteBackupRestoresOnlyWhatItRead) {
  const std::string image = ScribbledBackup();
  const uint64_t end = 446325ull * 512;
  // Sectors 1000-1004 unreadable, 1005-2999 never tried.
  WriteFile(image + ".map", MapText("0x0 " + Hex(1000 * 512) + " +\n" + Hex(1000 * 512) + " " + Hex(5 * 512) +
                                    " -\n" + Hex(1005 * 512) + " " + Hex(1995 * 512) + " ?\n" + Hex(3000 * 512) +
                                    " " + Hex(end - 3000 * 512) + " +\n"));
  Scribble(Medium(0), 1000, 2000);  // the image holds other data there than the medium
  ASSERT_EQ(Cli("backup 0 " + dir_ / "other.img"), 0);
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  Scribble(Medium(2), 0, 4000);
  const std::string before = ReadFile(Medium(2));
  std::string out;
  EXPECT_EQ(Cli("--yes restore " + image + " 2 --allow-incomplete", &out), 1) << out;
  EXPECT_TRUE(Has(out, "1995 sectors never tried and 5 sectors unreadable")) << out;
  EXPECT_FALSE(Has(out, "446325 sectors of 512 bytes written")) << out;
  const std::string after = ReadFile(Medium(2)), copy = ReadFile(image);
  ASSERT_EQ(after.size(), copy.size());
  EXPECT_TRUE(after.compare(1000 * 512, 2000 * 512, before, 1000 * 512, 2000 * 512) == 0);
  EXPECT_TRUE(after.compare(0, 1000 * 512, copy, 0, 1000 * 512) == 0);
  EXPECT_TRUE(after.compare(3000 * 512, std::string::npos, copy, 3000 * 512, std::string::npos) == 0);
}

// Another medium put in mid-copy stops the copy at the next block: exit 1, message 166 with
// the sector reached, the map true to what came from the first medium, and nothing written
// to the second. The moment is set by a fault that exchanges the media after K operations.
TEST_F(BackupRig, AMediumExchangedMidCopyStopsAtOnce) {
  const std::string image = ScribbledBackup();
  const std::string first = MediumName(0);
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  const std::string second = MediumName(2);
  Scribble(Medium(2), 0, 446325);  // a used medium, unlike the first anywhere
  const std::string secondPath = Medium(2), secondStamp = Stamp(secondPath);
  ASSERT_EQ(Machine("eject 2 --force"), 0);
  const std::string medium = ReadFile(Medium(0));

  // How many operations a whole backup and a whole restore cost, the copies most of them.
  auto operations = [&](const std::string& command, const std::string& medium) {
    EXPECT_EQ(Machine("fault " + std::string(medium == first ? "0" : "2") + " vanish-after 1000000"), 0);
    std::string out;
    EXPECT_EQ(Cli(command, &out), 0) << out;
    const json faults = Faults(medium);
    EXPECT_TRUE(faults.is_object() && faults["vanishAfter"].is_number()) << medium << ": " << faults.dump();
    const int64_t left = faults.value("vanishAfter", int64_t{1000000});
    Machine("fault " + std::string(medium == first ? "0" : "2") + " clear");
    return 1000000 - left;
  };
  const std::string copy = dir_ / "copy.img";
  const int64_t backupOps = operations("backup 0 " + copy, first);
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  const std::string target = MediumName(2);
  const int64_t restoreOps = operations("--yes restore " + image + " 2", target);

  for (double at : {0.3, 0.6, 0.85}) {
    SCOPED_TRACE(at);
    // Backup: MO 0's medium is exchanged for the second one.
    RunCommand("rm -f " + copy + " " + copy + ".map");
    ASSERT_EQ(Machine("fault 0 exchange-after " + std::to_string(int64_t(backupOps * at)) + " " + second), 0);
    std::string out;
    EXPECT_EQ(Cli("backup 0 " + copy, &out), 1) << out;
    EXPECT_TRUE(Has(out, "(166)")) << out;
    const size_t at_ = out.find("exchanged in MO 0 at sector ");
    ASSERT_NE(at_, std::string::npos) << out;
    const uint64_t reached = std::stoull(out.substr(at_ + 28));
    EXPECT_GT(reached, 0u);
    EXPECT_LT(reached, 446325u);
    // The map calls read exactly what came from the first medium, and the image holds it.
    const std::string map = ReadFile(copy + ".map");
    EXPECT_TRUE(Has(map, FirstBlock(reached * 512))) << map;
    const std::string got = ReadFile(copy);
    EXPECT_EQ(got.compare(0, reached * 512, medium, 0, reached * 512), 0);
    EXPECT_EQ(MediumName(0), second);
    EXPECT_EQ(Stamp(secondPath), secondStamp);
    ASSERT_EQ(Machine("eject 0 --force"), 0);
    ASSERT_EQ(Machine("insert 0 --medium " + first), 0);

    // Restore: the target medium in MO 2 is exchanged for the second one, which stays as it was.
    ASSERT_EQ(Machine("fault 2 exchange-after " + std::to_string(int64_t(restoreOps * at)) + " " + second), 0);
    EXPECT_EQ(Cli("--yes restore " + image + " 2", &out), 1) << out;
    EXPECT_TRUE(Has(out, "(166)")) << out;
    EXPECT_TRUE(Has(out, "exchanged in MO 2 at sector ")) << out;
    EXPECT_EQ(MediumName(2), second);
    EXPECT_EQ(Stamp(secondPath), secondStamp);
    ASSERT_EQ(Machine("eject 2 --force"), 0);
    ASSERT_EQ(Machine("insert 2 --medium " + target), 0);
  }
}

// A run that carries on reads again what the map does not call read: blocks ddrescue left
// to trim ('*') or scrape ('/') too, even where the image holds zeros there.
TEST_F(BackupRig, CarryingOnRereadsTheBlocksTheMapLeftOpen) {
  const std::string image = ScribbledBackup();
  const uint64_t end = 446325ull * 512;
  WriteFile(image + ".map", MapText("0x0 0x2000 +\n0x2000 0x4000 /\n0x6000 0x2000 +\n0x8000 0x1000 *\n0x9000 " +
                                    Hex(end - 0x9000) + " +\n"));
  for (const char* blocks : {"seek=16 count=32", "seek=64 count=8"})
    ASSERT_EQ(RunCommand("dd if=/dev/zero of=" + image + " bs=512 " + blocks + " conv=notrunc status=none"), 0);
  std::string out;
  EXPECT_EQ(Cli("backup 0 " + image, &out), 0) << out;
  EXPECT_EQ(Stamp(image), Stamp(Medium(0)));
  const std::string map = ReadFile(image + ".map");
  EXPECT_FALSE(Has(map, "  /\n") || Has(map, "  *\n") || Has(map, "  ?\n")) << map;
}

// A run killed before its first block leaves a map of nothing read and no image, or only
// temporary map files: the same command carries on from either.
TEST_F(BackupRig, WhatAKilledRunLeftIsCarriedOn) {
  Scribble(Medium(0), 0, 64);
  const std::string image = dir_ / "mo0.img";
  WriteFile(image + ".map", MapText("0x0 " + Hex(446325ull * 512) + " ?\n"));
  WriteFile(image + ".map.tmp.2147483646.77", "# cut short\n0x0");
  std::string out;
  EXPECT_EQ(Cli("backup 0 " + image, &out), 0) << out;
  EXPECT_EQ(Stamp(image), Stamp(Medium(0)));
  EXPECT_EQ(RunCommand("ls " + dir_.path() + " | grep -c tmp", &out), 1) << out;
}

// The last line says what the medium now holds, with what was written and what was equal.
TEST_F(BackupRig, TheLastLineOfARestoreSaysWhatWasWritten) {
  const std::string image = ScribbledBackup();
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  std::string out;
  EXPECT_EQ(Cli("--yes restore " + image + " 2", &out), 0) << out;
  // Two MiB blocks of data; the holes between them found blank on the fresh medium.
  EXPECT_TRUE(Has(out, "written from " + image + " and verified (2.1 MB written, 226.4 MB already equal)\n")) << out;
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1).rfind("MO 2: 446325 sectors", 0), 0u) << out;
}

TEST_F(BackupRig, AVanishingMediumIsReportedAndTheMapKeepsWhatWasRead) {
  MakeLayout();
  const std::string image = dir_ / "mo0.img";
  // The start-up scan of the command costs some of these operations too.
  ASSERT_EQ(Machine("fault 0 vanish-after 150"), 0);
  std::string out;
  EXPECT_EQ(Cli("backup 0 " + image, &out), 1) << out;
  EXPECT_TRUE(Has(out, "the medium left MO 0")) << out;
  EXPECT_TRUE(Has(out, "(166)")) << out;
  if (HaveTool("ddrescuelog")) {
    // Part read, the rest not tried: nothing is called bad that was only gone.
    EXPECT_EQ(RunCommand("ddrescuelog -l- -b 512 " + image + ".map", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(RunCommand("ddrescuelog -l? -b 512 " + image + ".map | head -1", &out), 0);
    EXPECT_NE(out, "");
  }

  Machine("eject 0 --force");  // where the fault has not taken it out already
  ASSERT_EQ(Machine("insert 0 --medium disk1"), 0);
  ASSERT_EQ(Machine("fault 0 clear"), 0);
  ASSERT_EQ(Cli("backup 0 " + image), 0);
  ASSERT_EQ(Machine("insert 2 --new 230MB"), 0);
  ASSERT_EQ(Machine("fault 2 vanish-after 150"), 0);
  EXPECT_EQ(Cli("--yes restore " + image + " 2", &out), 1) << out;
  EXPECT_TRUE(Has(out, "the medium left MO 2")) << out;
  EXPECT_TRUE(Has(out, "only partly restored")) << out;
}

// Ctrl-C ends the backup at the next block with the map written: what it calls read is in
// the image, and running the command again finishes the job.
TEST_F(BackupRig, InterruptLeavesAMapToCarryOnFrom) {
  // 8 TB of holes take far longer to read than the map takes to call its first block read.
  ASSERT_EQ(Machine("insert 2 --sectors 4000000000 --sector-size 2048"), 0);
  RunCommand("dd if=/dev/urandom of=" + Medium(2) + " bs=2048 seek=100 count=50 conv=notrunc status=none");
  const std::string image = dir_ / "big.img";
  std::string out;
  RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " backup 2 " + image +
                 " </dev/null >/dev/null 2>&1 & p=$!; "
                 "until grep -q '  +$' " + image + ".map 2>/dev/null || ! kill -0 $p 2>/dev/null; do sleep 0.05; done; "
                 "kill -INT $p; wait $p; echo rc=$?",
             &out);
  ASSERT_EQ(out, "rc=1\n");
  const std::string map = ReadFile(image + ".map");
  EXPECT_TRUE(Has(map, "  ?\n")) << map;
  EXPECT_EQ(RunCommand("cmp -n 307200 " + image + " " + Medium(2)), 0);
  if (HaveTool("ddrescuelog")) {
    EXPECT_EQ(RunCommand("ddrescuelog -l+ -b 2048 " + image + ".map | head -1", &out), 0);
    EXPECT_EQ(out, "0\n");
  }
}

// An image kept on a file system of 1 KiB blocks has holes of half a 2048-byte sector: such a
// sector is partly data, and the restore must read it from the file rather than write zeros.
// The file system is a real ext4 of 1 KiB blocks, mounted from a loop device.
TEST_F(BackupRig, AnImageOnAFileSystemOfSmallBlocksIsRestoredWhole) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("mkfs.ext4", "mount", "umount");
  const std::string fs = dir_ / "fs.img", mnt = dir_ / "mnt";
  ASSERT_EQ(RunCommand("truncate -s 64M " + fs + " && mkfs.ext4 -q -F -b 1024 " + fs + " && mkdir -p " + mnt), 0);
  testsupport::LoopDevice loop(fs, 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  std::string out;
  ASSERT_EQ(RunCommand("mount -t ext4 " + loop.path() + " " + mnt + " 2>&1", &out), 0) << out;
  struct Unmount {
    std::string at;
    ~Unmount() { RunCommand("umount " + at + " 2>/dev/null"); }
  } unmount{mnt};
  // Data in the second KiB of a few 2048-byte sectors; the first KiB of each stays a hole.
  const std::string image = mnt + "/mo2.img";
  std::string write = "truncate -s 16M " + image;
  for (uint32_t sector : {0u, 3u, 100u, 8191u})
    write += " && dd if=/dev/urandom of=" + image + " bs=1024 seek=" + std::to_string(sector * 2 + 1) +
             " count=1 conv=notrunc status=none";
  ASSERT_EQ(RunCommand(write), 0);
  ASSERT_EQ(Machine("insert 2 --sectors 8192 --sector-size 2048"), 0);
  ASSERT_EQ(RunCommand("dd if=/dev/urandom of=" + Medium(2) + " bs=1M count=16 conv=notrunc status=none"), 0);

  EXPECT_EQ(Cli("--yes restore " + image + " 2 --sector-size 2048", &out), 0) << out;
  EXPECT_TRUE(Has(out, "8192 sectors of 2048 bytes written")) << out;
  EXPECT_EQ(RunCommand("cmp " + Medium(2) + " " + image + " 2>&1", &out), 0) << out;
}

// A drive attached to a block device is restored onto and backed up like a simulated one.
TEST_F(BackupRig, AnAttachedLoopDeviceIsRestoredAndBackedUp) {
  REQUIRE_LOOP_DEVICES();
  MakeLayout();
  const std::string image = dir_ / "mo0.img", device = dir_ / "device.img", again = dir_ / "again.img";
  ASSERT_EQ(Cli("backup 0 " + image), 0);
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(446325ull * 512) + " " + device), 0);
  Scribble(device, 100000, 64);  // a used medium: the image's holes must reach it too
  testsupport::LoopDevice loop(device, 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  ASSERT_EQ(Machine("attach 2 " + loop.path() + " --force"), 0);

  std::string out;
  EXPECT_EQ(Cli("--yes restore " + image + " 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "MO 2   PC-AT")) << out;
  EXPECT_EQ(Cli("backup 2 " + again, &out), 0) << out;
  EXPECT_EQ(Stamp(again), Stamp(image));
  EXPECT_EQ(RunCommand("cmp " + loop.path() + " " + image), 0);
  Machine("detach 2");
}

// A loop device has no unit attention: another medium shows as another capacity. Its file
// is grown and the device told (losetup --set-capacity) once the copy has read 64 MiB; the
// copy stops there with 166, and the restore writes nothing more.
TEST_F(BackupRig, AnExchangeOnAnAttachedLoopDeviceStopsTheCopy) {
  REQUIRE_LOOP_DEVICES();
  const std::string device = dir_ / "device.img", image = dir_ / "loop.img";
  const uint64_t bytes = 4ull << 30;  // sparse: seconds of holes to read
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(bytes) + " " + device), 0);
  ASSERT_EQ(RunCommand("dd if=/dev/urandom of=" + device + " bs=1M count=1 conv=notrunc status=none && "
                       "dd if=/dev/urandom of=" + device + " bs=1M seek=4095 count=1 conv=notrunc status=none"),
            0);
  testsupport::LoopDevice loop(device, 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  ASSERT_EQ(Machine("attach 2 " + loop.path() + " --force"), 0);
  ASSERT_EQ(Cli("backup 2 " + image), 0);  // the whole first medium, for the restore
  // Run command, and grow the device's file by 1 MiB once it has read 64 MiB.
  auto exchangeDuring = [&](const std::string& command, std::string* out) {
    RunCommand("(" + BinPath("kelvoran-cli") + " --machine " + root_ + " " + command + " </dev/null 2>&1 & p=$!; "
               "until [ \"$(awk '/^rchar/ {print $2}' /proc/$p/io 2>/dev/null || echo 0)\" -ge 67108864 ] || "
               "! kill -0 $p 2>/dev/null; do sleep 0.01; done; "
               "truncate -s +1M " + device + " && losetup --set-capacity " + loop.path() + "; wait $p; echo rc=$?)",
               out);
  };
  std::string out;
  exchangeDuring("backup 2 " + dir_ / "again.img", &out);
  EXPECT_TRUE(Has(out, "(166)\n")) << out;
  EXPECT_TRUE(Has(out, "rc=1\n")) << out;
  const size_t at = out.find("exchanged in MO 2 at sector ");
  ASSERT_NE(at, std::string::npos) << out;
  const uint64_t reached = std::stoull(out.substr(at + 28));
  EXPECT_GE(reached, 65536u);
  EXPECT_LT(reached, bytes / 512);
  EXPECT_TRUE(Has(ReadFile(dir_ / "again.img.map"), FirstBlock(reached * 512))) << reached;

  // Restore onto the medium of the first size again, which now ends in other data than the
  // image holds there; that end must be as it was after the exchange.
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(bytes) + " " + device + " && losetup --set-capacity " +
                       loop.path() + " && dd if=/dev/urandom of=" + device +
                       " bs=1M seek=4095 count=1 conv=notrunc status=none"),
            0);
  std::string before;
  RunCommand("tail -c 1048576 " + device + " | md5sum", &before);
  exchangeDuring("--yes restore " + image + " 2", &out);
  EXPECT_TRUE(Has(out, "exchanged in MO 2 at sector ")) << out;
  EXPECT_TRUE(Has(out, "rc=1\n")) << out;
  std::string after;
  RunCommand("tail -c 2097152 " + device + " | head -c 1048576 | md5sum", &after);
  EXPECT_EQ(after, before);
  Machine("detach 2");
}

// What stands at a path, a link not followed: kind, identity, size and times.
std::string StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_rdev) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_nlink);
}

// A map is written only where nothing stands or a map does: verify --map and backup --map
// named at what is no map are refused before the medium is read, and what they named keeps
// its stat.
TEST_F(BackupRig, AMapIsNeverWrittenOverWhatIsNoMap) {
  const std::string image = ScribbledBackup(), d = dir_.path();
  ASSERT_EQ(Machine("insert 2 --new 128MB"), 0);
  ASSERT_EQ(RunCommand("cd " + d + " && mknod null c 1 3 && mkfifo fifo && mkdir folder && "
                       "printf 'not a map\\n' > notes.txt"),
            0);
  struct Case {
    std::string what, file, says;
  } cases[] = {
      {"the image of a backup", image, "is not a map"},
      {"the medium of the drive", Medium(0), "a medium of the machine"},
      {"another drive's medium", Medium(2), "a medium of the machine"},
      {"a device node made in a temporary folder", d + "/null", "is a character device node"},
      {"a FIFO", d + "/fifo", "is a FIFO"},
      {"a folder", d + "/folder", "is a folder"},
      {"an existing file that is not a map", d + "/notes.txt", "is not a map"},
  };
  for (const Case& c : cases) {
    for (const std::string& command : {"verify 0 --map " + c.file, "backup 0 " + d + "/new.img --map " + c.file}) {
      SCOPED_TRACE(c.what + ": " + command);
      const std::string before = StatOf(c.file), media = Stamp(Medium(0)) + Stamp(Medium(2));
      std::string out;
      EXPECT_EQ(RunCommand("timeout 60 " + BinPath("kelvoran-cli") + " --machine " + root_ + " " + command +
                               " </dev/null 2>&1",
                           &out),
                1)
          << out;
      EXPECT_TRUE(Has(out, c.says)) << out;
      EXPECT_EQ(StatOf(c.file), before);
      EXPECT_EQ(Stamp(Medium(0)) + Stamp(Medium(2)), media);
      EXPECT_EQ(StatOf(d + "/new.img"), "nothing");
    }
  }
  // The backup's image named as its own map is refused as such.
  std::string out;
  const std::string before = StatOf(image);
  EXPECT_EQ(Cli("backup 0 " + image + " --map " + image, &out), 1) << out;
  EXPECT_TRUE(Has(out, "is the image")) << out;
  EXPECT_EQ(StatOf(image), before);
  // A map there already is replaced by verify's.
  EXPECT_EQ(Cli("verify 0 --map " + image + ".map", &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(image + ".map"), "  ?\n"));
}

// A map as ddrescue writes it has no medium line: its blocks are checked against the sector
// size once it is known. 512-byte blocks cannot be restored onto 2048-byte sectors (every
// sector after the first odd block would land early); on a 512-byte medium they restore
// exactly.
TEST_F(BackupRig, ADdrescueMapMustFitTheMediumsSectors) {
  const std::string d = dir_.path();
  // 4 MiB of data with a FAT boot sector of 2048-byte sectors, so that the image tells its
  // sector size; the map leaves 512 bytes after 1 MiB + 1 KiB untried.
  ASSERT_EQ(RunCommand("cd " + d + " && truncate -s 4M img && mkfs.fat -S 2048 -s 1 img >/dev/null && "
                       "dd if=/dev/urandom of=img bs=512 seek=2048 count=6144 conv=notrunc status=none"),
            0);
  const std::string map = "# Mapfile. Created by GNU ddrescue\n0x00000000     +               1\n"
                          "0x00000000  0x00100400  +\n0x00100400  0x00000200  ?\n0x00100600  0x002FFA00  +\n";
  WriteFile(d + "/img.map", map);
  ASSERT_EQ(Machine("insert 2 --sectors 2048 --sector-size 2048"), 0);
  Scribble(Medium(2), 0, 8192);
  const std::string before = Stamp(Medium(2));
  std::string out;
  EXPECT_EQ(Cli("--yes restore " + d + "/img 2 --allow-incomplete", &out), 1) << out;
  EXPECT_TRUE(Has(out, "line 3 has a block that does not end on a boundary of the medium's 2048-byte sectors")) << out;
  EXPECT_EQ(Stamp(Medium(2)), before);
  // The same map carried on by a backup of a 2048-byte medium is refused alike.
  ASSERT_EQ(RunCommand("cp " + d + "/img " + d + "/b.img && cp " + d + "/img.map " + d + "/b.img.map"), 0);
  EXPECT_EQ(Cli("backup 2 " + d + "/b.img", &out), 1) << out;
  EXPECT_TRUE(Has(out, "line 3 has a block that")) << out;
  EXPECT_EQ(ReadFile(d + "/b.img.map"), map);

  // On 512-byte sectors: what the map calls read lands where it was read, the rest stays.
  ASSERT_EQ(Machine("eject 2 --force"), 0);
  ASSERT_EQ(Machine("insert 2 --sectors 8192"), 0);
  Scribble(Medium(2), 0, 8192);
  const std::string old = ReadFile(Medium(2));
  EXPECT_EQ(Cli("--yes restore " + d + "/img 2 --allow-incomplete --sector-size 512", &out), 1) << out;
  EXPECT_TRUE(Has(out, "1 sector never tried and 0 sectors unreadable")) << out;
  const std::string now = ReadFile(Medium(2)), copy = ReadFile(d + "/img");
  ASSERT_EQ(now.size(), copy.size());
  EXPECT_TRUE(now.compare(0, 0x100400, copy, 0, 0x100400) == 0);
  EXPECT_TRUE(now.compare(0x100400, 512, old, 0x100400, 512) == 0);
  EXPECT_TRUE(now.compare(0x100600, std::string::npos, copy, 0x100600, std::string::npos) == 0);
}

// A backup stopped with half the medium read and carried on with another medium of the same
// size in the drive is refused before anything is read or written; with the first medium
// back it completes into a true copy.
TEST_F(BackupRig, ACarriedOnBackupProvesItIsTheSameMedium) {
  const std::string image = ScribbledBackup();
  const std::string first = MediumName(0);
  const uint64_t half = 446325ull * 512 / 2 / 512 * 512, end = 446325ull * 512;
  const std::string map = MapText("0x0 " + Hex(half) + " +\n" + Hex(half) + " " + Hex(end - half) + " ?\n");
  WriteFile(image + ".map", map);
  const std::string imageBefore = Stamp(image);
  ASSERT_EQ(Machine("eject 0"), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // the other medium's image
  } cases[] = {
      {"another medium written all over", [&](const std::string& m) { Scribble(m, 0, 446325); }},
      // Only its first sectors differ, where the data of the first one lay.
      {"another medium that differs at its start only",
       [&](const std::string& m) {
         ASSERT_EQ(RunCommand("cp --sparse=always " + image + " " + m), 0);
         Scribble(m, 0, 1);
       }},
      // Blank where the first held data: only zeros in common.
      {"a blank medium", [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Machine("insert 0 --new 230MB"), 0);
    c.make(Medium(0));
    const std::string otherBefore = Stamp(Medium(0));
    std::string out;
    EXPECT_EQ(Cli("backup 0 " + image, &out), 1) << out;
    EXPECT_TRUE(Has(out, "is not the one " + image + " was read from")) << out;
    EXPECT_EQ(Stamp(image), imageBefore);
    EXPECT_EQ(ReadFile(image + ".map"), map);
    EXPECT_EQ(Stamp(Medium(0)), otherBefore);
    ASSERT_EQ(Machine("eject 0 --force"), 0);
  }
  ASSERT_EQ(Machine("insert 0 --medium " + first), 0);
  std::string out;
  EXPECT_EQ(Cli("backup 0 " + image, &out), 0) << out;
  EXPECT_EQ(Stamp(image), Stamp(Medium(0)));
}

TEST_F(BackupRig, UsageErrorsExitTwo) {
  const char* bad[] = {"backup",          "backup 0",           "backup x f.img", "backup 0 f.img --retries",
                       "backup 0 f.img --retries -1", "backup 0 f.img --frob", "restore f.img",
                       "restore f.img 0 --sector-size 0", "backup 0 a b"};
  for (const char* args : bad) {
    std::string out;
    EXPECT_EQ(Cli(args, &out), 2) << args << "\n" << out;
    EXPECT_TRUE(Has(out, "usage: kelvoran-cli")) << args << "\n" << out;
  }
}

}  // namespace
