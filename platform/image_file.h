#pragma once
// A backup image and its map as the host keeps them: the user's own files, outside the
// machine. Offsets and sizes are bytes; the copy only ever moves whole sectors.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace platform {

class IImageFile {
 public:
  virtual ~IImageFile() = default;
  // Makes the image bytes long, creating it where it is not there yet. The copy calls it
  // only once the map that vouches for the image is on disk.
  virtual Error Prepare(uint64_t bytes) = 0;
  virtual uint64_t Size() = 0;
  // Inside Size() only.
  virtual Error Read(uint64_t offset, void* buffer, uint32_t bytes) = 0;
  virtual Error Write(uint64_t offset, const void* buffer, uint32_t bytes) = 0;
  // [offset, offset + bytes) reads as zeros afterwards, stored as a hole where it can be.
  virtual Error Zero(uint64_t offset, uint64_t bytes) = 0;
  // The first offset at or after offset that may hold data; Size() when only a hole is left.
  virtual uint64_t NextData(uint64_t offset) = 0;
  // Everything written is on disk.
  virtual Error Flush() = 0;
  // The system's own words for the last failure.
  virtual std::string ErrorText() = 0;
};

// The map's file: replaced whole, so that a crash leaves the old map or the new one.
class IMapFile {
 public:
  virtual ~IMapFile() = default;
  virtual Error Save(std::string_view text) = 0;
  virtual std::string ErrorText() = 0;
};

}  // namespace platform
