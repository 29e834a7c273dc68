#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/dos_paths.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using platform::Error;
using platform::IProcess;
using platform::ProcessOptions;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string Dos(const std::string& linuxPath) {
  std::string dos;
  EXPECT_TRUE(machine::LinuxToDosPath(linuxPath, &dos)) << linuxPath;
  return dos;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

const std::string kPrintArgs = testsupport::BinPath("procs-print-args");
const std::string kFakeUtility = testsupport::BinPath("procs-fake-utility");

// Reads standard output to its end; fails the test when the child goes quiet for too long.
std::string ReadAll(IProcess& p, uint32_t quietMs = 10000) {
  std::string text;
  uint8_t byte;
  for (;;) {
    Error e = p.ReadOutputByte(&byte, quietMs);
    if (e == Error::kSuccess) {
      text += static_cast<char>(byte);
      continue;
    }
    EXPECT_EQ(e, Error::kBrokenPipe) << "output so far: " << text;
    return text;
  }
}

// Reads up to and including the next line feed.
std::string ReadLine(IProcess& p) {
  std::string line;
  uint8_t byte;
  while (p.ReadOutputByte(&byte, 10000) == Error::kSuccess) {
    line += static_cast<char>(byte);
    if (byte == '\n') break;
  }
  return line;
}

std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> ReportArgs(const std::map<std::string, std::string>& report) {
  std::vector<std::string> args;
  for (size_t i = 0;; ++i) {
    auto it = report.find("argv[" + std::to_string(i) + "]");
    if (it == report.end()) return args;
    args.push_back(it->second);
  }
}

// 'R', 'S', 'Z' ... from /proc, or 0 once the process is gone (reaped).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return 0;
  size_t paren = all.rfind(')');
  return paren + 2 < all.size() ? all[paren + 2] : '?';
}

// Gone, or (orZombie) dead and left for a parent that is not this program to collect.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit, bool orZombie = false) {
  Clock::time_point end = Clock::now() + limit;
  while (Clock::now() < end) {
    char state = ProcessState(pid);
    if (state == 0 || (orZombie && state == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.root = dir_ / "machine";
    ASSERT_TRUE(machine::MakeDirs(paths_.root));
    procs_ = machine::MakeProcesses(paths_);
  }

  void Configure(const std::string& conf) { ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Config(), conf)); }

  std::unique_ptr<IProcess> Start(const std::string& commandLine, bool redirect = true) {
    ProcessOptions o;
    o.commandLine = commandLine;
    o.redirectStdio = redirect;
    o.detached = true;
    std::unique_ptr<IProcess> p;
    EXPECT_EQ(procs_->Create(o, &p), Error::kSuccess) << commandLine;
    return p;
  }

  std::unique_ptr<IProcess> StartUtility(const std::string& mode) {
    return Start(Quoted(Dos(kFakeUtility)) + " " + mode);
  }

  testsupport::TempDir dir_{"procs"};
  machine::MachinePaths paths_;
  std::unique_ptr<platform::IProcesses> procs_;
};

