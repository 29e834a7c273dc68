// `kelvoran-cli scan`: the record and layout view as JSON and text, --image, --edit, --stats
// and exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

using testsupport::BinPath;
using testsupport::RunCommand;

namespace {

class CliScan : public ::testing::Test {
 protected:
  void SetUp() override {
    Run(BinPath("kelvoran-machine") + " --machine " + root_ + " init");
  }
  // Runs a command line; returns its exit status, stdout in out.
  int Run(const std::string& line, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(env_ + line + " 2>/dev/null", out ? out : &ignored);
  }
  nlohmann::json ScanJson(const std::string& args, int* status = nullptr) {
    std::string out;
    const int rc = Run(BinPath("kelvoran-cli") + " --machine " + root_ + " scan " + args + " --json", &out);
    if (status) *status = rc;
    return nlohmann::json::parse(out, nullptr, false);
  }
  void PartitionDrive0() {
    const std::string img = root_ + "/media/disk1.img";
    ASSERT_EQ(Run("sh -c \"echo 'start=2048, size=100000, type=6' | sfdisk -q " + img + "\""), 0);
    ASSERT_EQ(Run("mkfs.fat --offset=2048 -h 2048 -n CLIVOL " + img + " 50000"), 0);
  }
  testsupport::TempDir dir_{"kelvoran-cli-scan"};
  std::string root_ = dir_ / "machine";
  // No default machine of the user's may be touched: it would live under this XDG folder.
  std::string env_ = "env -u KELVORAN_MACHINE XDG_DATA_HOME=" + (dir_ / "xdg") + " TMPDIR=" + dir_.path() + " ";
};

TEST_F(CliScan, JsonRecordOfAPartitionedDrive) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  int rc = -1;
  nlohmann::json j = ScanJson("0", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["drive"], 0);
  EXPECT_EQ(j["result"], 1);
  EXPECT_EQ(j["errorMessage"], 0);
  EXPECT_EQ(j["questionMessage"], 0);
  const nlohmann::json& m = j["mediaInfo"];
  EXPECT_EQ(m["formatType"], 152);
  EXPECT_EQ(m["bytesPerSector"], 512);
  EXPECT_EQ(m["totalSectors"], 446325);
  EXPECT_EQ(m["sectorsPerTrack"], 32);
  EXPECT_EQ(m["tracksPerCylinder"], 64);
  ASSERT_EQ(m["driveLetters"].size(), 32u);
  EXPECT_EQ(m["driveLetters"][4], 1);
  EXPECT_EQ(m["driveLetters"][0], 255);
  EXPECT_FALSE(m.contains("nsr") || m.contains("superFloppy") || m.contains("kzt"));
  const nlohmann::json& pc = m["pcAt"];
  EXPECT_EQ(pc["tableCount"], 1);
  EXPECT_EQ(pc["unitSectors"], 32);
  EXPECT_EQ(pc["usableSectors"], 446304);
  ASSERT_EQ(pc["tables"].size(), 1u);
  ASSERT_EQ(pc["tables"][0]["entries"].size(), 4u);
  const nlohmann::json& e = pc["tables"][0]["entries"][0];
  EXPECT_EQ(e["state"], 1);
  EXPECT_EQ(e["systemId"], 6);
  EXPECT_EQ(e["start"], 2048);
  EXPECT_EQ(e["sectors"], 100000);
  EXPECT_EQ(e["fileSystem"], 141);
  EXPECT_EQ(e["label"], "CLIVOL");
  EXPECT_EQ(pc["tables"][0]["entries"][1]["systemId"], 0);
}

TEST_F(CliScan, DriveStates) {
  int rc = -1;
  nlohmann::json none = ScanJson("2", &rc);
  EXPECT_EQ(rc, 0);  // the scan ran, whatever it found
  EXPECT_EQ(none["errorMessage"], 166);
  EXPECT_EQ(none["mediaInfo"]["formatType"], 157);
  EXPECT_EQ(none["mediaInfo"]["totalSectors"], 0);
  EXPECT_FALSE(none["mediaInfo"].contains("pcAt"));
  nlohmann::json unformatted = ScanJson("1");
  EXPECT_EQ(unformatted["questionMessage"], 211);
  EXPECT_EQ(unformatted["mediaInfo"]["unformatted"], 1);
  EXPECT_EQ(unformatted["mediaInfo"]["formatType"], 155);
  Run(BinPath("kelvoran-machine") + " --machine " + root_ + " set 0 offline");
  nlohmann::json offline = ScanJson("0");
  EXPECT_EQ(offline["errorMessage"], 164);
  EXPECT_EQ(offline["mediaInfo"]["formatType"], 156);
}

