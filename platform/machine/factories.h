#pragma once
// How the machine's services are made. Each comes from its own file of platform/machine;
// machine.cpp puts them together into one platform::Host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// Registry, DOS device table, events, shared instance storage, boot.
std::unique_ptr<platform::IRegistry> MakeRegistry(const MachinePaths& paths);
std::unique_ptr<platform::IDosDevices> MakeDosDevices(const MachinePaths& paths);
std::unique_ptr<platform::ISync> MakeSync();
std::unique_ptr<platform::ISharedInstance> MakeSharedInstance(const MachinePaths& paths);
// Creates the MO class driver's service key ("SYSTEM\CurrentControlSet\Services\Pelordrv").
bool InstallDriverKey(const MachinePaths& paths, std::string* error);
// Rebuilds the DOS device table as the driver does when the system starts (C:, D:,
// "PhysicalMo%d" for drives 0 .. driveCount-1, and each drive's stored letters).
bool Boot(const MachinePaths& paths, int driveCount, std::string* error);

// Drives, media, device files and their controls.
std::unique_ptr<platform::IDeviceFiles> MakeDeviceFiles(const MachinePaths& paths, platform::IDosDevices& dos);
int DriveCount(const MachinePaths& paths);
struct InitOptions {
  bool empty = false;        // no drives
  bool withDriver = true;    // install the driver's service key
};
// Creates a machine folder: the default contents (three drives, letters given at boot)
// unless options say otherwise. Fails when dir already holds a machine.
bool InitMachine(const MachinePaths& paths, const InitOptions& options, std::string* error);

// The driver's own reader of the partitions on a medium: index 0 is the whole medium,
// index j partition j as the driver numbers it; a numbered partition that does not lie on
// the medium has 0 sectors and cannot be opened. read(sector, buffer) reads one sector.
struct PartitionRegion {
  uint32_t start = 0;
  uint32_t sectors = 0;
};
// A transfer of whole sectors inside region: first is its absolute first sector. Misaligned:
// kInvalidParameter; crossing the region's end: kSectorNotFound.
platform::Error RegionTransfer(uint64_t offset, uint64_t bytes, uint32_t bytesPerSector, const PartitionRegion& region,
                               uint32_t* first, uint64_t* count);
using SectorReader = std::function<bool(uint32_t sector, uint8_t* buffer)>;
std::vector<PartitionRegion> FindPartitions(const SectorReader& read, uint32_t bytesPerSector,
                                            uint32_t totalSectors);

// What other systems left on a medium, behind the driver's own handles.
std::unique_ptr<platform::IContents> MakeContents();

// Volume services over the machine's own device files.
std::unique_ptr<platform::IVolumes> MakeVolumes(platform::IDeviceFiles& devices, platform::IDosDevices& dos,
                                                platform::IEnvironment* environment = nullptr);

// Processes and environment.
std::unique_ptr<platform::IProcesses> MakeProcesses(const MachinePaths& paths);
std::unique_ptr<platform::IEnvironment> MakeEnvironment(const MachinePaths& paths);

}  // namespace machine
