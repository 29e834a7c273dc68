#pragma once
// The sector access the writers need, so that they can run over a device, a byte buffer or
// a recorder in tests. Every operation returns 1 on success and 0 on failure.
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

class ISectorIo {
 public:
  virtual ~ISectorIo() = default;
  virtual int ReadSectors(void* buffer, uint32_t sector, uint32_t count) = 0;
  virtual int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) = 0;
  // The writes of one step as one: on a device that flushes each write to the medium, the
  // pieces are flushed once, when all are written. Stops at the first that fails.
  struct Piece {
    const void* buffer;
    uint32_t sector, count;
  };
  virtual int WriteSectorsEach(const Piece* pieces, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!WriteSectors(pieces[i].buffer, pieces[i].sector, pieces[i].count)) return 0;
    return 1;
  }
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