TEST_F(CliScan, ImageScannedWithoutAnyMachineAndLeftUnchanged) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string img = dir_ / "user.img";
  ASSERT_EQ(Run("truncate -s " + std::to_string(32768ull * 2048) + " " + img), 0);
  ASSERT_EQ(Run("mkfs.fat -I -F 16 -S 2048 -n USERIMG " + img), 0);
  std::string before, after;
  ASSERT_EQ(RunCommand("md5sum " + img, &before), 0);
  std::string out;
  ASSERT_EQ(Run(BinPath("kelvoran-cli") + " scan --image " + img + " --sector-size 2048 --json", &out), 0);
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  EXPECT_EQ(j["mediaInfo"]["formatType"], 150);
  EXPECT_EQ(j["mediaInfo"]["bytesPerSector"], 2048);
  EXPECT_EQ(j["mediaInfo"]["superFloppy"]["label"], "USERIMG");
  // The image is opened read-only on purpose: said so, not blamed on the file as write
  // protection (165).
  EXPECT_EQ(j["errorMessage"], 0);
  EXPECT_EQ(j["readOnly"], true);
  ASSERT_EQ(RunCommand("md5sum " + img, &after), 0);
  EXPECT_EQ(before, after);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "xdg"));
  // The image's machine lives in memory: nothing of it is written in TMPDIR (the test's folder).
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "machine" || name == "user.img") << name;
  }
  // The same record and view as the image inserted read-only into a drive of a machine.
  const std::string other = dir_ / "other", tool = BinPath("kelvoran-machine") + " --machine " + other + " ";
  ASSERT_EQ(Run(tool + "init --empty && " + tool + "add-drive && " + tool + "insert 0 --image " + img +
                " --sector-size 2048 --read-only && " + tool + "boot"),
            0);
  std::string inDrive;
  ASSERT_EQ(Run(BinPath("kelvoran-cli") + " --machine " + other + " scan 0 --json", &inDrive), 0);
  nlohmann::json d = nlohmann::json::parse(inDrive, nullptr, false);
  ASSERT_TRUE(d.is_object()) << inDrive;
  for (const char* key : {"result", "questionMessage", "mediaInfo", "layoutView"}) EXPECT_EQ(j[key], d[key]) << key;
  // In a drive, a medium that cannot be written is write-protected.
  EXPECT_EQ(d["errorMessage"], 165);
}

TEST_F(CliScan, ExitCodes) {
  const std::string cli = BinPath("kelvoran-cli") + " ";
  const std::string withMachine = cli + "--machine " + root_ + " ";
  const std::string img = root_ + "/media/disk1.img";
  struct Case {
    std::string line;
    int status;
  } cases[] = {
      {withMachine + "scan", 2},
      {withMachine + "scan x", 2},
      {withMachine + "scan 0 1", 2},
      {withMachine + "scan 0 --bogus", 2},
      {withMachine + "scan 0 --sector-size 512", 2},  // only an image has a sector size to give
      {withMachine + "scan 9", 2},                    // no such drive: a bad command line, as in every command
      {cli + "scan --image", 2},
      {cli + "scan --image " + img + " --edit", 2},  // nothing to lock on an image
      {cli + "scan --image " + img + " --sector-size 0", 2},
      {cli + "scan --image " + root_ + "/no-such.img", 1},
      {cli + "scan --image " + root_ + "/media", 1},
      {cli + "scan --image " + img + " --stats", 0},
      {withMachine + "scan 0", 0},
      {withMachine + "scan 0 --edit --stats", 0},
      {withMachine + "scan 2 --edit", 0},  // no medium: the scan ran and says so
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.status) << c.line;
}

