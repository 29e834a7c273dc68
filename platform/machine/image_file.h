#pragma once
// The user's backup image and its map as POSIX files.
#include <memory>
#include <string>

#include "platform/image_file.h"

namespace machine {

// What stands at a path the user named for an image or a map.
struct PathIdentity {
  bool exists = false;
  bool regular = false;
  bool blockDevice = false;
  unsigned long long dev = 0, ino = 0;  // of the file, or of the device node's device number
  std::string resolved;                 // the absolute path with links and dots resolved, as far as it exists
};
PathIdentity IdentifyPath(const std::string& path);
// Whether two paths name the same file: by device and inode where both exist, else by
// their resolved paths.
bool SamePath(const PathIdentity& a, const PathIdentity& b);

// An image to read: a regular file or a block device, checked without blocking (a FIFO
// would hold the reader for ever); null with why.
std::unique_ptr<platform::IImageFile> OpenImageForReading(const std::string& path, std::string* why);
// An image to write: created by Prepare (exclusively when fresh), else opened as it is.
std::unique_ptr<platform::IImageFile> ImageForWriting(const std::string& path, bool fresh);
// The map at path, replaced atomically; stale temporary files of earlier runs that were
// killed are removed first.
std::unique_ptr<platform::IMapFile> MapFileAt(const std::string& path);
// Removes PATH.tmp.PID.N files whose process is gone.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace machine
