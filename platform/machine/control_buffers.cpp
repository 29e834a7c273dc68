#include "platform/machine/control_buffers.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace machine {

using platform::Error;

Error PutGeometry(uint64_t sectors, uint32_t sectorsPerTrack, uint32_t tracksPerCylinder, uint32_t bytesPerSector,
                  void* out, uint32_t outSize, uint32_t* returned) {
  if (outSize < sizeof(platform::DiskGeometry) || !out) return Error::kInsufficientBuffer;
  platform::DiskGeometry g{};
  g.cylinders = static_cast<int64_t>(sectors / (static_cast<uint64_t>(sectorsPerTrack) * tracksPerCylinder));
  g.mediaType = platform::kMediaTypeRemovable;
  g.tracksPerCylinder = tracksPerCylinder;
  g.sectorsPerTrack = sectorsPerTrack;
  g.bytesPerSector = bytesPerSector;
  std::memcpy(out, &g, sizeof g);
  *returned = sizeof g;
  return Error::kSuccess;
}

Error PutCapacity(uint64_t sectors, uint32_t bytesPerSector, bool formatted, void* out, uint32_t outSize,
                  uint32_t* returned) {
  if (outSize < sizeof(platform::MoCapacity) || !out) return Error::kInsufficientBuffer;
  if (!formatted) return Error::kCrc;
  platform::MoCapacity c{static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)), bytesPerSector};
  std::memcpy(out, &c, sizeof c);
  *returned = sizeof c;
  return Error::kSuccess;
}

Error PutScsiAddress(const std::optional<ScsiAddressValue>& address, void* out, uint32_t outSize, uint32_t* returned) {
  if (outSize < sizeof(platform::ScsiAddress) || !out) return Error::kInsufficientBuffer;
  if (!address) return Error::kInvalidFunction;
  platform::ScsiAddress a{sizeof(platform::ScsiAddress), address->port, address->path, address->target, address->lun};
  std::memcpy(out, &a, sizeof a);
  *returned = sizeof a;
  return Error::kSuccess;
}

Error VerifyRange(const void* in, uint32_t inSize, uint32_t bytesPerSector, const PartitionRegion& region,
                  uint32_t* first, uint64_t* count) {
  if (inSize < sizeof(platform::VerifyInformation) || !in) return Error::kInvalidParameter;
  platform::VerifyInformation v;
  std::memcpy(&v, in, sizeof v);
  if (v.startingOffset < 0) return Error::kInvalidParameter;
  return RegionTransfer(static_cast<uint64_t>(v.startingOffset), v.length, bytesPerSector, region, first, count);
}

}  // namespace machine