// Keys come in the order of the record's and the view's fields, not sorted.
TEST_F(CliScan, JsonKeysFollowTheFieldOrder) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  std::string out;
  ASSERT_EQ(Run(BinPath("kelvoran-cli") + " --machine " + root_ + " scan 0 --json --stats", &out), 0);
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(j), (V{"drive", "result", "errorMessage", "questionMessage", "mediaInfo", "layoutView", "contents",
                        "stats"}));
  EXPECT_EQ(keys(j["mediaInfo"]),
            (V{"unformatted", "notEditable", "physicalFormat", "newLayout", "ntfsPresent", "changed", "bytesPerSector",
               "sectorsPerTrack", "tracksPerCylinder", "totalSectors", "driveLetters", "formatType", "pcAt"}));
  EXPECT_EQ(keys(j["mediaInfo"]["pcAt"]), (V{"tableCount", "bytesPerSector", "unitSectors", "usableSectors",
                                             "extendedStart", "extendedSectors", "tables"}));
  EXPECT_EQ(keys(j["mediaInfo"]["pcAt"]["tables"][0]), (V{"state", "sector", "regionSectors", "entries"}));
  EXPECT_EQ(keys(j["mediaInfo"]["pcAt"]["tables"][0]["entries"][0]),
            (V{"state", "bootIndicator", "systemId", "start", "sectors", "fileSystem", "label"}));
  const nlohmann::ordered_json& v = j["layoutView"];
  EXPECT_EQ(keys(v), (V{"totalSectors", "bytesPerSector", "sectorsPerTrack", "tracksPerCylinder", "wasUnformatted",
                        "notEditable", "physicalFormat", "newLayout", "quickFormat", "changed", "volumeLabel",
                        "formatType", "itemCount", "items"}));
  ASSERT_EQ(v["itemCount"], 3);
  ASSERT_EQ(v["items"].size(), 3u);
  EXPECT_EQ(keys(v["items"][1]), (V{"commands", "width", "logical", "quick", "slot", "fileSystem", "label", "letter",
                                    "sectors", "firstSector"}));
  // The volume: letter E (index 4) as a number, Delete + Label + Reformat.
  EXPECT_EQ(v["items"][1]["letter"], 4);
  EXPECT_EQ(v["items"][1]["commands"], 13);
  EXPECT_EQ(v["items"][1]["label"], "CLIVOL");
  EXPECT_EQ(v["items"][1]["firstSector"], 2048);
  EXPECT_EQ(keys(j["stats"]), (V{"sectorsRead", "reads", "bytesRead"}));
}

TEST_F(CliScan, TextShowsTheTablesAndTheViewItemsByName) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  std::string out;
  ASSERT_EQ(Run(BinPath("kelvoran-cli") + " --machine " + root_ + " scan 0", &out), 0);
  for (const char* want : {"MO 0: PC-AT", "446325 sectors of 512 bytes, 32 sectors per track, 64 tracks per cylinder",
                           "table 0 at sector 0", "entry 0: type 06, start 2048, 100000 sectors, FAT, \"CLIVOL\""})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // The volume's item: letter, label, file system, 100000 sectors = 48 MB, first sector, commands.
  EXPECT_NE(out.find("E:     CLIVOL"), std::string::npos) << out;
  const size_t line = out.find("E:     CLIVOL");
  const std::string item = out.substr(line, out.find('\n', line) - line);
  for (const char* want : {" FAT ", " 48 ", " 2048 ", "Delete, Label, Reformat"})
    EXPECT_NE(item.find(want), std::string::npos) << want << " in: " << item;
  // The free area after it offers what a free area of table 0 offers.
  EXPECT_NE(out.find("Create, Create Extended"), std::string::npos) << out;
}

// An edit scan locks the drive's volumes and says whether it could; another process that
// holds a volume makes it fail with 164, yet the medium is still read and shown.
TEST_F(CliScan, EditScanReportsWhetherTheVolumesCouldBeLocked) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  nlohmann::json free = ScanJson("0 --edit");
  EXPECT_EQ(free["volumesLocked"], 1);
  EXPECT_EQ(free["result"], 1);
  EXPECT_EQ(free["errorMessage"], 0);

  const std::string held = dir_ / "held";
  std::string pid;
  ASSERT_EQ(RunCommand("(" + BinPath("kelvoran-machine") + " --machine " + root_ + " hold E: >" + held +
                           " 2>&1 & echo $!)",
                       &pid),
            0);
  std::string holding;
  for (int i = 0; i < 200 && holding.find("holding") == std::string::npos; ++i) {
    RunCommand("sleep 0.05; cat " + held, &holding);
  }
  if (holding.find("holding") == std::string::npos) {
    RunCommand("kill " + pid);
    FAIL() << "the holder did not start: " << holding;
  }
  int rc = -1;
  nlohmann::json locked = ScanJson("0 --edit", &rc);
  std::string text;
  const int textRc = Run(BinPath("kelvoran-cli") + " --machine " + root_ + " scan 0 --edit", &text);
  nlohmann::json display = ScanJson("0");  // a display scan does not lock: no complaint
  RunCommand("kill " + pid);
  EXPECT_EQ(rc, 0);  // the scan ran
  EXPECT_EQ(locked["volumesLocked"], 0);
  EXPECT_EQ(locked["result"], 0);
  EXPECT_EQ(locked["errorMessage"], 164);
  EXPECT_EQ(locked["mediaInfo"]["formatType"], 152);
  EXPECT_EQ(locked["mediaInfo"]["pcAt"]["tables"][0]["entries"][0]["label"], "CLIVOL");
  EXPECT_EQ(textRc, 0);
  EXPECT_NE(text.find("the volumes could not be locked"), std::string::npos) << text;
  EXPECT_NE(text.find("message 164"), std::string::npos) << text;
  EXPECT_EQ(display["errorMessage"], 0);
  EXPECT_FALSE(display.contains("volumesLocked"));
}

