#include "platform/machine/ntfs_region_device.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>
}

#include "ondisk/endian.h"

namespace machine {

using platform::Error;
using platform::Ok;

namespace {

// libntfs-3g keeps global state (its log handler, caches keyed by nothing we control).
std::mutex gLibraryMutex;

NtfsRegionDevice* Self(struct ntfs_device* dev) { return static_cast<NtfsRegionDevice*>(dev->d_private); }

int DevOpen(struct ntfs_device* dev, int flags) {
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  NDevSetOpen(dev);
  return 0;
}

int DevClose(struct ntfs_device* dev) {
  if (!NDevOpen(dev)) {
    errno = EBADF;
    return -1;
  }
  NDevClearOpen(dev);
  return 0;
}

s64 DevSeek(struct ntfs_device* dev, s64 offset, int whence) {
  NtfsRegionDevice* self = Self(dev);
  s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : static_cast<s64>(self->size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  self->position = base + offset;
  return self->position;
}

s64 DevPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) { return Self(dev)->Pread(buf, count, offset); }

s64 DevPwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  s64 n = Self(dev)->Pwrite(buf, count, offset);
  if (n > 0) NDevSetDirty(dev);
  return n;
}

s64 DevRead(struct ntfs_device* dev, void* buf, s64 count) {
  NtfsRegionDevice* self = Self(dev);
  s64 n = self->Pread(buf, count, self->position);
  if (n > 0) self->position += n;
  return n;
}

s64 DevWrite(struct ntfs_device* dev, const void* buf, s64 count) {
  NtfsRegionDevice* self = Self(dev);
  s64 n = DevPwrite(dev, buf, count, self->position);
  if (n > 0) self->position += n;
  return n;
}

int DevSync(struct ntfs_device* dev) {
  // Every write has gone to the handle already.
  NDevClearDirty(dev);
  return 0;
}

int DevStat(struct ntfs_device* dev, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | 0600;
  st->st_size = static_cast<off_t>(Self(dev)->size());
  return 0;
}

int DevIoctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

struct ntfs_device_operations gOperations = {
    DevOpen, DevClose, DevSeek, DevRead, DevWrite, DevPread, DevPwrite, DevSync, DevStat, DevIoctl,
};

using ondisk::Le16;
using ondisk::Le32;
using ondisk::Le64;

// UTF-8 to UTF-16 code units; false for malformed text.
bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

}  // namespace

bool NtfsRegionDevice::EncodeLabel(std::string_view label, std::u16string* units) {
  return Utf8ToUtf16(label, units) && units->size() <= 128;
}

