// The program's run of the format utility, against a scripted utility on the machine's
// processes: the command line, the single answer, exit codes, and the stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

class StopDrive : public IEngineDrive {
 public:
  bool IsStopRequested() override { return stop.load(); }
  void PhysicalFormatEnded() override {}
  int SerialSeed() override { return 0; }
  void FormatProgress(int percent) override { percents.push_back(percent); }
  std::atomic<bool> stop{false};
  std::vector<int> percents;
};

class FormatUtilityRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tool = BinPath("kelvoran-machine");
    ASSERT_EQ(RunCommand(tool + " --machine " + dir.path() + "/m init"), 0);
    ASSERT_EQ(RunCommand(tool + " --machine " + dir.path() + "/m config program.format.com " +
                         BinPath("reflect-scripted-utility")),
              0);
    std::string error;
    m = machine::Machine::OpenExisting(dir.path() + "/m", &error);
    ASSERT_TRUE(m) << error;
    setenv("KELVORAN_SCRIPT_LOG", log.c_str(), 1);
  }
  int Run(const char* mode, int letter, uint16_t fs, const char* label, int quick) {
    setenv("KELVORAN_SCRIPT_MODE", mode, 1);
    std::remove(log.c_str());
    CMediaEngine engine(m->host(), 0, &info, &drive);
    return engine.RunFormatUtility(letter, fs, label, quick);
  }
  std::vector<std::string> LogLines() {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  TempDir dir;
  std::string log = dir / "utility.log";
  std::unique_ptr<machine::Machine> m;
  MO_MEDIA_INFO info{};
  StopDrive drive;
};

TEST_F(FormatUtilityRun, ArgumentsAsTheCommandLineBuildsThem) {
  struct Case {
    int letter;
    uint16_t fs;
    const char* label;
    int quick;
    const char* args;
  } cases[] = {
      {4, FS_FAT, "DATA", 1, "E:|/fs:FAT|/v:DATA|/q"},
      {5, FS_NTFS, "Nt_1", 0, "F:|/fs:NTFS|/v:Nt_1"},
      {6, FS_HPFS, "", 0, "G:|/fs:FAT|/v:"},  // only 143 is NTFS; an empty label stays "/v:"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run("exit 0", c.letter, c.fs, c.label, c.quick), 1);
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.args);
  }
}

TEST_F(FormatUtilityRun, AnswerOnceAfterTheFirstLine) {
  EXPECT_EQ(Run("prompts", 4, FS_FAT, "A", 1), 1);
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "0d0a");
  // Its percent lines reach the drive for display; the prompts and other lines do not.
  EXPECT_EQ(drive.percents, (std::vector<int>{-1, 5, 100}));
}

TEST_F(FormatUtilityRun, OutputWithoutLineEndIsReadToTheEndAndNeverAnswered) {
  EXPECT_EQ(Run("noeol", 4, FS_FAT, "A", 1), 1);
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "");
}

TEST_F(FormatUtilityRun, ExitCodeDecides) {
  EXPECT_EQ(Run("exit 0", 4, FS_FAT, "", 1), 1);
  EXPECT_EQ(Run("exit 1", 4, FS_FAT, "", 1), 0);
  EXPECT_EQ(Run("exit 4", 4, FS_NTFS, "", 0), 0);
}

TEST_F(FormatUtilityRun, StopReachesAUtilityThatWaitsInSilence) {
  for (const char* mode : {"silent", "hang"}) {
    SCOPED_TRACE(mode);
    drive.stop = false;
    std::remove(log.c_str());  // the last run's log must not pass for this one's
    // The stop comes once the utility runs and waits (its log names its pid), however long
    // a busy machine takes to start it.
    std::atomic<bool> running{false};
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (LogLines().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      running = LogLines().size() >= 2;
      stoppedAt = std::chrono::steady_clock::now();
      drive.stop = true;
    });
    EXPECT_EQ(Run(mode, 4, FS_FAT, "", 0), 0);
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    stopper.join();
    ASSERT_TRUE(running) << "the utility never started";
    // A stop that did not reach the utility would wait for it for ever.
    EXPECT_LT(took, std::chrono::seconds(20));
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    const pid_t pid = std::atoi(lines[1].c_str());
    ASSERT_GT(pid, 0);
    // Gone, not left running (a zombie of the machine's process object counts as gone).
    bool gone = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gone && std::chrono::steady_clock::now() < end) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string s;
      std::getline(stat, s);
      gone = s.empty() || s.find(") Z") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
  }
}

}  // namespace
