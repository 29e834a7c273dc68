#include "support/volume_fuzz_input.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "platform/machine/fat_volume.h"
#include "platform/machine/ntfs_region_device.h"
#include "platform/machine/volume_region.h"
#include "support/scan_fuzz_input.h"
#include "support/temp_dir.h"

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
    return Insert(data[3], data[4]);
  }
  // The template (bytes of a volume at bps) damaged by the input's records.
  bool OpenDamaged(const std::vector<uint8_t>& image, uint32_t bps, const uint8_t* data, size_t size) {
    auto sparse = std::make_shared<SparseImage>();
    sparse->Put(0, image.data(), image.size());
    for (size_t at = 3; at + 4 <= size;) {
      const uint64_t offset = (data[at] | (data[at + 1] << 8) | (uint64_t{data[at + 2]} << 16)) % image.size();
      size_t length = data[at + 3];
      at += 4;
      length = std::min({length, size - at, static_cast<size_t>(image.size() - offset)});
      sparse->Put(offset, data + at, length);
      at += length;
    }
    medium.image = sparse;
    medium.medium.store = sparse;
    medium.medium.bytesPerSector = bps;
    medium.medium.sectors = static_cast<uint32_t>(image.size() / bps);
    return Insert(data[1], data[2]);
  }
  bool Insert(uint8_t labelChoice, uint8_t flags) {
    static const char* const kLabels[] = {"", "NEWLABEL", "mo disk", "TWELVE CHARS"};
    label = kLabels[labelChoice % 4];
    write = flags & 1;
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

namespace {

// The label read and, when asked, written and read back through a fresh mount.
std::string NtfsLabelDifference(Volume& v, bool* relabelled = nullptr) {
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
  if (relabelled) *relabelled = true;
  return {};
}

}  // namespace

std::string NtfsVolumeFuzzDifference(const uint8_t* data, size_t size) {
  Volume v;
  if (!v.Open(data, size)) return {};
  return NtfsLabelDifference(v);
}

const std::vector<uint8_t>& NtfsTemplate(uint32_t bytesPerSector) {
  static std::map<uint32_t, std::vector<uint8_t>> made;
  std::vector<uint8_t>& image = made[bytesPerSector];
  if (!image.empty()) return image;
  TempDir dir;
  const std::string file = dir / "ntfs.img";
  if (RunCommand("truncate -s 2M " + file + " && mkntfs -F -Q -q -s " + std::to_string(bytesPerSector) +
                 " -L TEMPLATE " + file + " >/dev/null 2>&1") != 0)
    return image;
  std::ifstream in(file, std::ios::binary);
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return image;
}

std::string NtfsTemplateFuzzDifference(const uint8_t* data, size_t size, bool* relabelled) {
  if (relabelled) *relabelled = false;
  if (size < 3) return {};
  const uint32_t bps = (data[0] & 1) ? 2048 : 512;
  const std::vector<uint8_t>& image = NtfsTemplate(bps);
  if (image.empty()) return "mkntfs made no template volume";
  Volume v;
  if (!v.OpenDamaged(image, bps, data, size)) return {};
  return NtfsLabelDifference(v, relabelled);
}

}  // namespace testsupport
