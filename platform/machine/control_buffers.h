#pragma once
// The output and input buffers of the device controls, filled and checked the same way for
// simulated and attached drives.
#include <cstdint>
#include <optional>

#include "platform/device_files.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"

namespace machine {

platform::Error PutGeometry(uint64_t sectors, uint32_t sectorsPerTrack, uint32_t tracksPerCylinder,
                            uint32_t bytesPerSector, void* out, uint32_t outSize, uint32_t* returned);
// Fails with the data error on a medium without a physical format.
platform::Error PutCapacity(uint64_t sectors, uint32_t bytesPerSector, bool formatted, void* out, uint32_t outSize,
                            uint32_t* returned);
// A drive without an address: kInvalidFunction.
platform::Error PutScsiAddress(const std::optional<ScsiAddressValue>& address, void* out, uint32_t outSize,
                               uint32_t* returned);
// The sectors a verify control names, inside region.
platform::Error VerifyRange(const void* in, uint32_t inSize, uint32_t bytesPerSector, const PartitionRegion& region,
                            uint32_t* first, uint64_t* count);

}  // namespace machine
