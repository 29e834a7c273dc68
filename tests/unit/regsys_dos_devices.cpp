#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/fake_dos_table.h"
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

// The contract every DOS device table keeps, the machine's own and the tests' fake alike, so
// that a test on the fake proves what the program does on a machine.
struct TablePair {
  std::shared_ptr<platform::IDosDevices> writer, reader;  // reader: as another process sees it
};
using TableMaker = TablePair (*)(const std::string& folder);

class DosTableContract : public ::testing::TestWithParam<std::pair<const char*, TableMaker>> {
 protected:
  void SetUp() override { tables_ = GetParam().second(dir_.path()); }
  std::vector<std::string> All(std::string_view name) {
    std::vector<std::string> targets;
    tables_.reader->QueryAll(name, &targets);
    return targets;
  }
  testsupport::TempDir dir_{"regsys"};
  TablePair tables_;
};

TEST_P(DosTableContract, DefineStacksQueryFindsNewestRemoveTakesTheExactPair) {
  platform::IDosDevices& writer = *tables_.writer;
  platform::IDosDevices& reader = *tables_.reader;
  std::string target;
  EXPECT_EQ(reader.Query("E:", &target), Error::kFileNotFound);

  ASSERT_EQ(writer.Define("E:", "\\Device\\MoDisk0\\Partition1"), Error::kSuccess);
  ASSERT_EQ(writer.Define("PhysicalMo0", "\\Device\\MoDisk0\\Partition0"), Error::kSuccess);
  ASSERT_EQ(writer.Define("e:", "\\Device\\MoDisk1\\Partition2"), Error::kSuccess);
  ASSERT_EQ(reader.Query("E:", &target), Error::kSuccess);
  EXPECT_EQ(target, "\\Device\\MoDisk1\\Partition2");
  EXPECT_EQ(All("e:"), (std::vector<std::string>{"\\Device\\MoDisk1\\Partition2", "\\Device\\MoDisk0\\Partition1"}));
  ASSERT_EQ(reader.Query("physicalmo0", &target), Error::kSuccess);
  EXPECT_EQ(target, "\\Device\\MoDisk0\\Partition0");
  std::vector<std::string> each;
  ASSERT_EQ(reader.QueryEach({"E:", "F:", "PHYSICALMO0"}, &each), Error::kSuccess);
  EXPECT_EQ(each, (std::vector<std::string>{"\\Device\\MoDisk1\\Partition2", "", "\\Device\\MoDisk0\\Partition0"}));

  // Removing the older pair leaves the newer one in force.
  EXPECT_EQ(writer.Remove("E:", "\\Device\\MoDisk0\\Partition1"), Error::kSuccess);
  EXPECT_EQ(All("E:"), std::vector<std::string>{"\\Device\\MoDisk1\\Partition2"});
  EXPECT_EQ(writer.Remove("E:", "\\Device\\MoDisk0\\Partition1"), Error::kFileNotFound);
  EXPECT_EQ(writer.Remove("E:", "\\Device\\MoDisk1\\Partition"), Error::kFileNotFound) << "exact match only";
  EXPECT_EQ(writer.Remove("F:", "\\Device\\MoDisk1\\Partition2"), Error::kFileNotFound);
  EXPECT_EQ(writer.Remove("e:", "\\Device\\MoDisk1\\Partition2"), Error::kSuccess);
  EXPECT_EQ(reader.Query("E:", &target), Error::kFileNotFound);
  EXPECT_EQ(All("E:"), std::vector<std::string>{}) << "a name whose last target went is not defined";
  EXPECT_EQ(All("PhysicalMo0").size(), 1u);
}

TEST_P(DosTableContract, TheSamePairDefinedTwiceNeedsTwoRemovals) {
  ASSERT_EQ(tables_.writer->Define("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  ASSERT_EQ(tables_.writer->Define("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  ASSERT_EQ(tables_.writer->Remove("G:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  EXPECT_EQ(All("G:").size(), 1u);
  ASSERT_EQ(tables_.writer->Remove("g:", "\\Device\\MoDisk0\\Partition3"), Error::kSuccess);
  EXPECT_EQ(All("G:").size(), 0u);
}

TablePair MachineTable(const std::string& folder) {
  machine::MachinePaths paths;
  paths.root = folder;
  return {machine::MakeDosDevices(paths), machine::MakeDosDevices(paths)};
}
TablePair MemoryTable(const std::string&) {
  auto table = std::make_shared<machine::DosDeviceTable>();
  return {table, table};
}
TablePair FakeTable(const std::string&) {
  auto table = std::make_shared<testsupport::FakeDosTable>();
  return {table, table};
}

INSTANTIATE_TEST_SUITE_P(Tables, DosTableContract,
                         ::testing::Values(std::make_pair("machine", &MachineTable),
                                           std::make_pair("memory", &MemoryTable),
                                           std::make_pair("fake", &FakeTable)),
                         [](const auto& info) { return std::string(info.param.first); });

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
