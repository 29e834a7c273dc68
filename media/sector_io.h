#pragma once
// The sector access the writers need, so that they can run over a device, a byte buffer or
// a recorder in tests. Every operation returns 1 on success and 0 on failure.
#include <cstdint>

class ISectorIo {
 public:
  virtual ~ISectorIo() = default;
  virtual int ReadSectors(void* buffer, uint32_t sector, uint32_t count) = 0;
  virtual int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) = 0;
  virtual int VerifySectors(uint32_t sector, uint32_t count) = 0;
  // The drive's stop event is set.
  virtual bool IsStopRequested() = 0;
};