TEST_F(ProcessesTest, SystemDirectoryExistsOnTheSystemDrive) {
  EXPECT_EQ(procs_->SystemDirectory(), "C:\\WINNT\\system32");
  struct stat st;
  ASSERT_EQ(::stat((paths_.SystemDrive() + "/WINNT/system32").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ProcessesTest, CreateFailsBeforeTheChildStarts) {
  const std::string tmp = dir_.path();
  ASSERT_TRUE(machine::WriteTextFileAtomic(tmp + "/plain.exe", "#!/bin/sh\nexit 0\n"));  // no x bit
  ASSERT_TRUE(machine::WriteTextFileAtomic(tmp + "/garbage.exe", "not a program at all\n"));
  ASSERT_EQ(::chmod((tmp + "/garbage.exe").c_str(), 0755), 0);
  ASSERT_TRUE(machine::MakeDirs(tmp + "/folder.exe"));
  const std::string good = Quoted(Dos(kPrintArgs));

  struct Case {
    std::string applicationName, commandLine, workingDirectory;
    Error expected;
  };
  const Case cases[] = {
      {"", Dos(tmp + "/missing.exe") + " /x", "", Error::kFileNotFound},
      {Dos(tmp + "/missing.exe"), "missing.exe /x", "", Error::kFileNotFound},
      {"", "", "", Error::kFileNotFound},
      {"", Dos(tmp + "/no/such/folder/setup.exe"), "", Error::kPathNotFound},
      {"", Dos(tmp + "/plain.exe/inside.exe"), "", Error::kPathNotFound},
      {"D:\\setup.exe", "setup.exe", "", Error::kPathNotFound},  // a drive the machine lacks
      {"", good, Dos(tmp + "/no/such/folder"), Error::kDirectory},
      {"", good, Dos(tmp + "/plain.exe"), Error::kDirectory},
      {"", good, "D:\\DISK1", Error::kDirectory},
      {"", Dos(tmp + "/plain.exe"), "", Error::kAccessDenied},
      {"", Dos(tmp + "/folder.exe"), "", Error::kAccessDenied},
      {"", Dos(tmp + "/garbage.exe"), "", Error::kGenFailure},
      // format.com names a program that is not there
      {"", "C:\\WINNT\\system32\\format.com E: /fs:FAT /v: ", "", Error::kFileNotFound},
  };
  Configure("program.format.com = " + tmp + "/missing-format\n");
  for (const Case& c : cases) {
    ProcessOptions o;
    o.applicationName = c.applicationName;
    o.commandLine = c.commandLine;
    o.workingDirectory = c.workingDirectory;
    o.redirectStdio = true;
    std::unique_ptr<IProcess> p;
    EXPECT_EQ(procs_->Create(o, &p), c.expected)
        << "app [" << c.applicationName << "] line [" << c.commandLine << "] dir [" << c.workingDirectory << "]";
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(ProcessesTest, ChildGetsItsArgumentsFolderAndMachineButNoOtherHandles) {
  procs_->SystemDirectory();
  // A handle this program left inheritable: the child must not get it.
  int leaked = ::open(paths_.Config().c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(leaked, 3);

  ProcessOptions o;
  o.commandLine = Quoted(Dos(kPrintArgs)) + " a \"b c\" \"\" d\\\"e  tab\tx";
  o.workingDirectory = "C:\\WINNT";
  o.redirectStdio = true;
  o.detached = true;
  std::unique_ptr<IProcess> p;
  Error created = procs_->Create(o, &p);
  ::close(leaked);
  ASSERT_EQ(created, Error::kSuccess);

  auto report = ParseReport(ReadAll(*p));
  EXPECT_EQ(ReportArgs(report), (std::vector<std::string>{kPrintArgs, "a", "b c", "", "d\"e", "tab", "x"}));
  EXPECT_EQ(report["cwd"], fs::canonical(paths_.SystemDrive() + "/WINNT").string());
  EXPECT_EQ(report["KELVORAN_MACHINE"], paths_.root);
  EXPECT_EQ(report["SystemRoot"], "C:\\WINNT");
  EXPECT_EQ(report["fds"], "0,1,2");
  ASSERT_EQ(p->Wait(10000), Error::kSuccess);
  uint32_t code = 1;
  ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessesTest, WellKnownProgramsRunWhatTheMachineNames) {
  const std::string setupProbe = dir_ / "setup-probe";
  ASSERT_EQ(::symlink(kPrintArgs.c_str(), setupProbe.c_str()), 0);
  Configure("program.format.com = " + kPrintArgs + "\nprogram.setup.exe = " + setupProbe + "\n");

  struct Case {
    std::string applicationName, commandLine, program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", "C:\\WINNT\\system32\\format.com E: /fs:FAT /v:DATA /q ", kPrintArgs, {"E:", "/fs:FAT", "/v:DATA", "/q"}},
      {"", "c:\\winnt\\SYSTEM32\\Format.COM F: /fs:NTFS /v: ", kPrintArgs, {"F:", "/fs:NTFS", "/v:"}},
      {"C:\\WINNT\\system32\\setup.exe", "setup.exe /i \"D:\\DISK1\\setup.inf\"", setupProbe,
       {"/i", "D:\\DISK1\\setup.inf"}},
  };
  for (const Case& c : cases) {
    ProcessOptions o;
    o.applicationName = c.applicationName;
    o.commandLine = c.commandLine;
    o.redirectStdio = true;
    o.detached = true;
    std::unique_ptr<IProcess> p;
    ASSERT_EQ(procs_->Create(o, &p), Error::kSuccess) << c.commandLine;
    std::vector<std::string> expected{c.program};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ReportArgs(ParseReport(ReadAll(*p))), expected) << c.commandLine;
    EXPECT_EQ(p->Wait(10000), Error::kSuccess);
  }
}

TEST_F(ProcessesTest, FormatUtilityDefaultsToTheExecutableBesideTheProgram) {
  // A copy of a program that uses the service, with the probe as its kelvoran-format.
  const std::string bin = dir_ / "bin";
  ASSERT_TRUE(machine::MakeDirs(bin));
  fs::copy_file(testsupport::BinPath("procs-spawner"), bin + "/procs-spawner");
  fs::copy_file(kPrintArgs, bin + "/kelvoran-format");
  std::string output;
  int status = testsupport::RunCommand("'" + bin + "/procs-spawner' '" + paths_.root +
                                           "' 'C:\\WINNT\\system32\\format.com E: /fs:FAT /v:X /q '",
                                       &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ReportArgs(ParseReport(output)),
            (std::vector<std::string>{bin + "/kelvoran-format", "E:", "/fs:FAT", "/v:X", "/q"}));
}

TEST_F(ProcessesTest, PromptIsAnsweredThroughStandardInput) {
  auto p = StartUtility("prompt 0");
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadLine(*p), "Insert new disk for drive E:\r\n");
  // The rest of the prompt has no line end; then the utility waits for Enter.
  std::string rest;
  uint8_t byte;
  Error e;
  while ((e = p->ReadOutputByte(&byte, 300)) == Error::kSuccess) rest += static_cast<char>(byte);
  EXPECT_EQ(e, Error::kTimeout);
  EXPECT_EQ(rest, "and press ENTER when ready...");
  uint32_t code = 0;
  ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
  EXPECT_EQ(code, platform::kStillActive);
  EXPECT_EQ(p->Wait(50), Error::kTimeout);

  uint32_t done = 0;
  ASSERT_EQ(p->WriteInput("\r\n", 2, &done), Error::kSuccess);
  EXPECT_EQ(done, 2u);
  std::string after = ReadAll(*p);
  EXPECT_NE(after.find("100 percent completed.\r"), std::string::npos) << after;
  EXPECT_EQ(p->ReadOutputByte(&byte, 0), Error::kBrokenPipe);  // and stays broken
  ASSERT_EQ(p->Wait(10000), Error::kSuccess);
  ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessesTest, ExitCodesOutputAndErrorOutput) {
  struct Case {
    const char* mode;
    uint32_t code;        // kStillActive: any code but 0 and kStillActive
    const char* output;   // nullptr: not checked
    const char* error;    // text expected on standard error, "" for none
  };
  const Case cases[] = {
      {"prompt 7", 7, nullptr, "cannot format: simulated failure\n"},
      {"exit 0", 0, "", ""},
      {"exit 3", 3, "", ""},
      {"noeol", 0, "abc", ""},
      {"crash", platform::kStillActive, "", ""},
  };
  for (const Case& c : cases) {
    auto p = StartUtility(c.mode);
    ASSERT_TRUE(p) << c.mode;
    uint32_t done;
    p->WriteInput("\r\n", 2, &done);  // may find the child gone already
    std::string out = ReadAll(*p);
    if (c.output) {
      EXPECT_EQ(out, c.output) << c.mode;
    }
    ASSERT_EQ(p->Wait(10000), Error::kSuccess) << c.mode;
    uint32_t code = 0;
    ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
    if (c.code == platform::kStillActive) {
      EXPECT_NE(code, 0u) << c.mode;
      EXPECT_NE(code, platform::kStillActive) << c.mode;
    } else {
      EXPECT_EQ(code, c.code) << c.mode;
    }
    char err[100];
    std::string errText;
    while (p->ReadError(err, sizeof err, &done) == Error::kSuccess) errText.append(err, done);
    EXPECT_EQ(errText, c.error) << c.mode;
  }
}

TEST_F(ProcessesTest, WritingToAnEndedChildFailsWithoutEndingThisProgram) {
  auto p = StartUtility("exit 0");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Wait(10000), Error::kSuccess);
  uint32_t done = 99;
  EXPECT_EQ(p->WriteInput("\r\n", 2, &done), Error::kBrokenPipe);
  EXPECT_EQ(done, 0u);
}

TEST_F(ProcessesTest, TerminateEndsASilentChildAndEveryWaiterComesBack) {
  auto p = StartUtility("silent");
  ASSERT_TRUE(p);
  std::string line = ReadLine(*p);
  ASSERT_EQ(line.rfind("pid ", 0), 0u) << line;
  pid_t pid = std::atoi(line.c_str() + 4);

  // A reader with a timeout loop, as the format runner has, and a waiter without a limit.
  Error readResult = Error::kSuccess;
  int timeouts = 0;
  std::thread reader([&] {
    Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    uint8_t byte;
    while (Clock::now() < end) {
      readResult = p->ReadOutputByte(&byte, 20);
      if (readResult == Error::kTimeout) {
        ++timeouts;
        continue;
      }
      if (readResult != Error::kSuccess) break;
    }
  });
  Error waitResult = Error::kSuccess;
  std::thread waiter([&] { waitResult = p->Wait(platform::kInfinite); });

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Clock::time_point stop = Clock::now();
  EXPECT_EQ(p->Terminate(9), Error::kSuccess);
  reader.join();
  waiter.join();
  EXPECT_LT(Clock::now() - stop, std::chrono::seconds(5));
  EXPECT_GT(timeouts, 0);
  EXPECT_EQ(readResult, Error::kBrokenPipe);
  EXPECT_EQ(waitResult, Error::kSuccess);

  uint32_t code = 0;
  ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(p->Terminate(5), Error::kAccessDenied);  // already ended; its code stays
  ASSERT_EQ(p->GetExitCode(&code), Error::kSuccess);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(ProcessState(pid), 0) << "terminated child left as a zombie";
}

TEST_F(ProcessesTest, TerminateAlsoEndsWhatTheChildStarted) {
  auto p = StartUtility("grandchild");
  ASSERT_TRUE(p);
  std::istringstream line(ReadLine(*p));
  std::string word;
  pid_t child = 0, grandchild = 0;
  line >> word >> child >> grandchild;
  ASSERT_EQ(word, "pids");
  ASSERT_GT(grandchild, 0);

  ASSERT_EQ(p->Terminate(9), Error::kSuccess);
  // Only when the grandchild is gone too does the output pipe report its end.
  uint8_t byte;
  EXPECT_EQ(p->ReadOutputByte(&byte, 5000), Error::kBrokenPipe);
  // The pipe closes a moment before the process is fully dead.
  EXPECT_TRUE(GoneWithin(grandchild, std::chrono::seconds(5), true))
      << "grandchild still " << ProcessState(grandchild);
}

TEST_F(ProcessesTest, ChildrenAreReapedAfterTheirObjectsAreGone) {
  // Destroying the object ends nothing, and a child that ends later is still collected.
  auto silent = StartUtility("silent");
  ASSERT_TRUE(silent);
  std::string line = ReadLine(*silent);
  ASSERT_EQ(line.rfind("pid ", 0), 0u) << line;
  pid_t pid = std::atoi(line.c_str() + 4);
  silent.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char state = ProcessState(pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << state;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(5))) << "left as a zombie";

  // A child that has ended by the time its object goes.
  auto quick = StartUtility("silent");
  ASSERT_TRUE(quick);
  line = ReadLine(*quick);
  pid = std::atoi(line.c_str() + 4);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  uint8_t byte;
  EXPECT_EQ(quick->ReadOutputByte(&byte, 5000), Error::kBrokenPipe);
  quick.reset();
  EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(5))) << "left as a zombie";
}

