#include "support/region_device_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testsupport {

using platform::Error;

namespace {

class RegionHandle : public platform::IDeviceHandle {
 public:
  RegionHandle(int fd, const RegionDeviceFiles::Region& region, bool writable)
      : fd_(fd), region_(region), writable_(writable) {}
  ~RegionHandle() override { ::close(fd_); }

  Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) override {
    *done = 0;
    Error e = Check(offset, bytes);
    if (e != Error::kSuccess) return e;
    for (uint64_t s = offset / region_.sectorSize; s < (offset + bytes) / region_.sectorSize; ++s)
      if (region_.badSectors.count(s)) return Error::kCrc;
    ssize_t n = ::pread(fd_, buffer, bytes, static_cast<off_t>(region_.offset + offset));
    if (n != static_cast<ssize_t>(bytes)) return Error::kReadFault;
    *done = bytes;
    return Error::kSuccess;
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override {
    *done = 0;
    if (!writable_) return Error::kAccessDenied;
    if (region_.writeProtected) return Error::kWriteProtect;
    Error e = Check(offset, bytes);
    if (e != Error::kSuccess) return e;
    ssize_t n = ::pwrite(fd_, buffer, bytes, static_cast<off_t>(region_.offset + offset));
    if (n != static_cast<ssize_t>(bytes)) return Error::kWriteFault;
    *done = bytes;
    return Error::kSuccess;
  }

  Error Control(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize, uint32_t* returned) override {
    *returned = 0;
    if (code != platform::ioctl::kGetDriveGeometry || !region_.answersGeometry) return Error::kInvalidFunction;
    if (outSize < sizeof(platform::DiskGeometry)) return Error::kInsufficientBuffer;
    platform::DiskGeometry g{};
    g.mediaType = platform::kMediaTypeRemovable;
    g.tracksPerCylinder = 64;
    g.sectorsPerTrack = 32;
    g.bytesPerSector = region_.sectorSize;
    g.cylinders = static_cast<int64_t>(region_.bytes / region_.sectorSize / (64 * 32));
    *static_cast<platform::DiskGeometry*>(out) = g;
    *returned = sizeof g;
    return Error::kSuccess;
  }

 private:
  Error Check(uint64_t offset, uint32_t bytes) const {
    if (offset % region_.sectorSize != 0 || bytes % region_.sectorSize != 0) return Error::kInvalidParameter;
    if (offset > region_.bytes || bytes > region_.bytes - offset) return Error::kSectorNotFound;
    return Error::kSuccess;
  }

  int fd_;
  RegionDeviceFiles::Region region_;
  bool writable_;
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

RegionDeviceFiles::Region& RegionDeviceFiles::Map(const std::string& name, const std::string& image,
                                                  uint64_t offset, uint64_t bytes, uint32_t sectorSize) {
  Region& r = regions_[Upper(name)];
  r = Region{};
  r.image = image;
  r.offset = offset;
  r.bytes = bytes;
  r.sectorSize = sectorSize;
  return r;
}

Error RegionDeviceFiles::Open(std::string_view name, uint32_t access, uint32_t share,
                              std::unique_ptr<platform::IDeviceHandle>* out) {
  lastAccess = access;
  lastShare = share;
  if (openError != Error::kSuccess) return openError;
  auto it = regions_.find(Upper(name));
  if (it == regions_.end()) return Error::kFileNotFound;
  const bool writable = (access & platform::kGenericWrite) != 0;
  int fd = ::open(it->second.image.c_str(), writable ? O_RDWR : O_RDONLY);
  if (fd < 0) return Error::kFileNotFound;
  *out = std::make_unique<RegionHandle>(fd, it->second, writable);
  return Error::kSuccess;
}

}  // namespace testsupport
