#pragma once
// The machine's volume services: label and file-system name of a volume by its root ("E:\"),
// read from the volume itself through the machine's device files, and setting its label.
#include <string>
#include <string_view>

#include "platform/device_files.h"
#include "platform/dos_devices.h"
#include "platform/environment.h"
#include "platform/volumes.h"

namespace machine {

class VolumeServices : public platform::IVolumes {
 public:
  // environment: the system's OEM code page, in which FAT labels are kept; may be null (437).
  VolumeServices(platform::IDeviceFiles& devices, platform::IDosDevices& dos,
                 platform::IEnvironment* environment = nullptr)
      : devices_(devices), dos_(dos), environment_(environment) {}

  // FAT12/16 report "FAT", FAT32 "FAT32", NTFS "NTFS"; anything else (HPFS included) fails
  // with kInvalidFunction. Errors of the device open pass through. Labels are UTF-8.
  platform::Error GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) override;
  platform::Error SetVolumeLabel(std::string_view root, std::string_view label) override;

 private:
  // "E:\" (any case) to "\\.\E:"; kInvalidParameter for anything else, kPathNotFound when the
  // letter is not in the DOS device table.
  platform::Error DeviceName(std::string_view root, std::string* name);

  platform::IDeviceFiles& devices_;
  platform::IDosDevices& dos_;
  platform::IEnvironment* environment_;
};

}  // namespace machine
