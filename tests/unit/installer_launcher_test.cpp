#include "installer/launcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scripted_ui.h"

using installer::CLauncher;
using platform::Error;

namespace {

class FakeEnvironment : public platform::IEnvironment {
 public:
  uint32_t version = 0x05650004;  // NT 4.0
  std::optional<std::string> systemRoot = "C:\\WINNT";
  std::string modulePath = "D:\\DISK1\\KINSTALL.EXE";

  uint32_t GetVersion() override { return version; }
  bool GetVariable(std::string_view name, std::string* value) override {
    if (name != "SystemRoot" || !systemRoot) return false;
    *value = *systemRoot;
    return true;
  }
  std::string ModuleFileName() override { return modulePath; }
};

class FakeProcess : public platform::IProcess {
 public:
  FakeProcess(bool* alive, int* waits) : alive_(alive), waits_(waits) { *alive_ = true; }
  ~FakeProcess() override { *alive_ = false; }
  Error WriteInput(const void*, uint32_t, uint32_t*) override { return Error::kBrokenPipe; }
  Error ReadOutputByte(uint8_t*, uint32_t) override { return Error::kBrokenPipe; }
  Error ReadError(void*, uint32_t, uint32_t*) override { return Error::kBrokenPipe; }
  Error GetExitCode(uint32_t* code) override {
    *code = platform::kStillActive;
    return Error::kSuccess;
  }
  Error Wait(uint32_t) override {
    ++*waits_;
    return Error::kTimeout;
  }
  Error Terminate(uint32_t) override { return Error::kSuccess; }

 private:
  bool* alive_;
  int* waits_;
};

class FakeProcesses : public platform::IProcesses {
 public:
  Error result = Error::kSuccess;
  std::vector<platform::ProcessOptions> started;
  bool processAlive = false;
  int waits = 0;

  std::string SystemDirectory() override { return "C:\\WINNT\\system32"; }
  Error Create(const platform::ProcessOptions& options, std::unique_ptr<platform::IProcess>* out) override {
    started.push_back(options);
    if (result != Error::kSuccess) return result;
    *out = std::make_unique<FakeProcess>(&processAlive, &waits);
    return Error::kSuccess;
  }
};

struct Fixture {
  FakeEnvironment environment;
  FakeProcesses processes;
  testsupport::ScriptedUserInterface ui;
  int Run() { return CLauncher(environment, processes, ui).Run(); }
};

const std::string kSetup = "C:\\WINNT\\system32\\setup.exe";

}  // namespace