bool NtfsRegionDevice::IsNtfsBootSector(const uint8_t* sector, size_t size) {
  return size >= 512 && std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

namespace {

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A record size field: clusters when positive, else the negative power of two in bytes.
uint64_t RecordBytes(uint8_t field, uint64_t clusterBytes) {
  const int8_t v = static_cast<int8_t>(field);
  if (v > 0) return static_cast<uint64_t>(v) * clusterBytes;
  return -v < 32 ? uint64_t{1} << -v : 0;
}

}  // namespace

bool NtfsRegionDevice::BootSectorFits(const uint8_t* b, uint64_t regionBytes) {
  const uint32_t bytesPerSector = Le16(b + 11);
  if (bytesPerSector < 256 || bytesPerSector > 4096 || !PowerOfTwo(bytesPerSector)) return false;
  // A volume that claims more than its region would read and write outside it.
  const uint64_t sectors = Le64(b + 40);
  if (sectors == 0 || sectors > regionBytes / bytesPerSector) return false;
  const uint64_t volumeBytes = sectors * bytesPerSector;
  // Sectors per cluster: 1 to 128, or above that the negative power of two.
  const uint8_t code = b[13];
  if (code > 128 && code < 256 - 12) return false;  // a cluster of more than 4096 sectors
  const uint64_t perCluster = code <= 128 ? code : uint64_t{1} << (256 - code);
  const uint64_t clusterBytes = perCluster * bytesPerSector;
  if (!PowerOfTwo(perCluster) || clusterBytes > (2u << 20)) return false;
  const uint64_t mftRecord = RecordBytes(b[64], clusterBytes), indexRecord = RecordBytes(b[68], clusterBytes);
  if (!PowerOfTwo(mftRecord) || mftRecord < 256 || mftRecord > 65536) return false;
  if (!PowerOfTwo(indexRecord) || indexRecord < 256 || indexRecord > 65536) return false;
  // $MFT and its mirror: at least their first records inside the volume.
  for (const uint64_t lcn : {Le64(b + 48), Le64(b + 56)})
    if (lcn >= volumeBytes / clusterBytes || lcn * clusterBytes + mftRecord > volumeBytes) return false;
  return true;
}

bool NtfsRegionDevice::AttributeTableFits(const uint8_t* record, size_t bytes) {
  // Only a record the library will read: "FILE", and update sequence numbers that match.
  if (bytes < 48 || std::memcmp(record, "FILE", 4) != 0) return true;
  std::vector<uint8_t> r(record, record + bytes);
  const uint32_t usa = Le16(r.data() + 4), usaCount = Le16(r.data() + 6);
  if (usaCount == 0 || usa + 2ull * usaCount > bytes || (usaCount - 1) * 512ull > bytes) return true;
  for (uint32_t i = 1; i < usaCount; ++i) {
    uint8_t* end = r.data() + i * 512 - 2;
    if (std::memcmp(end, r.data() + usa, 2) != 0) return true;
    std::memcpy(end, r.data() + usa + 2 * i, 2);
  }
  bool list = false, data = false;
  uint64_t dataBytes = 0;
  const size_t used = std::min<size_t>(bytes, Le32(r.data() + 24));
  for (size_t at = Le16(r.data() + 20); at + 8 <= used;) {
    const uint32_t type = Le32(r.data() + at);
    if (type == 0xFFFFFFFF) break;
    const uint32_t length = Le32(r.data() + at + 4);
    if (length < 24 || at + length > used) return true;
    if (type == 0x20) list = true;
    if (type == 0x80 && r[at + 9] == 0 && !data) {
      const bool resident = r[at + 8] == 0;
      if (!resident && length < 0x38) return true;
      dataBytes = resident ? Le32(r.data() + at + 16) : Le64(r.data() + at + 48);
      data = true;
    }
    at += length;
  }
  // Its data may lie in another record that the attribute list names.
  if (!data) return list;
  return dataBytes <= 0xFFFFFF;
}

NtfsRegionDevice::~NtfsRegionDevice() {
  if (volume_) ntfs_umount(volume_, TRUE);
}

Error NtfsRegionDevice::Fail(Error fallback) const { return Ok(ioError_) ? fallback : ioError_; }

int64_t NtfsRegionDevice::Pread(void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // Clamped to the region: the library sees a device of exactly the region's size.
  if (static_cast<uint64_t>(offset) >= size_) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), size_ - static_cast<uint64_t>(offset));
  Error e = region_.Read(static_cast<uint64_t>(offset), buffer, static_cast<size_t>(n));
  if (!Ok(e)) {
    if (Ok(ioError_)) ioError_ = e;
    errno = EIO;
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t NtfsRegionDevice::Pwrite(const void* buffer, int64_t count, int64_t offset) {
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<uint64_t>(offset) >= size_) {
    errno = ENOSPC;
    return -1;
  }
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), size_ - static_cast<uint64_t>(offset));
  Error e = region_.Write(static_cast<uint64_t>(offset), buffer, static_cast<size_t>(n));
  if (!Ok(e)) {
    if (Ok(ioError_)) ioError_ = e;
    errno = e == Error::kWriteProtect ? EROFS : EIO;
    return -1;
  }
  return static_cast<int64_t>(n);
}

