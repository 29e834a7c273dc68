#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/processes.h"
#include "platform/machine/machine_paths.h"

namespace machine {

constexpr const char* kSystemDirectory = "C:\\WINNT\\system32";

// Child processes of the machine. Programs are named by DOS paths; the well-known
// programs of the system directory run the machine's own executables:
//   C:\WINNT\system32\format.com -> kelvoran-format  (machine.conf program.format.com)
//   C:\WINNT\system32\setup.exe  -> kelvoran-setup   (machine.conf program.setup.exe)
// both found beside the running executable unless machine.conf names another file.
// Command lines are split by the Windows rules and never go through a shell.
class MachineProcesses : public platform::IProcesses {
 public:
  explicit MachineProcesses(MachinePaths paths) : paths_(std::move(paths)) {}
  std::string SystemDirectory() override;
  platform::Error Create(const platform::ProcessOptions& options,
                         std::unique_ptr<platform::IProcess>* out) override;

  // The Linux file that a DOS program path runs, without checking that it exists.
  platform::Error MapProgram(std::string_view dosPath, std::string* linuxPath) const;

 private:
  MachinePaths paths_;
};

}  // namespace machine
