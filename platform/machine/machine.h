#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// One machine folder with all the services the program asks of its host. The front end
// fills in the user-interface slots of host() itself.
class Machine {
 public:
  // flagValue is --machine DIR (may be empty). The default machine is created on first
  // use; a folder named by --machine or KELVORAN_MACHINE must already hold a machine.
  // Which drives' media and devices are checked at the open: every drive (a program that
  // shows them all), or each only when CheckDrive is asked before the drive is used, so that
  // a command on one drive of many costs what it costs on a one-drive machine.
  enum class DriveChecks { kEvery, kWhenUsed };
  static std::unique_ptr<Machine> Open(std::string_view flagValue, std::string* error,
                                       DriveChecks checks = DriveChecks::kEvery);
  // Opens dir, which must hold a machine.
  static std::unique_ptr<Machine> OpenExisting(const std::string& dir, std::string* error,
                                               DriveChecks checks = DriveChecks::kEvery);
  // A machine in memory only, written nowhere: one drive holding the image file read-only
  // as a medium of sectors x bytesPerSector, the driver installed, no letters.
  static std::unique_ptr<Machine> ForImage(const std::string& image, uint32_t bytesPerSector, uint32_t sectors,
                                           std::string* error);
  ~Machine();

  const MachinePaths& paths() const { return paths_; }
  platform::Host& host() { return host_; }
  // False, with the damage described as the open describes it, when drive n's medium or
  // device refuses the machine. Always true for a machine in memory.
  bool CheckDrive(int n, std::string* error) const;

 private:
  Machine() = default;
  MachinePaths paths_;
  platform::Host host_;
  std::unique_ptr<platform::IDosDevices> dos_;
  std::unique_ptr<platform::IDeviceFiles> devices_;
  std::unique_ptr<platform::IRegistry> registry_;
  std::unique_ptr<platform::IVolumes> volumes_;
  std::unique_ptr<platform::IContents> contents_;
  std::unique_ptr<platform::IProcesses> processes_;
  std::unique_ptr<platform::IEnvironment> environment_;
  std::unique_ptr<platform::ISync> sync_;
  std::unique_ptr<platform::ISharedInstance> instance_;
};

bool MachineExists(const std::string& dir);

}  // namespace machine
