// Letter assignment on a real machine's DOS device table and driver settings, through the
// drive worker's request 5: which definitions are removed and added, in which order, the
// failure when another device holds a letter, and the settings key of a two-digit drive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/mo_drive.h"
#include "device/drive_letter_settings.h"
#include "platform/machine/machine.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

// Records every change made to the DOS device table on its way to the machine's.
class RecordingDos : public platform::IDosDevices {
 public:
  explicit RecordingDos(platform::IDosDevices& inner) : inner_(inner) {}
  platform::Error Query(std::string_view n, std::string* t) override { return inner_.Query(n, t); }
  platform::Error QueryAll(std::string_view n, std::vector<std::string>* t) override { return inner_.QueryAll(n, t); }
  platform::Error Define(std::string_view n, std::string_view t) override {
    changes.push_back("+" + std::string(n) + std::string(t));
    return inner_.Define(n, t);
  }
  platform::Error Remove(std::string_view n, std::string_view t) override {
    changes.push_back("-" + std::string(n) + std::string(t));
    return inner_.Remove(n, t);
  }
  std::vector<std::string> changes;

 private:
  platform::IDosDevices& inner_;
};

class AssignTest : public ::testing::Test {
 protected:
  void Make(const std::string& commands) {
    std::string out;
    const std::string tool = testsupport::BinPath("kelvoran-machine") + " --machine " + dir_.path() + "/m ";
    std::string script;
    size_t start = 0;
    while (start < commands.size()) {
      size_t end = commands.find(';', start);
      if (end == std::string::npos) end = commands.size();
      script += (script.empty() ? "" : " && ") + tool + commands.substr(start, end - start);
      start = end + 1;
    }
    ASSERT_EQ(0, testsupport::RunCommand("(" + script + ") 2>&1", &out)) << out;
    std::string error;
    machine_ = machine::Machine::OpenExisting(dir_.path() + "/m", &error);
    ASSERT_TRUE(machine_) << error;
    dos_ = std::make_unique<RecordingDos>(*machine_->host().dosDevices);
    host_ = machine_->host();
    host_.dosDevices = dos_.get();
  }
  std::string Target(const std::string& name) {
    std::string t;
    return platform::Ok(machine_->host().dosDevices->Query(name, &t)) ? t : "-";
  }
  std::string Stored(int drive, uint32_t* count) {
    CDriveLetterSettings settings(*machine_->host().registry);
    char s[32];
    if (!settings.ReadLetters(drive, count, s)) return "(none)";
    return s;
  }
  // Opens drive n for editing (the map of the last open is what the assignment starts from),
  // then assigns letters: letters[k] to partition k + 1.
  void Assign(CMoDrive& drive, const std::string& letters) {
    ASSERT_EQ(1, drive.Request(REQ_OPEN));
    uint8_t map[32];
    std::memset(map, DL_FREE, 26);
    std::memset(map + 26, 0, 6);
    for (size_t k = 0; k < letters.size(); ++k) map[letters[k] - 'A'] = static_cast<uint8_t>(k + 1);
    std::memcpy(drive.mediaInfo.driveLetters, map, 32);
    dos_->changes.clear();
    ASSERT_EQ(1, drive.Request(REQ_ASSIGN));
  }

  testsupport::TempDir dir_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<RecordingDos> dos_;
  platform::Host host_;
};

TEST_F(AssignTest, TheSameLettersAgainChangeNoDefinitionAndStillWriteTheSettings) {
  Make("init");
  CDriveLetterSettings(*machine_->host().registry).DeleteDriveKey(0);
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  Assign(drive, "EFGH");
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(drive.errorMessage, 0);
  EXPECT_TRUE(dos_->changes.empty());
  uint32_t count = 0;
  EXPECT_EQ(Stored(0, &count), "EFGH");
  EXPECT_EQ(count, 4u);
}

TEST_F(AssignTest, MovingALetterRemovesFromThatPartitionUpAndGivesThemAgain) {
  Make("init");
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  Assign(drive, "EGFH");  // F from partition 2 to 3, G to 2
  EXPECT_EQ(drive.result, 1);
  const std::vector<std::string> expected = {
      "-H:\\Device\\MoDisk0\\Partition4", "-G:\\Device\\MoDisk0\\Partition3", "-F:\\Device\\MoDisk0\\Partition2",
      "+G:\\Device\\MoDisk0\\Partition2", "+F:\\Device\\MoDisk0\\Partition3", "+H:\\Device\\MoDisk0\\Partition4"};
  EXPECT_EQ(dos_->changes, expected);
  EXPECT_EQ(Target("E:"), "\\Device\\MoDisk0\\Partition1");
  EXPECT_EQ(Target("F:"), "\\Device\\MoDisk0\\Partition3");
  uint32_t count = 0;
  EXPECT_EQ(Stored(0, &count), "EGFH");

  // Fewer letters: the dropped one is removed and nothing takes its place.
  Assign(drive, "EG");
  EXPECT_EQ(dos_->changes, (std::vector<std::string>{"-H:\\Device\\MoDisk0\\Partition4",
                                                      "-F:\\Device\\MoDisk0\\Partition3"}));
  EXPECT_EQ(Target("F:"), "-");
  EXPECT_EQ(Stored(0, &count), "EG");
  EXPECT_EQ(count, 2u);
}

TEST_F(AssignTest, ALetterOfAnotherDeviceFailsWith175AfterTheRemovals) {
  Make("init");
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  Assign(drive, "EI");  // I: is MO 1's
  EXPECT_EQ(drive.result, 0);
  EXPECT_EQ(drive.errorMessage, MSG_ASSIGN_FAILED);
  EXPECT_EQ(dos_->changes, (std::vector<std::string>{"-H:\\Device\\MoDisk0\\Partition4",
                                                      "-G:\\Device\\MoDisk0\\Partition3",
                                                      "-F:\\Device\\MoDisk0\\Partition2"}));
  EXPECT_EQ(Target("I:"), "\\Device\\MoDisk1\\Partition1");
  EXPECT_EQ(Target("E:"), "\\Device\\MoDisk0\\Partition1");
  uint32_t count = 0;
  EXPECT_EQ(Stored(0, &count), "EFGH");  // the settings are not touched
}

TEST_F(AssignTest, ADriveNumberOfTenOrMoreHasATwoDigitKey) {
  std::string script = "init --empty";
  for (int i = 0; i < 13; ++i) script += ";add-drive";
  Make(script + ";insert 12 --new 128MB");
  CMoDrive drive(host_, 12);
  ASSERT_EQ(1, drive.Start());
  Assign(drive, "P");
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(Target("P:"), "\\Device\\MoDisk12\\Partition1");
  std::unique_ptr<platform::IRegKey> key;
  ASSERT_EQ(platform::Error::kSuccess,
            machine_->host().registry->OpenMachineKey(std::string(CDriveLetterSettings::kServiceKey) + "\\Parameters\\Mo12",
                                                      platform::kKeyRead, &key));
  uint32_t count = 0;
  EXPECT_EQ(Stored(12, &count), "P");
  EXPECT_EQ(Stored(1, &count), "(none)");
}

TEST_F(AssignTest, WithoutTheDriverKeyTheSettingsFailWith176) {
  Make("init --no-driver");
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  Assign(drive, "E");
  EXPECT_EQ(drive.result, 0);
  EXPECT_EQ(drive.errorMessage, MSG_REGISTRY_FAILED);
  EXPECT_EQ(Target("E:"), "\\Device\\MoDisk0\\Partition1");  // the running system has it
}

}  // namespace
