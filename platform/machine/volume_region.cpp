#include "platform/machine/volume_region.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace machine {

using platform::Error;
using platform::Ok;

namespace {

constexpr size_t kPiece = 1u << 20;

// What a handle answers for a transfer it will not make because of its size or place.
bool IsOutOfRange(Error e) { return e == Error::kSectorNotFound || e == Error::kInvalidParameter; }

}  // namespace

Error VolumeRegion::Init() {
  platform::DiskGeometry geometry{};
  uint32_t returned = 0;
  Error e = handle_.Control(platform::ioctl::kGetDriveGeometry, nullptr, 0, &geometry, sizeof geometry, &returned);
  if (Ok(e) && returned >= sizeof geometry && geometry.bytesPerSector >= 128 &&
      (geometry.bytesPerSector & (geometry.bytesPerSector - 1)) == 0) {
    sectorSize_ = geometry.bytesPerSector;
    return Error::kSuccess;
  }
  // No usable geometry: the smallest size the handle accepts at offset 0 is the sector size.
  std::vector<uint8_t> buffer(4096);
  for (uint32_t size = 512; size <= 4096; size *= 2) {
    uint32_t done = 0;
    e = handle_.Read(0, buffer.data(), size, &done);
    if (Ok(e) || e == Error::kCrc) {
      sectorSize_ = size;
      return Error::kSuccess;
    }
    if (!IsOutOfRange(e)) return e;
  }
  return e;
}

Error VolumeRegion::SectorExists(uint64_t sector, bool* exists) {
  std::vector<uint8_t> buffer(sectorSize_);
  uint32_t done = 0;
  Error e = handle_.Read(sector * sectorSize_, buffer.data(), sectorSize_, &done);
  // A bad sector is still a sector of the region.
  if (Ok(e) || e == Error::kCrc) {
    *exists = true;
    return Error::kSuccess;
  }
  if (IsOutOfRange(e)) {
    *exists = false;
    return Error::kSuccess;
  }
  return e;
}

Error VolumeRegion::Size(uint64_t* bytes) {
  if (!sizeKnown_) {
    if (sectorSize_ == 0) return Error::kInvalidHandle;
    // Doubling finds a sector past the end, bisection the first one; some 2·log2(n) reads.
    uint64_t good = 0, bad = 1;
    bool exists = false;
    Error e = SectorExists(0, &exists);
    if (!Ok(e)) return e;
    if (!exists) {
      size_ = 0;
      sizeKnown_ = true;
      *bytes = 0;
      return Error::kSuccess;
    }
    for (;;) {
      e = SectorExists(bad, &exists);
      if (!Ok(e)) return e;
      if (!exists) break;
      good = bad;
      if (bad > (UINT64_MAX / sectorSize_) / 4) return Error::kInvalidParameter;
      bad *= 2;
    }
    while (bad - good > 1) {
      uint64_t mid = good + (bad - good) / 2;
      e = SectorExists(mid, &exists);
      if (!Ok(e)) return e;
      (exists ? good : bad) = mid;
    }
    size_ = (good + 1) * sectorSize_;
    sizeKnown_ = true;
  }
  *bytes = size_;
  return Error::kSuccess;
}

Error VolumeRegion::ReadSectors(uint64_t offset, uint8_t* buffer, size_t bytes) {
  while (bytes > 0) {
    uint32_t n = static_cast<uint32_t>(std::min(bytes, kPiece));
    uint32_t done = 0;
    Error e = handle_.Read(offset, buffer, n, &done);
    if (!Ok(e)) return e;
    if (done != n) return Error::kReadFault;
    offset += n;
    buffer += n;
    bytes -= n;
  }
  return Error::kSuccess;
}

Error VolumeRegion::WriteSectors(uint64_t offset, const uint8_t* buffer, size_t bytes) {
  while (bytes > 0) {
    uint32_t n = static_cast<uint32_t>(std::min(bytes, kPiece));
    uint32_t done = 0;
    Error e = handle_.Write(offset, buffer, n, &done);
    if (!Ok(e)) return e;
    if (done != n) return Error::kWriteFault;
    offset += n;
    buffer += n;
    bytes -= n;
  }
  return Error::kSuccess;
}

Error VolumeRegion::Read(uint64_t offset, void* buffer, size_t bytes) {
  if (sectorSize_ == 0) return Error::kInvalidHandle;
  if (bytes == 0) return Error::kSuccess;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t s = sectorSize_;
  const uint64_t first = offset / s * s;
  const uint64_t end = offset + bytes;
  const uint64_t last = (end + s - 1) / s * s;
  if (first == offset && last == end) return ReadSectors(offset, out, bytes);
  // Unaligned: read the covering sectors in pieces and copy the wanted bytes out.
  std::vector<uint8_t> piece;
  for (uint64_t at = first; at < last;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(last - at, kPiece));
    piece.resize(n);
    Error e = ReadSectors(at, piece.data(), n);
    if (!Ok(e)) return e;
    uint64_t from = std::max(at, offset), to = std::min(at + n, end);
    std::memcpy(out + (from - offset), piece.data() + (from - at), static_cast<size_t>(to - from));
    at += n;
  }
  return Error::kSuccess;
}

Error VolumeRegion::Write(uint64_t offset, const void* buffer, size_t bytes) {
  if (sectorSize_ == 0) return Error::kInvalidHandle;
  if (bytes == 0) return Error::kSuccess;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint64_t s = sectorSize_;
  const uint64_t end = offset + bytes;
  const uint64_t first = offset / s * s;
  const uint64_t last = (end + s - 1) / s * s;
  const bool aligned = first == offset && last == end;
  // One handle call moves all or nothing; a write of several must learn that its last sector
  // exists before it writes the first, so that a write crossing the end changes nothing.
  if (aligned && bytes <= kPiece) return WriteSectors(offset, in, bytes);
  std::vector<uint8_t> tail(sectorSize_);
  if (!aligned || last - first > kPiece) {
    Error e = ReadSectors(last - s, tail.data(), tail.size());
    if (!Ok(e)) return e;
  }
  if (aligned) return WriteSectors(offset, in, bytes);
  // Partial sectors at the ends: read, patch and write back the covering sectors.
  std::vector<uint8_t> covering(static_cast<size_t>(last - first));
  std::copy(tail.begin(), tail.end(), covering.end() - static_cast<std::ptrdiff_t>(s));
  if (offset != first && first != last - s) {
    Error e = ReadSectors(first, covering.data(), sectorSize_);
    if (!Ok(e)) return e;
  }
  std::memcpy(covering.data() + (offset - first), in, bytes);
  return WriteSectors(first, covering.data(), covering.size());
}

}  // namespace machine
