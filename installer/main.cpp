// kelvoran-installer: starts the machine's setup program on the setup.inf that lies beside
// this executable, and does not wait for it. Exit status 0 when setup was started, else 1.
// It reads no arguments of its own; --machine DIR chooses the machine as for every tool.
#include <iostream>
#include <string>

#include "installer/launcher.h"
#include "platform/machine/machine.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::string machineFlag;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--machine") machineFlag = argv[i + 1];
  }
  std::string error;
  auto machine = machine::Machine::Open(machineFlag, &error);
  if (!machine) {
    std::cerr << "kelvoran-installer: " << error << "\n";
    return 1;
  }
  ConsoleUserInterface ui;
  platform::Host& host = machine->host();
  return installer::CLauncher(*host.environment, *host.processes, ui).Run();
}
