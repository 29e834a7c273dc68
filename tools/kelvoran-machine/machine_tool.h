#pragma once
// The commands of kelvoran-machine over one machine folder.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/machine_check.h"
#include "platform/machine/machine_paths.h"

namespace tool {

extern const char kUsageText[];

// A command that cannot run: code 2 for bad arguments, 1 for a refused operation.
struct Failure {
  int code;
  std::string message;
  bool showUsage = false;  // the usage follows the message
};

// The words of one command after its name: positional words, options with a value, flags.
class Args {
 public:
  Args(std::vector<std::string> words, const std::set<std::string>& valued, const std::set<std::string>& flags);
  bool Has(const std::string& name) const { return flags.count(name) || options.count(name); }
  std::string Option(const std::string& name) const;
  // Exactly count positional words, else a usage failure.
  void Expect(size_t count, const char* usage) const;

  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

class MachineTool {
 public:
  // isDefault: the folder is the default machine, which is created when first needed.
  MachineTool(const std::string& root, bool isDefault);
  int Run(const std::string& command, const std::vector<std::string>& words);

 private:
  int Init(const Args& a);
  int AddDrive(const Args& a);
  int RemoveDrive(const Args& a);
  int Insert(const Args& a);
  int Eject(const Args& a);
  int Set(const Args& a);
  int Letters(const Args& a);
  int BootCommand(const Args& a);
  int Hold(const Args& a);
  int Fault(const Args& a);
  int Config(const Args& a);
  int Show(const Args& a);
  int Check(const Args& a);
  int Attach(const Args& a);
  int Detach(const Args& a);
  int Discover(const Args& a);

  // The device path to record for an attach, after the safety checks; throws a refusal.
  std::string CheckDevice(const std::string& path, bool force);
  static void RefuseAttachedTwice(const machine::MachineState& s, const std::string& path, int except);
  // A new drive attached to path; its number.
  int AddDriveFor(const std::string& path);
  void DefineWholeMedium(int n);

  // An existing machine (the default one is made when missing); a damaged one is refused
  // with what is wrong, but for damage to the file mendedHere ("": any damage).
  void NeedMachine(const char* mendedHere = nullptr);
  // As NeedMachine, but damage to the medium or device of drive n is borne: the command is its repair.
  void NeedMachineMending(int n);
  void RefuseDamage(std::vector<machine::MachineProblem> problems);
  // The machine's drives and media decide where every later edit writes: only an
  // administrator of the machine changes them, as only one changes its settings.
  void NeedAdministrator(const char* what);
  int DriveArg(const std::string& text);
  void Update(const machine::DriveStore::Change& change);
  platform::IDosDevices& Dos();

  machine::MachinePaths paths_;
  bool isDefault_;
  std::unique_ptr<platform::IDosDevices> dos_;
};

}  // namespace tool
