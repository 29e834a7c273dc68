#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/factories.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

namespace {

// One run of the helper with its standard input and output on pipes.
class Copy {
 public:
  explicit Copy(std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::BinPath("regsys-instance"));
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = ::fdopen(out[0], "r");
  }
  ~Copy() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (output_) std::fclose(output_);
  }
  pid_t pid() const { return pid_; }
  std::string Line() {
    char buf[256];
    if (!output_ || !std::fgets(buf, sizeof buf, output_)) return "<no output>";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Ends a holder the ordinary way: its standard input closes and it returns from main.
  int End() {
    ::close(input_);
    input_ = -1;
    return Wait();
  }

 private:
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

std::string Claim(const std::string& dir) {
  Copy copy({"claim", dir});
  return copy.Line();
}

class InstanceTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{"regsys"};
};

TEST_F(InstanceTest, OneCopyAtATimeAcrossProcesses) {
  EXPECT_EQ(Claim(dir_.path()), "counter 0 window 0") << "first start on a fresh machine";
  EXPECT_EQ(Claim(dir_.path()), "counter 0 window 0") << "a copy that ended gave its claim back";

  Copy holder({"hold", dir_.path(), "4660"});
  ASSERT_EQ(holder.Line(), "counter 0");
  for (int i = 0; i < 3; ++i)  // the counter is back after each losing copy
    EXPECT_EQ(Claim(dir_.path()), "counter 1 after 0 window 4660");

  Copy second({"hold", dir_.path()});
  ASSERT_EQ(second.Line(), "counter 1");
  EXPECT_EQ(Claim(dir_.path()), "counter 2 after 1 window 4660");
  EXPECT_EQ(second.End(), 0);

  holder.Kill();
  EXPECT_EQ(Claim(dir_.path()), "counter 0 window 0") << "SIGKILL gave the holder's increment and window back";
}

// A copy refused names what holds the machine, which process, and how to end it; a holder
// that was killed is named no more.
TEST_F(InstanceTest, ARefusedCopyNamesTheHolderAndItsProcess) {
  const std::string tool = testsupport::BinPath("kelvoran-machine") + " --machine " + dir_.path();
  ASSERT_EQ(std::system((tool + " init >/dev/null 2>&1").c_str()), 0);
  const std::string cli = testsupport::BinPath("kelvoran-cli") + " --machine " + dir_.path() + " list 2>&1";
  auto refusal = [&] {
    std::string out;
    if (FILE* p = ::popen(cli.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  };
  {
    Copy window({"hold", dir_.path(), "4660", "window"});
    ASSERT_EQ(window.Line(), "counter 0");
    const std::string pid = std::to_string(window.pid());
    EXPECT_EQ(Claim(dir_.path()), "counter 1 after 0 window 4660 holder window " + pid);
    const std::string out = refusal();
    EXPECT_NE(out.find("The specified program must be started running."), std::string::npos) << out;
    EXPECT_NE(out.find("The KELVORAN window (process " + pid + ") has this machine"), std::string::npos) << out;
    EXPECT_NE(out.find("kill " + pid), std::string::npos) << out;
    window.Kill();
  }
  {
    Copy command({"hold", dir_.path(), "0", "kelvoran-cli edit 0 create"});
    ASSERT_EQ(command.Line(), "counter 0");
    const std::string pid = std::to_string(command.pid());
    const std::string out = refusal();
    EXPECT_NE(out.find("\"kelvoran-cli edit 0 create\" (process " + pid + ") has this machine: let it finish"),
              std::string::npos) << out;
    // A later copy of the holder's own process (a second claim) names no one new.
    command.Kill();
  }
  EXPECT_EQ(Claim(dir_.path()), "counter 0 window 0");
  // The killed holder's record is still on disk but names no live process.
  Copy quiet({"hold", dir_.path()});
  ASSERT_EQ(quiet.Line(), "counter 0");
  EXPECT_EQ(Claim(dir_.path()), "counter 1 after 0 window 0");
  const std::string out = refusal();
  EXPECT_NE(out.find("The specified program must be started running."), std::string::npos) << out;
  EXPECT_EQ(out.find("has this machine"), std::string::npos) << out;
}

TEST_F(InstanceTest, AKilledHoldersWindowReadsZeroEvenWhenItsAnchorIsReused) {
  {
    Copy first({"hold", dir_.path(), "111"});
    ASSERT_EQ(first.Line(), "counter 0");
    first.Kill();
  }
  // The next holder sets no window of its own: the dead copy's value must not show.
  Copy next({"hold", dir_.path()});
  ASSERT_EQ(next.Line(), "counter 0");
  EXPECT_EQ(Claim(dir_.path()), "counter 1 after 0 window 0");
  Copy third({"hold", dir_.path(), "333"});
  ASSERT_EQ(third.Line(), "counter 1");
  EXPECT_EQ(Claim(dir_.path()), "counter 2 after 1 window 333");
}

TEST_F(InstanceTest, CopiesStartingTogetherGetDistinctCounts) {
  constexpr int kCopies = 12;
  std::vector<std::unique_ptr<Copy>> copies;
  for (int i = 0; i < kCopies; ++i) copies.push_back(std::make_unique<Copy>(std::vector<std::string>{"hold", dir_.path()}));
  std::vector<int> seen(kCopies, 0);
  for (auto& c : copies) {
    std::string line = c->Line();
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "counter %d", &n), 1) << line;
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kCopies);
    ++seen[n];
  }
  EXPECT_EQ(seen, std::vector<int>(kCopies, 1)) << "exactly one copy saw each value, one of them 0";
  for (size_t i = 0; i < copies.size(); i += 2) copies[i]->Kill();
  EXPECT_EQ(Claim(dir_.path()), "counter " + std::to_string(kCopies / 2) + " after " + std::to_string(kCopies / 2 - 1) +
                                    " window 0");
  copies.clear();
  EXPECT_EQ(Claim(dir_.path()), "counter 0 window 0");
}

TEST_F(InstanceTest, ObjectsOfOneProcessCountAsSeparateCopies) {
  machine::MachinePaths paths{dir_.path()};
  auto a = machine::MakeSharedInstance(paths);
  auto b = machine::MakeSharedInstance(paths);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Increment(), 0);
  EXPECT_EQ(b->Increment(), 1);
  EXPECT_EQ(b->Decrement(), 0);
  EXPECT_EQ(b->Decrement(), 0) << "b holds no increment any more: nothing to give back";
  a->SetMainWindow(77);
  EXPECT_EQ(b->GetMainWindow(), 77u);
  EXPECT_EQ(a->GetMainWindow(), 77u);
  a->SetMainWindow(0);
  EXPECT_EQ(b->GetMainWindow(), 0u);
  a->SetMainWindow(78);
  a.reset();
  EXPECT_EQ(b->GetMainWindow(), 0u);
  EXPECT_EQ(b->Increment(), 0);

  EXPECT_EQ(machine::MakeSharedInstance(machine::MachinePaths{dir_.path() + "/none"}), nullptr);
}

}  // namespace
