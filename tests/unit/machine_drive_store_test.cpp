// The machine's drive and media state: range bookkeeping of bad sectors, refused changes,
// and changes from several processes at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/machine/drive_store.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

namespace {

using machine::DriveStore;
using machine::MachineState;
using machine::Medium;
using machine::SectorRange;
using Ranges = std::vector<SectorRange>;

TEST(MachineDriveStore, BadRangesMergeAndHeal) {
  struct Case {
    Ranges bad;
    SectorRange add;
    Ranges afterAdd;
    SectorRange heal;
    Ranges afterHeal;
  } cases[] = {
      {{}, {10, 5}, {{10, 5}}, {10, 5}, {}},
      {{{10, 5}}, {15, 5}, {{10, 10}}, {12, 2}, {{10, 2}, {14, 6}}},    // adjacent ranges join; a heal splits
      {{{10, 5}}, {12, 10}, {{10, 12}}, {0, 11}, {{11, 11}}},           // overlapping; heal over the front
      {{{10, 5}, {30, 5}}, {14, 17}, {{10, 25}}, {34, 100}, {{10, 24}}}, // bridging two; heal over the back
      {{{10, 5}}, {40, 1}, {{10, 5}, {40, 1}}, {15, 25}, {{10, 5}, {40, 1}}},  // a heal between touches nothing
      {{{4294967290u, 5}}, {0, 1}, {{0, 1}, {4294967290u, 5}}, {4294967294u, 1}, {{0, 1}, {4294967290u, 4}}},
  };
  for (const Case& c : cases) {
    Medium m;
    m.bad = c.bad;
    m.AddBad(c.add.start, c.add.count);
    EXPECT_EQ(c.afterAdd, m.bad) << c.add.start << "+" << c.add.count;
    m.Heal(c.heal.start, c.heal.count);
    EXPECT_EQ(c.afterHeal, m.bad) << c.heal.start << "+" << c.heal.count;
  }
  Medium m;
  m.bad = {{100, 4}};
  EXPECT_FALSE(m.HasBad(96, 4));
  EXPECT_TRUE(m.HasBad(96, 5));
  EXPECT_TRUE(m.HasBad(103, 1));
  EXPECT_FALSE(m.HasBad(104, 1000));
}

// Every line the writer puts in a medium's .conf is one the reader insists on: a file that
// lost one (write_protected above all, whose default would make a protected medium
// writable) is damaged and named so, not read with a default.
TEST(MachineDriveStore, AMediumDescriptionWithoutAnyOneOfItsKeysIsRefused) {
  Medium m;
  m.name = "disk1";
  m.image = "disk1.img";
  m.sectors = 1000;
  m.writeProtected = true;
  m.bad = {{10, 2}};
  m.failWrite = 3;
  m.vanishAfter = 7;
  const std::string text = machine::SerializeMedium(m);
  Medium back;
  std::string error;
  ASSERT_TRUE(machine::ParseMedium("disk1", text, &back, &error)) << error;
  EXPECT_TRUE(back.writeProtected);
  bool sawWriteProtected = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    if (line[0] != '#') {
      const std::string key = line.substr(0, line.find(' '));
      SCOPED_TRACE(key);
      sawWriteProtected = sawWriteProtected || key == "write_protected";
      Medium damaged;
      error.clear();
      EXPECT_FALSE(machine::ParseMedium("disk1", text.substr(0, start) + text.substr(end), &damaged, &error));
      EXPECT_NE(error.find("media/disk1.conf: no \"" + key + "\""), std::string::npos) << error;
    }
    start = end;
  }
  EXPECT_TRUE(sawWriteProtected) << text;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MakeDirs(paths_.root);
    store_ = std::make_unique<DriveStore>(paths_);
    MachineState s;
    s.drives.resize(2);
    Medium m;
    m.name = "disk1";
    m.image = "disk1.img";
    m.sectors = 1000;
    s.media["disk1"] = m;
    s.Insert(0, "disk1");
    std::string error;
    ASSERT_TRUE(store_->WriteInitial(s, &error)) << error;
  }
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const std::string& f : {paths_.Drives(), paths_.MediaDir() + "/disk1.conf"})
      machine::ReadTextFile(f, machine::kMediumFileLimit, &out[f]);
    return out;
  }
  testsupport::TempDir dir_;
  machine::MachinePaths paths_{dir_.path() + "/m"};
  std::unique_ptr<DriveStore> store_;
};

TEST_F(StoreTest, ARefusedChangeWritesNothingAndACommittedOneIsSeen) {
  auto before = Files();
  uint64_t generation = store_->Generation();
  std::string error;
  EXPECT_FALSE(store_->Update(
      [](MachineState& s, std::string* e) {
        s.Eject(0);
        s.media["disk1"].writeProtected = true;
        *e = "no";
        return false;
      },
      &error));
  EXPECT_EQ("no", error);
  EXPECT_EQ(before, Files());
  EXPECT_EQ(generation, store_->Generation());

  // Another store on the same machine, as in another process, sees the change at once, over
  // what it read before.
  DriveStore other(paths_);
  machine::Drive d;
  std::optional<Medium> m;
  ASSERT_TRUE(other.LoadDrive(0, &d, &m, &error));
  ASSERT_TRUE(m.has_value() && m->bad.empty());
  ASSERT_TRUE(store_->Update(
      [](MachineState& s, std::string*) {
        s.Inserted(0)->AddBad(7, 2);
        return true;
      },
      &error));
  EXPECT_NE(generation, other.Generation());
  ASSERT_TRUE(other.LoadDrive(0, &d, &m, &error));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((Ranges{{7, 2}}), m->bad);

  // A damaged description is refused, not half read.
  ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.MediaDir() + "/disk1.conf", "image = disk1.img\nsectors = lots\n"));
  MachineState s;
  EXPECT_FALSE(other.Load(&s, &error));
  EXPECT_FALSE(other.LoadDrive(0, &d, &m, &error));
}

TEST_F(StoreTest, ChangesFromManyProcessesAreNeverLost) {
  constexpr int kProcesses = 4, kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      DriveStore store(paths_);
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        uint32_t sector = static_cast<uint32_t>((p * kEach + i) * 2);  // never adjacent: no merging
        ok = ok && store.Update(
                       [&](MachineState& s, std::string*) {
                         s.Inserted(0)->AddBad(sector, 1);
                         return true;
                       },
                       nullptr);
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  MachineState s;
  std::string error;
  ASSERT_TRUE(store_->Load(&s, &error)) << error;
  EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), s.Inserted(0)->bad.size());
}

}  // namespace
