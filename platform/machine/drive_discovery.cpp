/*
 * Turns a device path, given by a caller or found by a scan, into a new drive of the machine. A
 * path first passes the checks on what it names, then is appended to the stored state under the
 * store's lock, and last gets its DOS device name. Discovery runs that same path for each device
 * found and collects the outcomes instead of stopping at the first refusal. AddAttachedDrive does
 * not repeat the device checks, so CheckAttachableDevice has to come before it.
 */
#include "platform/machine/drive_discovery.h"

#include <limits.h>
#include <stdlib.h>

#include "platform/machine/block_device.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"

namespace machine {

namespace {

// When realpath fails, as for a node that is gone, the path comes back as given, so such devices
// still compare by spelling.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

std::string CheckAttachableDevice(const std::string& given, bool force, std::string* error) {
  for (char c : given) {
    if (static_cast<unsigned char>(c) < 0x20) {
      *error = "bad device path";
      return {};
    }
  }
  // A relative path is kept as the absolute path it names now.
  const std::string path = given.empty() || given[0] == '/' ? given : Canonical(given);
  BlockDeviceInfo info;
  if (!InspectBlockDevice(path, &info, error)) return {};
  if (info.partition) {
    *error = path + ": a partition (/dev/" + info.name + "); attach the whole device";
    return {};
  }
  // A drive without a disc has no size either, but a loop device without a file is no drive at all.
  if (info.name.rfind("loop", 0) == 0 && info.sectors == 0) {
    *error = path + ": a loop device with no file bound to it (losetup one first)";
    return {};
  }
  // A drive this user could not open would only fail at every use.
  if (std::string advice = PermissionAdvice(path); !advice.empty()) {
    *error = advice;
    return {};
  }
  // force lifts only AttachRefusal; the partition, empty loop device and permission checks above
  // hold either way.
  if (!force) {
    const std::string why = AttachRefusal(path, info);
    if (!why.empty()) {
      *error = why + " (use --force to attach it anyway)";
      return {};
    }
  }
  return path;
}

// Both sides are resolved through links, so a drive stored under a link matches the node it points
// to.
int DriveAttachedTo(const MachineState& s, const std::string& path, int except) {
  for (size_t k = 0; k < s.drives.size(); ++k)
    if (static_cast<int>(k) != except && !s.drives[k].device.empty() &&
        Canonical(s.drives[k].device) == Canonical(path))
      return static_cast<int>(k);
  return -1;
}

std::string AttachedElsewhere(const MachineState& s, const std::string& path, int except) {
  const int k = DriveAttachedTo(s, path, except);
  return k < 0 ? std::string() : path + " is attached to MO " + std::to_string(k) + " already";
}

int AddAttachedDrive(const MachinePaths& paths, const std::string& path, std::string* error) {
  int n = -1;
  const std::string identity = BlockDeviceIdentity(path);
  DriveStore store(paths);
  const bool ok = store.Update(
      [&](MachineState& s, std::string* why) {
        if (s.drives.size() >= kMaxDrives) {
          *why = "the machine has " + std::to_string(kMaxDrives) + " drives already";
          return false;
        }
        // Asked here, under the store's lock, because another process may have attached the same
        // device since the caller looked.
        if (std::string other = AttachedElsewhere(s, path, -1); !other.empty()) {
          *why = other;
          return false;
        }
        // The number is the index the drive gets by push_back, so with two drives present the new
        // one is 2.
        n = static_cast<int>(s.drives.size());
        Drive d;
        d.device = path;
        d.deviceId = identity;
        d.insertion = s.nextInsertion++;
        s.drives.push_back(d);
        return true;
      },
      error);
  if (!ok) return -1;
  // The driver makes the whole medium's name when it finds the drive.
  if (std::unique_ptr<platform::IDosDevices> dos = MakeDosDevices(paths)) {
    const std::string name = "PhysicalMo" + std::to_string(n);
    std::string target;
    // An existing definition is kept; otherwise drive 2 gets PhysicalMo2 pointing to
    // \Device\MoDisk2\Partition0.
    if (!platform::Ok(dos->Query(name, &target))) dos->Define(name, "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0");
  }
  return n;
}

DiscoveryOutcome AttachDiscoveredDrives(const MachinePaths& paths, const std::string& sysRoot,
                                        const std::string& devRoot) {
  DiscoveryOutcome outcome;
  MachineState s;
  std::string error;
  if (!DriveStore(paths).Load(&s, &error)) {
    outcome.refused.push_back(error);
    return outcome;
  }
  for (const DiscoveredDrive& found : DiscoverMoDrives(sysRoot, devRoot)) {
    // s is read once before the loop and does not show drives added during it; a device found
    // twice is caught by AddAttachedDrive and lands in refused.
    if (DriveAttachedTo(s, found.device) >= 0) continue;  // attached before
    std::string why;
    const std::string path = CheckAttachableDevice(found.device, false, &why);
    const int n = path.empty() ? -1 : AddAttachedDrive(paths, path, &why);
    if (n < 0)
      outcome.refused.push_back(why);
    else
      outcome.added.push_back(n);
  }
  return outcome;
}

bool DiscoverAtStart(const MachinePaths& paths) {
  KeyValues config;
  // An unreadable configuration leaves discovery on, and so does any value other than exactly "0".
  if (!ReadMachineConfig(paths, &config)) return true;
  return config.Get("discover_at_start", "1") != "0";
}

}  // namespace machine
