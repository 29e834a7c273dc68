// A reflect at a terminal: its progress once it runs past a second, and Ctrl-C and SIGTERM,
// which stop it as the program's exit does; the format utility does not outlive the
// command, and the user is told that the medium may be half-written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

template <typename F>
bool WaitUntil(F done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Case {
  const char* name;
  std::vector<int> signals;  // sent in turn, each once the program has shown it heeded the last
  bool ignoreInt;            // started with SIGINT ignored, as a script's background job is
  const char* mode;          // of the scripted utility; empty: the machine's own utility
  int physicalMs;            // a physical format that takes this long, 0 for none
  const char* edit;
  const char* shows;  // what the first signal that is heeded shows
  const char* ends;   // how the reflect ended
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CliInterrupt : public ::testing::TestWithParam<Case> {};

TEST_P(CliInterrupt, StopsTheReflectAndSaysWhatIsLeft) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string root = dir / "m", log = dir / "utility.log", out = dir / "out";
  const std::string tool = BinPath("kelvoran-machine") + " --machine " + root + " ";
  ASSERT_EQ(RunCommand(tool + "init"), 0);
  const std::string utility = *c.mode ? BinPath("reflect-scripted-utility") : BinPath("kelvoran-format");
  ASSERT_EQ(RunCommand(tool + "config program.format.com " + utility), 0);
  if (c.physicalMs) {
    ASSERT_EQ(RunCommand(tool + "config format_tracks_ms " + std::to_string(c.physicalMs)), 0);
  }

  std::vector<std::string> args = {BinPath("kelvoran-cli"), "--machine", root, "--yes", "edit", "0"};
  std::istringstream words(c.edit);
  for (std::string w; words >> w;) args.push_back(w);
  const pid_t cli = ::fork();
  ASSERT_GE(cli, 0);
  if (cli == 0) {
    ::setenv("KELVORAN_SCRIPT_MODE", c.mode, 1);
    ::setenv("KELVORAN_SCRIPT_LOG", log.c_str(), 1);
    if (c.ignoreInt) ::signal(SIGINT, SIG_IGN);  // kept across exec
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The moment to interrupt: the utility runs (its log names its pid), or the physical
  // format has begun.
  pid_t utilityPid = 0;
  const bool started = WaitUntil(
      [&] {
        if (c.physicalMs) return ReadAll(out).find("reflect started; In physical formatting") != std::string::npos;
        std::istringstream lines(ReadAll(log));
        std::string first, second;
        if (!std::getline(lines, first) || !std::getline(lines, second)) return false;
        utilityPid = static_cast<pid_t>(std::stol(second));
        return true;
      },
      30000);
  if (!started) ::kill(cli, SIGKILL);
  ASSERT_TRUE(started) << ReadAll(out);
  for (size_t k = 0; k < c.signals.size(); ++k) {
    // Signals of one kind that are pending together arrive as one: the next waits until the
    // program has shown it took the last. An ignored one is dropped as it is sent.
    if (k > 0 && !(c.ignoreInt && c.signals[k - 1] == SIGINT)) {
      const bool heeded = WaitUntil([&] { return ReadAll(out).find(c.shows) != std::string::npos; }, 30000);
      if (!heeded) ::kill(cli, SIGKILL);
      ASSERT_TRUE(heeded) << ReadAll(out);
    }
    ASSERT_EQ(::kill(cli, c.signals[k]), 0);
  }

  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(cli, &status, WNOHANG) == cli; }, 30000);
  if (!ended) {
    ::kill(cli, SIGKILL);
    ::waitpid(cli, &status, 0);
  }
  const std::string shown = ReadAll(out);
  ASSERT_TRUE(ended) << "kelvoran-cli did not end\n" << shown;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << shown;
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.signals.back()) << shown;
  EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string("the reflect was ") + c.ends + "; the medium may be half-written"),
            std::string::npos)
      << shown;
  if (utilityPid > 0) {
    const bool utilityGone = WaitUntil([&] { return Gone(utilityPid); }, 30000);
    if (!utilityGone) ::kill(utilityPid, SIGKILL);
    EXPECT_TRUE(utilityGone) << "the format utility outlived kelvoran-cli";
  }
}

constexpr const char* kStopped = "stopped before its end";
constexpr const char* kLeft = "left running when this program ended";

INSTANTIATE_TEST_SUITE_P(
    Signals, CliInterrupt,
    ::testing::Values(
        // A utility that prompts and then says nothing more, and one that never speaks.
        Case{"CtrlCWhileTheUtilityWaits", {SIGINT}, false, "hang", 0, "format pcat create 0 --size 50 reflect",
             "stopping the reflect of MO 0", kStopped},
        Case{"TermWhileTheUtilityIsSilent", {SIGTERM}, false, "silent", 0, "format pcat create 0 --size 50 reflect",
             "stopping the reflect of MO 0", kStopped},
        // A background job's Ctrl-C is not the reflect's: it runs on until SIGTERM stops it.
        Case{"IgnoredCtrlCThenTerm", {SIGINT, SIGTERM}, true, "hang", 0, "format pcat create 0 --size 50 reflect",
             "stopping the reflect of MO 0", kStopped},
        // The physical format is not broken off: the exit's refusal is shown, its end awaited;
        // a second Ctrl-C leaves at once, long before the format's end.
        Case{"CtrlCDuringThePhysicalFormat", {SIGINT}, false, "", 1500,
             "format pcat --physical create 0 --size 50 reflect", "(173)", kStopped},
        Case{"TwoCtrlCsDuringThePhysicalFormat", {SIGINT, SIGINT}, false, "", 600000,
             "format pcat --physical create 0 --size 50 reflect", "(173)", kLeft}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal (script gives one) a long physical format shows what the row would blink.
TEST(CliReflectProgress, ALongPhysicalFormatShowsItsStateOnATerminal) {
  if (!HaveTool("script")) GTEST_SKIP() << "script is missing";
  TempDir dir;
  const std::string root = dir / "m";
  const std::string tool = BinPath("kelvoran-machine") + " --machine " + root + " ";
  ASSERT_EQ(RunCommand(tool + "init"), 0);
  ASSERT_EQ(RunCommand(tool + "config format_tracks_ms 1600"), 0);
  std::string out;
  EXPECT_EQ(RunCommand("script -qec '" + BinPath("kelvoran-cli") + " --machine " + root +
                           " --yes edit 0 format sfpd --physical reflect' /dev/null </dev/null",
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("\rMO 0: In physical formatting."), std::string::npos) << out;
  // Without a terminal the same reflect prints no status line.
  ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root +
                           " --yes edit 0 format sfpd --physical reflect </dev/null 2>&1",
                       &out),
            0);
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
}

}  // namespace