// What a scan reads, every read of the medium counted: the recognisers in their order, each
// sector once while it stays in the one-sector cache, and the driver's own reads of the tables
// when a volume of the drive is opened (drive 0 has letters, so its open holds volume E:).
TEST_F(CliScan, StatsCountTheSectorsTheRecognisersNeed) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  const std::string sf512 = dir_ / "sf512.img", sf2048 = dir_ / "sf2048.img";
  ASSERT_EQ(Run("truncate -s 128M " + sf512 + " && mkfs.fat -I -F 16 -S 512 -s 8 -n SF " + sf512 + " >/dev/null"), 0);
  ASSERT_EQ(Run("truncate -s 64M " + sf2048 + " && mkfs.fat -I -F 16 -S 2048 -n SF " + sf2048 + " >/dev/null"), 0);
  const std::string cli = BinPath("kelvoran-cli") + " ";
  struct Case {
    const char* name;
    std::string args;
    uint64_t reads, sectors;
  } cases[] = {
      // The driver looks for a layout for E: (4 reads, none found); then the scan: 64 (no
      // "BEA01"), 0 (no boot sector), 0 again from the cache (no 55 AA), 1 (no KZT).
      {"blank", "--machine " + root_ + " scan 0", 7, 7},
      // The driver finds E: (4 reads); 64, 0, 0 cached (the table), the partition's boot
      // sector, one buffer of 4 root sectors.
      {"PC-AT", "--machine " + root_ + " scan 0", 7, 10},
      // An image's machine has no letters: 64, 0, the first FAT, 4 root sectors (sector 0 is
      // kept while the FAT is read).
      {"S-FPD 512", "scan --image " + sf512, 4, 7},
      // 16, 0, the first FAT, one 2048-byte root sector.
      {"S-FPD 2048", "scan --image " + sf2048 + " --sector-size 2048", 4, 4},
      // No medium: nothing is read.
      {"none", "--machine " + root_ + " scan 2", 0, 0},
  };
  for (Case& c : cases) {
    if (std::string(c.name) == "PC-AT") PartitionDrive0();
    std::string out;
    ASSERT_EQ(Run(cli + c.args + " --json --stats", &out), 0) << c.name;
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.name << out;
    EXPECT_EQ(j["stats"]["reads"], c.reads) << c.name;
    EXPECT_EQ(j["stats"]["sectorsRead"], c.sectors) << c.name;
  }
  // The edit scan reads what the display scan reads: the four volumes E: to H: it locks are
  // found in the tables the driver read for E:, as nothing has written the medium since.
  nlohmann::json edit = ScanJson("0 --edit --stats");
  EXPECT_EQ(edit["stats"]["reads"], 7);
  EXPECT_EQ(edit["stats"]["sectorsRead"], 10);
}

// A FAT label is bytes of the OEM code page (437 unless the machine says otherwise), never
// read as UTF-8: JSON gets the characters they stand for.
TEST_F(CliScan, LabelBytesThatAreNotUtf8StillGiveJson) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string img = dir_ / "latin.img";
  ASSERT_EQ(Run("truncate -s 64M " + img + " && mkfs.fat -I -F 16 -S 512 -n ABCDEF " + img + " >/dev/null"), 0);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char boot[32];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint64_t root = (uint64_t{boot[14]} | boot[15] << 8) + uint64_t{boot[16]} * (boot[22] | boot[23] << 8);
    f.seekp(static_cast<std::streamoff>(root * 512));  // the label is the root directory's first entry
    f.write("\xC3\x28", 2);                           // a lead byte without its continuation
    ASSERT_TRUE(f.good());
  }
  std::string out;
  ASSERT_EQ(Run(BinPath("kelvoran-cli") + " scan --image " + img + " --json", &out), 0);
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  EXPECT_EQ(j["mediaInfo"]["superFloppy"]["label"], "\u251C(CDEF");  // C3 is U+251C in code page 437
  EXPECT_EQ(j["layoutView"]["items"][0]["label"], "\u251C(CDEF");
}

}  // namespace
