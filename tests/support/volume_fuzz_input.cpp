#include "support/volume_fuzz_input.h"

#include <memory>

#include "platform/machine/fat_volume.h"
#include "platform/machine/ntfs_region_device.h"
#include "platform/machine/volume_region.h"
#include "support/scan_fuzz_input.h"

namespace testsupport {

namespace {

using platform::Error;
using platform::Ok;

struct Volume {
  MemoryHost host;
  ScanFuzzMedium medium;
  std::string label;
  bool write = false;
  std::unique_ptr<platform::IDeviceHandle> handle;
  std::unique_ptr<machine::VolumeRegion> region;

  bool Open(const uint8_t* data, size_t size) {
    if (!DecodeScanFuzzInput(data, size, &medium)) return false;
    static const char* const kLabels[] = {"", "NEWLABEL", "mo disk", "TWELVE CHARS"};
    label = kLabels[data[3] % 4];
    write = data[4] & 1;
    medium.medium.writeProtected = false;
    medium.medium.partitions = {{0, medium.medium.sectors}};
    host.AddDrive(medium.medium);
    host.SetLetter('E', 0, 1);
    return Reopen();
  }
  bool Reopen() {
    region.reset();
    handle.reset();
    if (!Ok(host.Open("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite,
                      platform::kShareRead | platform::kShareWrite, &handle)))
      return false;
    region = std::make_unique<machine::VolumeRegion>(*handle);
    return Ok(region->Init());
  }
};

}  // namespace

std::string FatVolumeFuzzDifference(const uint8_t* data, size_t size) {
  Volume v;
  if (!v.Open(data, size)) return {};
  machine::FatVolume fat(*v.region);
  if (!Ok(fat.Open())) return {};
  std::string label;
  fat.ReadLabel(&label);
  if (!v.write) return {};
  std::string name;
  const bool storable = machine::FatVolume::EncodeLabel(v.label, &name);
  const Error written = fat.WriteLabel(v.label);
  if (!storable) return written == Error::kInvalidParameter ? "" : "a label FAT cannot hold was written";
  if (!Ok(written)) return {};  // a full root directory, or a volume the region cannot hold
  if (!v.Reopen()) return "the volume does not open again";
  machine::FatVolume again(*v.region);
  if (!Ok(again.Open())) return "a relabelled volume is no FAT volume any more";
  std::string read;
  if (!Ok(again.ReadLabel(&read))) return "the new label cannot be read";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (read != name) return "label \"" + name + "\" reads back as \"" + read + "\"";
  return {};
}

std::string NtfsVolumeFuzzDifference(const uint8_t* data, size_t size) {
  Volume v;
  if (!v.Open(data, size)) return {};
  std::string label;
  {
    machine::NtfsRegionDevice ntfs(*v.region);
    if (!Ok(ntfs.Mount(v.write))) return {};
    ntfs.ReadLabel(&label);
    if (!v.write) {
      ntfs.Unmount();
      return {};
    }
    const Error written = ntfs.WriteLabel(v.label);
    const Error closed = ntfs.Unmount();
    if (!Ok(written) || !Ok(closed)) return {};
  }
  if (!v.Reopen()) return "the volume does not open again";
  machine::NtfsRegionDevice again(*v.region);
  if (!Ok(again.Mount(false))) return "a relabelled volume does not mount";
  std::string read;
  const Error e = again.ReadLabel(&read);
  again.Unmount();
  if (!Ok(e)) return "the new label cannot be read";
  if (read != v.label) return "label \"" + v.label + "\" reads back as \"" + read + "\"";
  return {};
}

}  // namespace testsupport
