#pragma once
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace platform {

// Volume information of a mounted volume, by its root ("E:\").
class IVolumes {
 public:
  virtual ~IVolumes() = default;
  // Label and file-system name ("FAT", "NTFS", ...) read from the volume itself.
  virtual Error GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) = 0;
  // Writes a new label into the volume; an empty label removes it.
  virtual Error SetVolumeLabel(std::string_view root, std::string_view label) = 0;
};

}  // namespace platform
