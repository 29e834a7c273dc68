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
  // The same descriptor for a helper that writes the handle's region itself (a format tool
  // at an offset), -1 when every byte must pass through the handle: a handle not opened for
  // writing, a protected medium, or one whose faults (bad sectors in the region, a write set
  // to fail, a medium set to leave or be exchanged) the handle's writes carry out. The
  // helper writes only inside the region and calls WroteBacking when it is done.
  virtual int WritableBackingFile(uint64_t* offset) {
    (void)offset;
    return -1;
  }
  // bytes were written behind the handle's back: the driver counts them as the handle's.
  virtual void WroteBacking(uint64_t bytes) { (void)bytes; }
};

}  // namespace machine
