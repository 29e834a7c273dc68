#pragma once
// How the identification library reaches the bytes behind one of the driver's handles: it
// reads a file descriptor, not our handles.
#include <cstdint>

namespace machine {

class IBackingFile {
 public:
  virtual ~IBackingFile() = default;
  // The image or block device the handle reads, -1 when there is none now (the medium left);
  // offset receives where the handle's region begins in it, in bytes. The descriptor stays the
  // handle's: the caller only reads it, while the handle is open.
  virtual int BackingFile(uint64_t* offset) = 0;
};

}  // namespace machine
