#include "platform/machine/volume_services.h"

#include <memory>
#include <vector>

#include "platform/machine/factories.h"
#include "platform/machine/fat_volume.h"
#include "platform/machine/ntfs_region_device.h"
#include "platform/machine/volume_region.h"
#include "platform/label_text.h"

namespace machine {

using platform::Error;
using platform::Ok;

namespace {

enum class Kind { kNtfs, kFat, kUnknown };

Error Identify(VolumeRegion& region, Kind* kind) {
  std::vector<uint8_t> boot(512);
  Error e = region.Read(0, boot.data(), boot.size());
  if (!Ok(e)) return e;
  *kind = NtfsRegionDevice::IsNtfsBootSector(boot.data(), boot.size()) ? Kind::kNtfs : Kind::kFat;
  return Error::kSuccess;
}

}  // namespace

Error VolumeServices::DeviceName(std::string_view root, std::string* name) {
  if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return Error::kInvalidParameter;
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return Error::kInvalidParameter;
  const std::string dosName = std::string(1, letter) + ":";
  std::string target;
  if (!Ok(dos_.Query(dosName, &target))) return Error::kPathNotFound;
  *name = "\\\\.\\" + dosName;
  return Error::kSuccess;
}

Error VolumeServices::GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) {
  std::string name;
  Error e = DeviceName(root, &name);
  if (!Ok(e)) return e;
  std::unique_ptr<platform::IDeviceHandle> handle;
  e = devices_.Open(name, platform::kGenericRead, platform::kShareRead | platform::kShareWrite, &handle);
  if (!Ok(e)) return e;
  VolumeRegion region(*handle);
  e = region.Init();
  if (!Ok(e)) return e;
  Kind kind = Kind::kUnknown;
  e = Identify(region, &kind);
  if (!Ok(e)) return e;

  std::string readLabel;
  std::string readName;
  if (kind == Kind::kNtfs) {
    NtfsRegionDevice ntfs(region);
    e = ntfs.Mount(false);
    if (!Ok(e)) return e;
    e = ntfs.ReadLabel(&readLabel);
    ntfs.Unmount();  // nothing was written; the label is what counts
    if (!Ok(e)) return e;
    readName = "NTFS";
  } else {
    FatVolume fat(region);
    e = fat.Open();
    if (!Ok(e)) return e;
    e = fat.ReadLabel(&readLabel);
    if (!Ok(e)) return e;
    readLabel = platform::OemToUtf8(readLabel, environment_ ? environment_->OemCodePage() : platform::kDefaultOemCodePage);
    readName = fat.FileSystemName();
  }
  if (label) *label = readLabel;
  if (fileSystem) *fileSystem = readName;
  return Error::kSuccess;
}

Error VolumeServices::SetVolumeLabel(std::string_view root, std::string_view label) {
  std::string name;
  Error e = DeviceName(root, &name);
  if (!Ok(e)) return e;
  std::unique_ptr<platform::IDeviceHandle> handle;
  e = devices_.Open(name, platform::kGenericRead | platform::kGenericWrite,
                    platform::kShareRead | platform::kShareWrite, &handle);
  if (!Ok(e)) return e;
  VolumeRegion region(*handle);
  e = region.Init();
  if (!Ok(e)) return e;
  Kind kind = Kind::kUnknown;
  e = Identify(region, &kind);
  if (!Ok(e)) return e;

  if (kind == Kind::kNtfs) {
    // Refused before mounting: a writable mount already writes to the volume.
    std::u16string units;
    if (!NtfsRegionDevice::EncodeLabel(label, &units)) return Error::kInvalidParameter;
    NtfsRegionDevice ntfs(region);
    e = ntfs.Mount(true);
    if (!Ok(e)) return e;
    e = ntfs.WriteLabel(label);
    Error closed = ntfs.Unmount();
    return Ok(e) ? closed : e;
  }
  FatVolume fat(region);
  e = fat.Open();
  if (!Ok(e)) return e;
  return fat.WriteLabel(label);
}

std::unique_ptr<platform::IVolumes> MakeVolumes(platform::IDeviceFiles& devices, platform::IDosDevices& dos,
                                                platform::IEnvironment* environment) {
  return std::make_unique<VolumeServices>(devices, dos, environment);
}

}  // namespace machine