Error NtfsRegionDevice::Mount(bool writable) {
  if (volume_) return Error::kInvalidHandle;
  Error e = region_.Size(&size_);
  if (!Ok(e)) return e;
  std::vector<uint8_t> boot(512);
  if (size_ < boot.size()) return Error::kInvalidFunction;
  e = region_.Read(0, boot.data(), boot.size());
  if (!Ok(e)) return e;
  if (!IsNtfsBootSector(boot.data(), boot.size()) || boot[510] != 0x55 || boot[511] != 0xAA)
    return Error::kInvalidFunction;
  if (!BootSectorFits(boot.data(), size_)) return Error::kInvalidFunction;
  {
    // $AttrDef, record 4 of $MFT: the library leaves its inode open when it cannot take the
    // table, so such a volume is refused before it begins, as the library would refuse it.
    const uint64_t clusterBytes =
        (boot[13] <= 128 ? boot[13] : uint64_t{1} << (256 - boot[13])) * static_cast<uint64_t>(Le16(boot.data() + 11));
    const uint64_t recordBytes = RecordBytes(boot[64], clusterBytes);
    const uint64_t at = Le64(boot.data() + 48) * clusterBytes + 4 * recordBytes;
    std::vector<uint8_t> record(recordBytes);
    if (at + recordBytes <= size_ && Ok(region_.Read(at, record.data(), record.size())) &&
        !AttributeTableFits(record.data(), record.size()))
      return Error::kInvalidFunction;
  }
  if (writable) {
    // A medium that takes no writes is found out before the library starts on it: its paths
    // for failed writes leave the volume half written and its inodes unreleased.
    std::vector<uint8_t> first(region_.sectorSize());
    e = region_.Read(0, first.data(), first.size());
    if (Ok(e)) e = region_.Write(0, first.data(), first.size());
    if (!Ok(e)) return e;
  }

  libraryLock_ = std::unique_lock<std::mutex>(gLibraryMutex);
  // The library logs to stderr when anyone has asked it to; our tools stay quiet.
  ntfs_log_set_handler(ntfs_log_handler_null);
  ioError_ = Error::kSuccess;
  position = 0;
  device_ = ntfs_device_alloc("kelvoran-volume", 0, &gOperations, this);
  if (!device_) {
    libraryLock_.unlock();
    return Error::kGenFailure;
  }
  volume_ = ntfs_device_mount(device_, writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
  if (!volume_) {
    // A failed mount has closed the device but leaves it to us to free.
    if (NDevOpen(device_)) NDevClearOpen(device_);
    ntfs_device_free(device_);
    device_ = nullptr;
    libraryLock_.unlock();
    return Fail(Error::kInvalidFunction);
  }
  return Error::kSuccess;
}

Error NtfsRegionDevice::ReadLabel(std::string* label) {
  if (!volume_) return Error::kInvalidHandle;
  *label = volume_->vol_name ? volume_->vol_name : "";
  return Error::kSuccess;
}

Error NtfsRegionDevice::WriteLabel(std::string_view label) {
  if (!volume_) return Error::kInvalidHandle;
  std::u16string units;
  if (!EncodeLabel(label, &units)) return Error::kInvalidParameter;
  std::vector<ntfschar> name(units.size() + 1);
  for (size_t i = 0; i < units.size(); ++i) name[i] = cpu_to_le16(static_cast<u16>(units[i]));
  if (ntfs_volume_rename(volume_, name.data(), static_cast<int>(units.size())) != 0) return Fail(Error::kGenFailure);
  return Error::kSuccess;
}

Error NtfsRegionDevice::Unmount() {
  if (!volume_) return Error::kInvalidHandle;
  int rc = ntfs_umount(volume_, FALSE);
  volume_ = nullptr;
  device_ = nullptr;  // freed by the unmount
  libraryLock_.unlock();
  if (rc != 0) return Fail(Error::kGenFailure);
  return Fail(Error::kSuccess);
}

}  // namespace machine
