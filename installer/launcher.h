#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/ui_services.h"

namespace installer {

constexpr char kCaption[] = "SETUP";
// MB_ICONERROR is the stop icon.
constexpr uint32_t kBoxStyle = platform::kMbIconStop | platform::kMbSetForeground;

constexpr char kNotNtMessage[] =
    "The specified program must be started in WindowsNT.\nThis application will now terminate.";
constexpr char kFileNotFoundMessage[] = "Error: program or batch file not found";
constexpr char kPathNotFoundMessage[] = "Error: bad path";
constexpr char kBadDirectoryMessage[] = "Error: bad starting directory";
constexpr char kCreateProcessMessage[] = "Error: CreateProcess Error";

// Starts the system's setup program on the setup.inf beside the installer, and by default
// does not wait for it. Paths keep the sizes of their buffers: what does not fit is cut.
class CLauncher {
 public:
  static constexpr size_t kSystemRootSize = 1024;
  static constexpr size_t kSystemRootFetch = 255;  // characters of SystemRoot read
  static constexpr size_t kQuoteScan = 256;        // characters searched for the closing quote
  static constexpr size_t kCommandLineSize = 1024;
  static constexpr size_t kModulePathSize = 1024;
  static constexpr size_t kModuleScan = 255;  // characters searched for the last separator
  static constexpr size_t kWorkingDirectorySize = 260;

  CLauncher(platform::IEnvironment& environment, platform::IProcesses& processes, platform::IUserInterface& ui)
      : environment_(environment), processes_(processes), ui_(ui) {}

  // The exit code: 0 when setup was started, 1 on every failure (after its message box);
  // with WaitForSetup, setup's own exit code once it has ended.
  int Run();
  // A script or a terminal that runs the installer learns whether setup did its work, not
  // only that it began.
  void WaitForSetup() { waitForSetup_ = true; }

 private:
  bool waitForSetup_ = false;
  int Fail(const char* message);

  platform::IEnvironment& environment_;
  platform::IProcesses& processes_;
  platform::IUserInterface& ui_;
  char systemRoot_[kSystemRootSize];
  char commandLine_[kCommandLineSize];
  char modulePath_[kModulePathSize];
  char workingDirectory_[kWorkingDirectorySize];
};

}  // namespace installer
