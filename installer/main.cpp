// kelvoran-installer: starts the machine's setup program on the setup.inf that lies beside
// this executable, and waits for it: the exit status is setup's, or 1 when it could not start.
// Its only argument is --machine DIR, which chooses the machine as for every tool.
#include <filesystem>
#include <iostream>
#include <string>

#include "installer/launcher.h"
#include "platform/machine/dos_paths.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "program/options.h"

namespace {

// No display here: a box is a line on standard error, and its only button is OK.
class ConsoleUserInterface : public platform::IUserInterface {
 public:
  int MessageBox(platform::WindowId, std::string_view text, std::string_view caption, uint32_t) override {
    std::cerr << caption << ": " << text << std::endl;
    return platform::kIdOk;
  }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void ShowHelp(uint32_t) override {}
  bool SetForegroundWindow(platform::WindowId) override { return false; }
};

// Installed, the launcher lives with the programs and its setup.inf with the program's data;
// it then gives its own path as lying beside that setup.inf, as on an installation medium.
class InstalledLauncherEnvironment : public platform::IEnvironment {
 public:
  explicit InstalledLauncherEnvironment(platform::IEnvironment& machine) : machine_(machine) {}
  uint32_t GetVersion() override { return machine_.GetVersion(); }
  bool GetVariable(std::string_view name, std::string* value) override { return machine_.GetVariable(name, value); }
  std::string ModuleFileName() override {
    const std::string script = machine::ProgramFile("setup.inf", machine::kDataFromBin);
    std::string dos;
    if (script.empty() || !machine::LinuxToDosPath((std::filesystem::path(script).parent_path() / "kelvoran-installer").string(), &dos))
      return machine_.ModuleFileName();
    return dos;
  }

 private:
  platform::IEnvironment& machine_;
};

const char kUsage[] =
    "usage: kelvoran-installer [--machine DIR]\n"
    "       kelvoran-installer --help | --version\n"
    "starts the machine's setup program on the setup.inf of this installation\n";

}  // namespace

int main(int argc, char** argv) {
  std::string machineFlag;
  bool machineGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string why;
    const tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv, &i, &machineFlag, &machineGiven, &why);
    if (t == tooloptions::Take::kBad) return tooloptions::UsageError("kelvoran-installer", why, kUsage);
    if (t == tooloptions::Take::kTaken) continue;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") return tooloptions::PrintVersion("kelvoran-installer");
    if (tooloptions::IsOption(a)) return tooloptions::UnknownOption("kelvoran-installer", a, kUsage);
    return tooloptions::UsageError("kelvoran-installer", "unexpected argument '" + a + "'", kUsage);
  }
  std::string error;
  auto machine = machine::Machine::Open(machineFlag, &error);
  if (!machine) {
    std::cerr << "kelvoran-installer: " << error << "\n";
    return 1;
  }
  ConsoleUserInterface ui;
  platform::Host& host = machine->host();
  InstalledLauncherEnvironment environment(*host.environment);
  installer::CLauncher launcher(environment, *host.processes, ui);
  launcher.WaitForSetup();
  return launcher.Run();
}
