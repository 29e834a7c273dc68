#include "platform/machine/machine.h"

#include <cstdlib>

#include "platform/machine/factories.h"
#include "platform/machine/machine_check.h"
#include "platform/machine/text_file.h"

namespace machine {

bool MachineExists(const std::string& dir) { return FileExists(MachinePaths{dir}.Config()); }

std::unique_ptr<Machine> Machine::Open(std::string_view flagValue, std::string* error, DriveChecks checks) {
  std::string dir = ResolveMachineDir(flagValue);
  const char* env = std::getenv("KELVORAN_MACHINE");
  bool isDefault = flagValue.empty() && !(env && *env);
  if (isDefault && !MachineExists(dir)) {
    std::string why;
    if (!MakeDirs(dir) || !InitMachine(MachinePaths{dir}, InitOptions{}, &why)) {
      if (error) *error = "cannot create the default machine at " + dir + ": " + why;
      return nullptr;
    }
  }
  return OpenExisting(dir, error, checks);
}

std::unique_ptr<Machine> Machine::OpenExisting(const std::string& dir, std::string* error, DriveChecks checks) {
  if (!MachineExists(dir)) {
    if (error) *error = "no machine at " + dir + " (create one with: kelvoran-machine --machine " + dir + " init)";
    return nullptr;
  }
  // Refused whole, before anything runs on it: a damaged file would otherwise show up later
  // as offline drives, volumes "in use" or a user who is "no administrator".
  MachinePaths paths{dir};
  if (std::vector<MachineProblem> problems =
          RefusingProblems(checks == DriveChecks::kEvery ? CheckMachine(paths) : CheckMachineFiles(paths));
      !problems.empty()) {
    if (error) *error = DescribeDamage(paths, problems);
    return nullptr;
  }
  std::unique_ptr<Machine> m(new Machine);
  m->paths_ = MachinePaths{dir};
  m->dos_ = MakeDosDevices(m->paths_);
  m->devices_ = MakeDeviceFiles(m->paths_, *m->dos_);
  m->registry_ = MakeRegistry(m->paths_);
  m->environment_ = MakeEnvironment(m->paths_);
  m->volumes_ = MakeVolumes(*m->devices_, *m->dos_, m->environment_.get());
  m->contents_ = MakeContents();
  m->processes_ = MakeProcesses(m->paths_);
  m->sync_ = MakeSync();
  m->instance_ = MakeSharedInstance(m->paths_);
  platform::Host& h = m->host_;
  h.deviceFiles = m->devices_.get();
  h.dosDevices = m->dos_.get();
  h.registry = m->registry_.get();
  h.volumes = m->volumes_.get();
  h.contents = m->contents_.get();
  h.processes = m->processes_.get();
  h.environment = m->environment_.get();
  h.sync = m->sync_.get();
  h.instance = m->instance_.get();
  return m;
}

bool Machine::CheckDrive(int n, std::string* error) const {
  if (paths_.root.empty()) return true;
  std::vector<MachineProblem> problems = RefusingProblems(machine::CheckDrive(paths_, n));
  if (problems.empty()) return true;
  if (error) *error = DescribeDamage(paths_, problems);
  return false;
}

Machine::~Machine() = default;

}  // namespace machine
