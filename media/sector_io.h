#pragma once
// The sector access the writers need, so that they can run over a device, a byte buffer or
// a recorder in tests. Every operation returns 1 on success and 0 on failure.
#include <cstdint>

#include "platform/errors.h"

class ISectorIo {
 public:
  virtual ~ISectorIo() = default;
  virtual int ReadSectors(void* buffer, uint32_t sector, uint32_t count) = 0;
  virtual int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) = 0;
  virtual int VerifySectors(uint32_t sector, uint32_t count) = 0;
  // The drive's stop event is set.
  virtual bool IsStopRequested() = 0;
  // Why the last operation failed, as the host said: a copy tells a bad sector (kCrc) from a
  // medium that left (kNotReady) or was exchanged (kMediaChanged).
  virtual platform::Error LastError() { return platform::Error::kGenFailure; }
  // Whether the medium the operations began on is still in the drive, asked of the drive
  // (check-verify); kCrc still means it is there.
  virtual platform::Error CheckMedium() { return platform::Error::kSuccess; }
};
