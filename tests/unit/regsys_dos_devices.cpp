#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

using platform::Error;

namespace {

class DosDevicesTest : public ::testing::Test {
 protected:
  DosDevicesTest() { paths_.root = dir_.path(); }
  std::vector<std::string> All(std::string_view name) {
    std::vector<std::string> targets;
    machine::MakeDosDevices(paths_)->QueryAll(name, &targets);
    return targets;
  }

  testsupport::TempDir dir_{"regsys"};
  machine::MachinePaths paths_;
};

TEST_F(DosDevicesTest, DefineStacksQueryFindsNewestRemoveTakesTheExactPair) {
  auto writer = machine::MakeDosDevices(paths_);
  auto reader = machine::MakeDosDevices(paths_);  // as another process would see it
  std::string target;
  EXPECT_EQ(reader->Query("E:", &target), Error::kFileNotFound);

  ASSERT_EQ(writer->Define("E:", "\\Device\\MoDisk0\\Partition1"), Error::kSuccess);
  ASSERT_EQ(writer->Define("PhysicalMo0", "\\Device\\MoDisk0\\Partition0"), Error::kSuccess);
  ASSERT_EQ(writer->Define("e:", "\\Device\\MoDisk1\\Partition2"), Error::kSuccess);
  ASSERT_EQ(reader->Query("E:", &target), Error::kSuccess);
  EXPECT_EQ(target, "\\Device\\MoDisk1\\Partition2");
  EXPECT_EQ(All("e:"), (std::vector<std::string>{"\\Device\\MoDisk1\\Partition2", "\\Device\\MoDisk0\\Partition1"}));
  ASSERT_EQ(reader->Query("physicalmo0", &target), Error::kSuccess);
  EXPECT_EQ(target, "\\Device\\MoDisk0\\Partition0");

  // Removing the older pair leaves the newer one in force.
  EXPECT_EQ(writer->Remove("E:", "\\Device\\MoDisk0\\Partition1"), Error::kSuccess);
  EXPECT_EQ(All("E:"), std::vector<std::string>{"\\Device\\MoDisk1\\Partition2"});
  EXPECT_EQ(writer->Remove("E:", "\\Device\\MoDisk0\\Partition1"), Error::kFileNotFound);
  EXPECT_EQ(writer->Remove("E:", "\\Device\\MoDisk1\\Partition"), Error::kFileNotFound) << "exact match only";
  EXPECT_EQ(writer->Remove("F:", "\\Device\\MoDisk1\\Partition2"), Error::kFileNotFound);
  EXPECT_EQ(writer->Remove("e:", "\\Device\\MoDisk1\\Partition2"), Error::kSuccess);
  EXPECT_EQ(reader->Query("E:", &target), Error::kFileNotFound);
  EXPECT_EQ(All("PhysicalMo0").size(), 1u);
}

TEST_F(DosDevicesTest, TheSamePairDefinedTwiceNeedsTwoRemovals) {
  auto dos = machine::MakeDosDevices(paths_);
  ASSERT_EQ(dos->Define("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  ASSERT_EQ(dos->Define("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  ASSERT_EQ(dos->Remove("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  EXPECT_EQ(All("G:").size(), 1u);
}

TEST_F(DosDevicesTest, Errors) {
  auto dos = machine::MakeDosDevices(paths_);
  for (auto [name, target] : std::vector<std::pair<std::string, std::string>>{
           {"", "\\Device\\X"}, {"E:", ""}, {"E\t:", "\\Device\\X"}, {"E:", "\\Device\nF:\t\\Device\\Y"}}) {
    EXPECT_EQ(dos->Define(name, target), Error::kInvalidParameter) << name << " " << target;
  }
  EXPECT_EQ(machine::MakeDosDevices(machine::MachinePaths{dir_.path() + "/none"})->Define("E:", "\\Device\\X"),
            Error::kPathNotFound);

  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.DosDevices(), "E:\\Device\\MoDisk0\\Partition1\n"));
  std::string target;
  EXPECT_EQ(dos->Query("E:", &target), Error::kGenFailure);
  EXPECT_EQ(dos->Define("F:", "\\Device\\X"), Error::kGenFailure);
}

}  // namespace
