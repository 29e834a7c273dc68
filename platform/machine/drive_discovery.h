#pragma once
// Attaching real block devices to new drives of a machine: the checks that keep a mistyped
// path away from a system disk, and the start-up discovery of the system's MO drives.
#include <string>
#include <vector>

#include "platform/machine/drive_store.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// The device at given as it is to be kept (a relative path made absolute), or empty with
// error when it is no whole block device, or, unless forced, one that must not be attached.
std::string CheckAttachableDevice(const std::string& given, bool force, std::string* error);
// The drive other than except that is attached to the device at path (by the file it
// names), or -1.
int DriveAttachedTo(const MachineState& s, const std::string& path, int except = -1);
// Empty, or why path cannot go to a drive other than except: a drive has it already.
std::string AttachedElsewhere(const MachineState& s, const std::string& path, int except);
// A new drive on the checked device path: its number, or -1 with error.
int AddAttachedDrive(const MachinePaths& paths, const std::string& path, std::string* error);

struct DiscoveryOutcome {
  std::vector<int> added;            // new drives, in the order found
  std::vector<std::string> refused;  // one line for each device that was not attached
};
// Every MO drive of the system (SCSI type 7) that no drive of the machine is attached to
// yet becomes a new drive, with every refusal of CheckAttachableDevice in force.
DiscoveryOutcome AttachDiscoveredDrives(const MachinePaths& paths, const std::string& sysRoot = "/sys",
                                        const std::string& devRoot = "/dev");
// The machine's setting discover_at_start: 1 unless it says 0.
bool DiscoverAtStart(const MachinePaths& paths);

}  // namespace machine
