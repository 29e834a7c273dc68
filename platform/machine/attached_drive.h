#pragma once
// Device files of a drive attached to a Linux block device: the same names, shares, locks
// and controls as a simulated drive, over the device itself.
#include <memory>

#include "platform/device_files.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/machine_device_files.h"

namespace machine {

// Drive n (attached to d.device), partition j (0: the whole medium). An open that writes or
// shares nothing also holds the device with O_EXCL, so that the system cannot mount it
// meanwhile; a device the system or another program holds so fails with kSharingViolation.
platform::Error OpenAttachedDrive(const std::shared_ptr<DriveStore>& store, const std::shared_ptr<DriveIoCounters>& io, int n, int j, uint32_t access,
                                  uint32_t share, uint64_t generation, const Drive& d,
                                  std::unique_ptr<platform::IDeviceHandle>* out);

}  // namespace machine
