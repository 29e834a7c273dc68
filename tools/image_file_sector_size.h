#pragma once
// The sector size an image file's contents give, for the tools that take an image
// (scan --image, insert --image, restore). The rule is the program's (media/); the host
// below it does not read layouts, so the file is read here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "media/image_sector_size.h"

namespace tools {

// The guess from an open file (a regular file or a block device); its offset is not moved.
inline MO_IMAGE_SECTOR_SIZE GuessImageFdSectorSize(int fd, uint64_t bytes) {
  return GuessImageSectorSize(
      [fd](uint64_t offset, uint8_t* buffer, size_t len) {
        return ::pread(fd, buffer, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
      },
      bytes);
}

// false with error when the file cannot be read.
inline bool GuessImageFileSectorSize(const std::string& path, MO_IMAGE_SECTOR_SIZE* guess, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  *guess = GuessImageFdSectorSize(fd, static_cast<uint64_t>(st.st_size));
  ::close(fd);
  return true;
}

}  // namespace tools
