#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

using platform::Error;

namespace {

constexpr const char* kParameters = "SYSTEM\\CurrentControlSet\\Services\\Pelordrv\\Parameters";

class BootTest : public ::testing::Test {
 protected:
  BootTest() {
    paths_.root = dir_.path();  // without settings, the folder's owner administers it
  }
  void StoreLetters(int drive, const std::string& letters) {
    std::unique_ptr<platform::IRegistry> registry = machine::MakeRegistry(paths_);
    std::unique_ptr<platform::IRegKey> root, key;
    ASSERT_EQ(registry->OpenMachineKey("", platform::kKeyAllAccess, &root), Error::kSuccess);
    ASSERT_EQ(root->CreateSubKey(std::string(kParameters) + "\\Mo" + std::to_string(drive), platform::kKeyAllAccess, &key),
              Error::kSuccess);
    uint32_t count = static_cast<uint32_t>(letters.size());
    ASSERT_EQ(key->SetValue("Number of letter", platform::kRegDword, &count, 4), Error::kSuccess);
    ASSERT_EQ(key->SetValue("Drive letter", platform::kRegSz, letters.c_str(), count + 1), Error::kSuccess);
  }
  std::string Target(const std::string& name) {
    std::string target;
    Error e = machine::MakeDosDevices(paths_)->Query(name, &target);
    return platform::Ok(e) ? target : "<" + std::string(platform::ErrorName(e)) + ">";
  }

  testsupport::TempDir dir_{"regsys"};
  machine::MachinePaths paths_;
};

TEST_F(BootTest, WithoutTheDriverKeyOnlyTheDevicesAppear) {
  std::string error;
  ASSERT_TRUE(machine::Boot(paths_, 3, &error)) << error;
  EXPECT_EQ(Target("C:"), "\\Device\\Harddisk0\\Partition1");
  EXPECT_EQ(Target("d:"), "\\Device\\CdRom0");
  EXPECT_EQ(Target("PhysicalMo0"), "\\Device\\MoDisk0\\Partition0");
  EXPECT_EQ(Target("PhysicalMo2"), "\\Device\\MoDisk2\\Partition0");
  EXPECT_EQ(Target("PhysicalMo3"), "<file not found>");
  std::vector<machine::DosDeviceEntry> all;
  ASSERT_EQ(machine::DosDeviceTable(paths_).List(&all), Error::kSuccess);
  EXPECT_EQ(all.size(), 5u);
}

TEST_F(BootTest, LettersComeFromEachDrivesSettings) {
  ASSERT_TRUE(machine::InstallDriverKey(paths_, nullptr));
  StoreLetters(0, "EFGH");
  StoreLetters(1, "CEm");    // C: is the system's, E: drive 0's; lower case is still a letter
  StoreLetters(2, "L?N");    // a position without a letter leaves its partition without one
  StoreLetters(3, "P");      // no such drive
  // A table from before the boot goes away.
  ASSERT_EQ(machine::MakeDosDevices(paths_)->Define("Z:", "\\Device\\Old"), Error::kSuccess);

  std::string error;
  ASSERT_TRUE(machine::Boot(paths_, 3, &error)) << error;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"E:", "\\Device\\MoDisk0\\Partition1"}, {"F:", "\\Device\\MoDisk0\\Partition2"},
      {"G:", "\\Device\\MoDisk0\\Partition3"}, {"H:", "\\Device\\MoDisk0\\Partition4"},
      {"C:", "\\Device\\Harddisk0\\Partition1"}, {"M:", "\\Device\\MoDisk1\\Partition3"},
      {"L:", "\\Device\\MoDisk2\\Partition1"}, {"N:", "\\Device\\MoDisk2\\Partition3"},
      {"P:", "<file not found>"}, {"Z:", "<file not found>"}, {"I:", "<file not found>"},
  };
  for (const auto& [name, target] : expected) EXPECT_EQ(Target(name), target) << name;
  std::vector<std::string> e;
  ASSERT_EQ(machine::MakeDosDevices(paths_)->QueryAll("E:", &e), Error::kSuccess);
  EXPECT_EQ(e.size(), 1u);
}

TEST_F(BootTest, ThirtyPartitionsAtMost) {
  ASSERT_TRUE(machine::InstallDriverKey(paths_, nullptr));
  StoreLetters(0, std::string(29, '.') + "AB");  // partition 31 does not exist
  StoreLetters(1, "ZYXWVUTSRQPONMLKJIHGFE");
  ASSERT_TRUE(machine::Boot(paths_, 2, nullptr));
  EXPECT_EQ(Target("A:"), "\\Device\\MoDisk0\\Partition30");
  EXPECT_EQ(Target("B:"), "<file not found>");
  EXPECT_EQ(Target("E:"), "\\Device\\MoDisk1\\Partition22");
}

TEST_F(BootTest, AnUnreadableRegistryFailsAndKeepsTheTable) {
  ASSERT_EQ(machine::MakeDosDevices(paths_)->Define("Z:", "\\Device\\Old"), Error::kSuccess);
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Registry(), "garbage\n"));
  std::string error;
  EXPECT_FALSE(machine::Boot(paths_, 1, &error));
  EXPECT_NE(error.find("drive 0"), std::string::npos) << error;
  EXPECT_EQ(Target("Z:"), "\\Device\\Old");
  EXPECT_FALSE(machine::Boot(paths_, -1, &error));
}

}  // namespace
