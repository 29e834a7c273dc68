// The display and edit scans against the real machine: its drives, media, faults and a
// volume held by another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

using testsupport::BinPath;
using testsupport::RunCommand;

namespace {

struct Scanned {
  int result;
  uint32_t formatType;
  int message, question;
  MO_MEDIA_INFO info;
};

class MachineScan : public ::testing::Test {
 protected:
  void SetUp() override { Tool("init"); }  // MO 0 230 MB blank, MO 1 640 MB unformatted, MO 2 empty
  void Tool(const std::string& args) {
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine '" + root_ + "' " + args + " 2>&1", &out), 0)
        << args << "\n" << out;
  }
  Scanned Scan(int drive, int mode) {
    std::string error;
    auto m = machine::Machine::OpenExisting(root_, &error);
    EXPECT_TRUE(m) << error;
    Scanned s{};
    if (!m) return s;
    CMediaEngine e(m->host(), static_cast<uint32_t>(drive), &s.info, nullptr);
    s.result = e.Scan(mode);
    s.formatType = s.info.formatType;
    s.message = e.message();
    s.question = e.question();
    return s;
  }
  // An MBR with one FAT partition on MO 0, so that E: is a volume of the medium.
  void PartitionDrive0() {
    const std::string img = root_ + "/media/disk1.img";
    std::string out;
    ASSERT_EQ(RunCommand("echo 'start=2048, size=100000, type=6' | sfdisk -q '" + img + "' 2>&1", &out), 0) << out;
    ASSERT_EQ(RunCommand("mkfs.fat --offset=2048 -h 2048 -n MACHINE '" + img + "' 50000 2>&1", &out), 0) << out;
  }
  testsupport::TempDir dir_{"kelvoran-scan-machine"};
  std::string root_ = dir_ / "machine";
};

TEST_F(MachineScan, DriveStates) {
  struct Case {
    const char* name;
    const char* setup;  // kelvoran-machine command, or empty
    int drive, mode;
    int result;
    uint32_t formatType;
    int message, question;
  } cases[] = {
      {"blank display", "", 0, 0, 1, FT_UNKNOWN, 0, 0},
      {"blank edit", "", 0, 1, 1, FT_UNKNOWN, 0, 0},
      {"no medium display", "", 2, 0, 0, FT_NO_MEDIA, 166, 0},
      {"no medium edit", "", 2, 1, 0, FT_NO_MEDIA, 166, 0},
      {"unformatted display", "", 1, 0, 1, FT_UNFORMATTED, 0, 211},
      {"unformatted edit", "", 1, 1, 1, FT_UNFORMATTED, 0, 211},
      {"offline display", "set 0 offline", 0, 0, 0, FT_OFFLINE, 164, 0},
      {"offline edit", "set 0 offline", 0, 1, 0, FT_OFFLINE, 164, 0},
      {"write-protected edit", "set 0 write-protect", 0, 1, 0, FT_UNKNOWN, 165, 0},
      {"unformatted, write-protected", "set 1 write-protect", 1, 1, 0, FT_UNFORMATTED, 165, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.setup) Tool(c.setup);
    Scanned s = Scan(c.drive, c.mode);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.formatType, c.formatType);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.question, c.question);
    if (c.formatType == FT_OFFLINE || c.formatType == FT_NO_MEDIA || c.formatType == FT_UNFORMATTED) {
      EXPECT_EQ(s.info.totalSectors, 0u);
    }
    if (c.drive == 0) {
      EXPECT_EQ(s.info.driveLetters[4], 1);  // E: from the default machine's boot
    }
    if (*c.setup) Tool(std::string(c.setup).find("offline") != std::string::npos ? "set 0 online"
                       : c.drive == 0                                          ? "set 0 writable"
                                                                               : "set 1 writable");
  }
}

TEST_F(MachineScan, PartitionedMedium) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  Scanned s = Scan(0, 0);
  ASSERT_EQ(s.result, 1);
  ASSERT_EQ(s.formatType, FT_PCAT);
  EXPECT_EQ(s.info.body.pcAt.tables[0].entries[0].start, 2048u);
  EXPECT_EQ(s.info.body.pcAt.tables[0].entries[0].fileSystem, FS_FAT);
  EXPECT_STREQ(s.info.body.pcAt.tables[0].entries[0].label, "MACHINE");
}

// Starts `kelvoran-machine hold` and waits until it holds the volume.
class Holder {
 public:
  Holder(const std::string& root, const std::string& what) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string bin = BinPath("kelvoran-machine");
    std::vector<std::string> args = {bin, "--machine", root, "hold", what};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    holding_ = line.rfind("holding", 0) == 0;
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(MachineScan, VolumeHeldByAnotherProcess) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  {
    Holder holder(root_, "E:");
    ASSERT_TRUE(holder.holding());
    Scanned edit = Scan(0, 1);
    EXPECT_EQ(edit.result, 0);
    EXPECT_EQ(edit.message, 164);
    EXPECT_EQ(edit.formatType, FT_PCAT);  // the record is still filled
    EXPECT_STREQ(edit.info.body.pcAt.tables[0].entries[0].label, "MACHINE");
    Scanned display = Scan(0, 0);
    EXPECT_EQ(display.result, 1);
    EXPECT_EQ(display.message, 0);
  }
  // Once the holder is gone the edit scan locks the volume.
  EXPECT_EQ(Scan(0, 1).result, 1);
}

TEST_F(MachineScan, MediumVanishingAtAnyPointReadsAsNoMedium) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat missing";
  PartitionDrive0();
  int k = 0;
  for (; k < 200; ++k) {
    SCOPED_TRACE(k);
    Tool("fault 0 vanish-after " + std::to_string(k));
    Scanned s = Scan(0, 0);
    if (s.result == 1) {
      EXPECT_EQ(s.formatType, FT_PCAT);
      break;
    }
    EXPECT_EQ(s.formatType, FT_NO_MEDIA);
    EXPECT_EQ(s.message, 166);
    EXPECT_EQ(s.info.totalSectors, 0u);
    Tool("insert 0 --medium disk1");
  }
  EXPECT_GT(k, 3);  // the loss was met at several points of the scan
  EXPECT_LT(k, 200);
}

}  // namespace