TEST(InstallerLauncherTest, BuildsTheSetupCommandFromSystemRootAndItsOwnFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> systemRoot;
    std::string modulePath;
    std::string applicationName;
    std::string commandLine;
    std::string workingDirectory;
  };
  const std::string longDir(251, 'd');  // "Z:\" + 251 + "\": the last separator is character 255
  const Case cases[] = {
      {"quoted SystemRoot", "\"C:\\WINNT\"", "D:\\DISK1\\KINSTALL.EXE", kSetup,
       "setup.exe /i \"D:\\DISK1\\setup.inf\"", "D:\\DISK1"},
      {"drive root keeps its backslash", "C:\\WINNT", "A:\\KINSTALL.EXE", kSetup,
       "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
      {"text after the closing quote is dropped", "\"C:\\WINNT\"x y", "A:\\KINSTALL.EXE", kSetup,
       "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
      {"quote never closed", "\"C:\\WINNT", "A:\\KINSTALL.EXE", kSetup, "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
      {"no SystemRoot", std::nullopt, "A:\\KINSTALL.EXE", "\\system32\\setup.exe",
       "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
      {"colon ends the folder", "C:\\WINNT", "A:KINSTALL.EXE", kSetup, "setup.exe /i \"A:setup.inf\"", "A:"},
      {"no folder at all", "C:\\WINNT", "KINSTALL.EXE", kSetup, "setup.exe /i \"setup.inf\"", ""},
      {"the machine's Linux folders", "C:\\WINNT", "Z:\\usr\\local\\bin\\kelvoran-installer", kSetup,
       "setup.exe /i \"Z:\\usr\\local\\bin\\setup.inf\"", "Z:\\usr\\local\\bin"},
      {"separator at the last scanned character", "C:\\WINNT", "Z:\\" + longDir + "\\i.exe", kSetup,
       "setup.exe /i \"Z:\\" + longDir + "\\setup.inf\"", "Z:\\" + longDir},
      {"separator one past the scan", "C:\\WINNT", "Z:\\" + longDir + "d\\i.exe", kSetup,
       "setup.exe /i \"Z:\\setup.inf\"", "Z:\\"},
      {"module path longer than its buffer", "C:\\WINNT", "Z:\\" + std::string(3000, 'p') + "\\i.exe", kSetup,
       "setup.exe /i \"Z:\\setup.inf\"", "Z:\\"},
      {"SystemRoot longer than is fetched", std::string(300, 'r'), "A:\\I.EXE",
       std::string(255, 'r') + "\\system32\\setup.exe", "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
      {"quoted SystemRoot longer than is fetched", "\"" + std::string(300, 'r') + "\"", "A:\\I.EXE",
       std::string(254, 'r') + "\\system32\\setup.exe", "setup.exe /i \"A:\\setup.inf\"", "A:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.environment.systemRoot = c.systemRoot;
    f.environment.modulePath = c.modulePath;
    EXPECT_EQ(f.Run(), 0);
    ASSERT_EQ(f.processes.started.size(), 1u);
    const auto& o = f.processes.started[0];
    EXPECT_EQ(o.applicationName, c.applicationName);
    EXPECT_EQ(o.commandLine, c.commandLine);
    EXPECT_EQ(o.workingDirectory, c.workingDirectory);
    EXPECT_TRUE(o.newConsole);
    EXPECT_FALSE(o.redirectStdio);
    EXPECT_FALSE(o.detached);
    EXPECT_EQ(f.ui.BoxCount(), 0u);
  }
}

TEST(InstallerLauncherTest, StartsSetupWithoutWaitingForIt) {
  Fixture f;
  EXPECT_EQ(f.Run(), 0);
  ASSERT_EQ(f.processes.started.size(), 1u);
  EXPECT_FALSE(f.processes.processAlive) << "the process handles are closed at once";
  EXPECT_EQ(f.processes.waits, 0);
}

TEST(InstallerLauncherTest, EveryFailureShowsItsBoxAndExitsWithOne) {
  struct Case {
    const char* name;
    bool nt;
    Error createResult;
    size_t started;
    const char* message;
  };
  const Case cases[] = {
      {"not Windows NT", false, Error::kSuccess, 0,
       "The specified program must be started in WindowsNT.\nThis application will now terminate."},
      {"file not found", true, Error::kFileNotFound, 1, "Error: program or batch file not found"},
      {"path not found", true, Error::kPathNotFound, 1, "Error: bad path"},
      {"bad starting directory", true, Error::kDirectory, 1, "Error: bad starting directory"},
      {"access denied", true, Error::kAccessDenied, 1, "Error: CreateProcess Error"},
      {"general failure", true, Error::kGenFailure, 1, "Error: CreateProcess Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.environment.version = c.nt ? 0x05650004u : 0xC3B60004u;
    f.processes.result = c.createResult;
    EXPECT_EQ(f.Run(), 1);
    EXPECT_EQ(f.processes.started.size(), c.started);
    auto boxes = f.ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "SETUP");
    EXPECT_EQ(boxes[0].style, platform::kMbIconStop | platform::kMbSetForeground);
    EXPECT_EQ(boxes[0].style, 0x10010u);  // MB_ICONERROR | MB_SETFOREGROUND
  }
}

TEST(InstallerLauncherTest, AFolderNameWithAQuoteStartsNothing) {
  // Possible on the Linux side only; it would end the quoted script path early and
  // hand setup arguments taken from the folder's name.
  Fixture f;
  f.environment.modulePath = "Z:\\tmp\\x\" /i \"Z:\\other\\kelvoran-installer";
  EXPECT_EQ(f.Run(), 1);
  EXPECT_TRUE(f.processes.started.empty());
  ASSERT_EQ(f.ui.BoxCount(), 1u);
  EXPECT_EQ(f.ui.Boxes()[0].text, "Error: bad path");
}
