#pragma once
// The MO class driver of the machine: device files on "\\.\PhysicalMo%d" and "\\.\%c:",
// resolved through the DOS device table, over the images of the machine's media.
//
// A name's target "\Device\MoDisk<n>\Partition<j>" names drive n, partition j (0 is the
// whole medium). A name without a target: kFileNotFound. A target that is not an MO
// partition (the system disk, the CD-ROM drive): kAccessDenied, since the device exists
// but this driver gives no access to it.
#include <memory>
#include <string_view>

#include "platform/device_files.h"
#include "platform/dos_devices.h"
#include "platform/machine/drive_store.h"

namespace machine {

class MachineDeviceFiles : public platform::IDeviceFiles {
 public:
  MachineDeviceFiles(const MachinePaths& paths, platform::IDosDevices& dos);
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override;

  // Drive and partition of an MO partition's device path; false for any other path.
  static bool ParseTarget(std::string_view target, int* drive, int* partition);

 private:
  std::shared_ptr<DriveStore> store_;
  platform::IDosDevices& dos_;
};

}  // namespace machine