TEST_F(ProcessesTest, ChildWithoutPipesGetsStandardDefaultsOnly) {
  // This program's standard input on a pipe for the while, so that /dev/null in the child
  // cannot come from us (ctest itself gives tests /dev/null).
  int savedStdin = ::dup(0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  struct RestoreStdin {
    int saved, writeEnd;
    ~RestoreStdin() {
      ::dup2(saved, 0);
      ::close(saved);
      ::close(writeEnd);
    }
  } restore{savedStdin, fds[1]};
  char own[4096];
  ssize_t n = ::readlink("/proc/self/fd/0", own, sizeof own - 1);
  ASSERT_GT(n, 0);
  std::string ownStdin(own, static_cast<size_t>(n));
  ASSERT_EQ(ownStdin.rfind("pipe:", 0), 0u);

  struct Case {
    bool newConsole, detached;
    const char* sessionLeader;
    std::string stdinTarget;
  };
  const Case cases[] = {
      {true, false, "1", "/dev/null"},
      {false, true, "1", "/dev/null"},
      {false, false, "0", ownStdin},
  };
  const std::string reportFile = dir_ / "report.txt";
  ::setenv("PROCS_REPORT", reportFile.c_str(), 1);
  for (const Case& c : cases) {
    ::unlink(reportFile.c_str());
    ProcessOptions o;
    o.commandLine = Quoted(Dos(kPrintArgs)) + " x";
    o.newConsole = c.newConsole;
    o.detached = c.detached;
    std::unique_ptr<IProcess> p;
    ASSERT_EQ(procs_->Create(o, &p), Error::kSuccess);
    ASSERT_EQ(p->Wait(10000), Error::kSuccess);
    uint8_t byte;
    EXPECT_EQ(p->ReadOutputByte(&byte, 0), Error::kInvalidHandle);  // no pipes to read
    std::string text;
    ASSERT_TRUE(machine::ReadTextFile(reportFile, machine::kScriptFileLimit, &text));
    auto report = ParseReport(text);
    EXPECT_EQ(report["session_leader"], c.sessionLeader) << c.newConsole << c.detached;
    EXPECT_EQ(report["stdin"], c.stdinTarget) << c.newConsole << c.detached;
    EXPECT_EQ(report["fds"], "0,1,2");
  }
  ::unsetenv("PROCS_REPORT");
}

}  // namespace
