#include "device/drive_letter_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

namespace {

class DriveLetterSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.root = dir_.path();
    ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Config(), "windows_nt = 1\nadmins = " + CurrentUser() + "\n"));
    std::string why;
    ASSERT_TRUE(machine::InstallDriverKey(paths_, &why)) << why;
    registry_ = machine::MakeRegistry(paths_);
  }
  static std::string CurrentUser() {
    std::string out;
    testsupport::RunCommand("id -un", &out);
    return machine::Trim(out);
  }
  testsupport::TempDir dir_;
  machine::MachinePaths paths_;
  std::unique_ptr<platform::IRegistry> registry_;
};

TEST(MapToString, LettersByPartition) {
  uint8_t map[32];
  std::memset(map, 0xFF, 32);
  map[4] = 1;   // E -> partition 1
  map[6] = 3;   // G -> partition 3
  map[5] = 2;   // F -> partition 2
  map[2] = 0;   // C: someone else's
  map[29] = 4;  // beyond Z: never a letter
  uint32_t count = 0;
  char s[32];
  MapToString(&count, s, map);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(s, "EFG");
}

TEST_F(DriveLetterSettingsTest, WriteThenReadBackAcrossObjects) {
  {
    CDriveLetterSettings s(*registry_);
    EXPECT_EQ(1, s.WriteLetters(12, 3, "EFG"));
  }
  auto other = machine::MakeRegistry(paths_);  // as another process would see it
  CDriveLetterSettings s(*other);
  uint32_t count = 0;
  char str[32];
  ASSERT_EQ(1, s.ReadLetters(12, &count, str));
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(str, "EFG");
  std::unique_ptr<platform::IRegKey> key;
  EXPECT_TRUE(platform::Ok(other->OpenMachineKey(
      std::string(CDriveLetterSettings::kServiceKey) + "\\Parameters\\Mo12", platform::kKeyRead, &key)));
}

TEST_F(DriveLetterSettingsTest, ReadFailsWithoutKeyOrValue) {
  CDriveLetterSettings s(*registry_);
  uint32_t count = 7;
  char str[32] = "X";
  EXPECT_EQ(0, s.ReadLetters(0, &count, str));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(str[0], 0);
  ASSERT_EQ(1, s.OpenDriveKey(0, 1));  // key without its values
  s.CloseKey();
  EXPECT_EQ(0, s.ReadLetters(0, &count, str));
}

TEST_F(DriveLetterSettingsTest, ProbeLeavesNothingBehind) {
  CDriveLetterSettings s(*registry_);
  EXPECT_EQ(1, s.ProbeWriteAccess());
  EXPECT_EQ(0, s.OpenDriveKey(99, 0));
}

TEST_F(DriveLetterSettingsTest, NonAdministratorAndMissingServiceKeyFail) {
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Config(), "windows_nt = 1\nadmins = nobody-else\n"));
  CDriveLetterSettings s(*registry_);
  EXPECT_EQ(0, s.ProbeWriteAccess());
  EXPECT_EQ(0, s.WriteLetters(0, 1, "E"));

  testsupport::TempDir bare;
  machine::MachinePaths p{bare.path()};
  ASSERT_TRUE(machine::WriteTextFileAtomic(p.Config(), "admins = " + CurrentUser() + "\n"));
  auto reg = machine::MakeRegistry(p);
  CDriveLetterSettings t(*reg);
  EXPECT_EQ(0, t.ProbeWriteAccess());
  EXPECT_EQ(0, t.WriteLetters(0, 1, "E"));
}

}  // namespace
