// `kelvoran-cli scan`: the record as JSON and text, --image and exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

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
  // The image is opened read-only, which the scan reports as write protection.
  EXPECT_EQ(j["errorMessage"], 165);
  ASSERT_EQ(RunCommand("md5sum " + img, &after), 0);
  EXPECT_EQ(before, after);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "xdg"));
  // Nothing of the temporary machine is left behind in TMPDIR (the test's folder).
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "machine" || name == "user.img") << name;
  }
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
      {withMachine + "scan 9", 2},
      {cli + "scan --image", 2},
      {cli + "scan --image " + img + " --sector-size 0", 2},
      {cli + "scan --image " + root_ + "/no-such.img", 1},
      {cli + "scan --image " + root_ + "/media", 1},
      {cli + "scan --image " + img, 0},
      {withMachine + "scan 0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.status) << c.line;
}

}  // namespace
