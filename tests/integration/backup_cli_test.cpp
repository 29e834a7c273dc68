// kelvoran-cli backup and restore on machine folders: a medium with bad sectors copied into a
// sparse image whose map ddrescuelog reads as listing exactly those sectors, carried on to
// completion once the fault is gone; the image written back onto a fresh medium and checked
// by the scan, sfdisk, fsck.fat and ntfsinfo; the refusals that write nothing; a medium that
// vanishes and a Ctrl-C, each reported as what it is.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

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

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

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
  // 32 GB of holes take seconds to read, long enough to be interrupted.
  ASSERT_EQ(Machine("insert 2 --sectors 16000000 --sector-size 2048"), 0);
  RunCommand("dd if=/dev/urandom of=" + Medium(2) + " bs=2048 seek=100 count=50 conv=notrunc status=none");
  const std::string image = dir_ / "big.img";
  std::string out;
  RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " backup 2 " + image +
                 " </dev/null >/dev/null 2>&1 & p=$!; sleep 0.5; kill -INT $p; wait $p; echo rc=$?",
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
