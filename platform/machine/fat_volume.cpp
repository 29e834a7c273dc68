#include "platform/machine/fat_volume.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "ondisk/endian.h"

namespace machine {

using platform::Error;
using platform::Ok;

namespace {

constexpr size_t kEntry = 32;
constexpr size_t kChunk = 64 * 1024;
constexpr char kNoName[] = "NO NAME    ";

using ondisk::Le16;
using ondisk::Le32;
using ondisk::PutLe16;
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool IsLabelEntry(const uint8_t* e) {
  uint8_t attr = e[11];
  if ((attr & 0x3F) == 0x0F) return false;  // long-name piece
  return (attr & 0x18) == 0x08;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The FAT encoding of the local time; zero when the clock cannot be read.
void FatTimestamp(uint16_t* time, uint16_t* date) {
  *time = 0;
  *date = 0;
  time_t now = ::time(nullptr);
  struct tm local {};
  if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &local) || local.tm_year < 80) return;
  *time = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  *date = static_cast<uint16_t>((local.tm_year - 80) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
}

}  // namespace

bool FatVolume::EncodeLabel(std::string_view label, std::string* name) {
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  name->clear();
  if (label.empty()) return true;
  if (label.size() > 11 || label.front() == ' ') return false;
  static constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  for (char c : label) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || kForbidden.find(c) != std::string_view::npos) return false;
    name->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  name->resize(11, ' ');
  return true;
}

Error FatVolume::Open() {
  boot_.assign(512, 0);
  Error e = region_.Read(0, boot_.data(), boot_.size());
  if (!Ok(e)) return e;
  const uint8_t* b = boot_.data();
  if ((b[0] != 0xEB && b[0] != 0xE9) || b[510] != 0x55 || b[511] != 0xAA) return Error::kInvalidFunction;
  bytesPerSector_ = Le16(b + 11);
  sectorsPerCluster_ = b[13];
  reservedSectors_ = Le16(b + 14);
  fatCount_ = b[16];
  rootEntries_ = Le16(b + 17);
  totalSectors_ = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
  const uint32_t fat16Size = Le16(b + 22);
  fatSectors_ = fat16Size ? fat16Size : Le32(b + 36);
  if (bytesPerSector_ < 512 || bytesPerSector_ > 4096 || !PowerOfTwo(bytesPerSector_) ||
      !PowerOfTwo(sectorsPerCluster_) || reservedSectors_ == 0 || fatCount_ == 0 || totalSectors_ == 0 ||
      fatSectors_ == 0)
    return Error::kInvalidFunction;
  const uint64_t rootSectors = (uint64_t{rootEntries_} * kEntry + bytesPerSector_ - 1) / bytesPerSector_;
  const uint64_t dataStart = reservedSectors_ + uint64_t{fatCount_} * fatSectors_ + rootSectors;
  if (dataStart >= totalSectors_) return Error::kInvalidFunction;
  clusterCount_ = static_cast<uint32_t>((totalSectors_ - dataStart) / sectorsPerCluster_);
  // The type follows from the cluster count alone, as every FAT driver decides it.
  type_ = clusterCount_ < 4085 ? Type::kFat12 : clusterCount_ < 65525 ? Type::kFat16 : Type::kFat32;
  if (type_ == Type::kFat32) {
    if (fat16Size != 0 || rootEntries_ != 0) return Error::kInvalidFunction;
    rootCluster_ = Le32(b + 44);
    backupBootSector_ = Le16(b + 50);
    hasLabelField_ = b[66] == 0x29;
  } else {
    if (rootEntries_ == 0) return Error::kInvalidFunction;
    hasLabelField_ = b[38] == 0x29;
  }
  return Error::kSuccess;
}

Error FatVolume::RootExtents(std::vector<std::pair<uint64_t, uint64_t>>* extents) {
  extents->clear();
  const uint64_t bps = bytesPerSector_;
  const uint64_t rootStart = (reservedSectors_ + uint64_t{fatCount_} * fatSectors_) * bps;
  if (type_ != Type::kFat32) {
    extents->emplace_back(rootStart, uint64_t{rootEntries_} * kEntry);
    return Error::kSuccess;
  }
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster_} * bps;
  const uint64_t fatStart = uint64_t{reservedSectors_} * bps;
  uint32_t cluster = rootCluster_;
  // A directory holds at most 65536 entries, so a longer root chain is damaged (it loops,
  // or runs through the data); bounding it by the volume's cluster count instead let a
  // looping chain be followed millions of times.
  const uint64_t maxClusters =
      std::min<uint64_t>(clusterCount_, (uint64_t{65536} * kEntry + clusterBytes - 1) / std::max<uint64_t>(clusterBytes, 1));
  for (uint64_t steps = 0; steps < maxClusters; ++steps) {
    if (cluster < 2 || cluster >= clusterCount_ + 2) break;
    extents->emplace_back(rootStart + (cluster - 2) * clusterBytes, clusterBytes);
    uint8_t link[4];
    Error e = region_.Read(fatStart + uint64_t{cluster} * 4, link, sizeof link);
    if (!Ok(e)) return e;
    cluster = Le32(link) & 0x0FFFFFFF;
  }
  return Error::kSuccess;
}

template <typename Visit>
Error FatVolume::ForEachRootEntry(Visit visit) {
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  Error e = RootExtents(&extents);
  if (!Ok(e)) return e;
  std::vector<uint8_t> chunk;
  for (auto [start, length] : extents) {
    for (uint64_t at = 0; at < length;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(length - at, kChunk));
      chunk.resize(n);
      e = region_.Read(start + at, chunk.data(), n);
      if (!Ok(e)) return e;
      for (size_t i = 0; i + kEntry <= n; i += kEntry)
        if (!visit(start + at + i, chunk.data() + i)) return Error::kSuccess;
      at += n;
    }
  }
  return Error::kSuccess;
}

Error FatVolume::ReadLabel(std::string* label) {
  label->clear();
  bool found = false;
  Error e = ForEachRootEntry([&](uint64_t, const uint8_t* entry) {
    if (entry[0] == 0x00) return false;
    if (entry[0] == 0xE5 || !IsLabelEntry(entry)) return true;
    std::string name(reinterpret_cast<const char*>(entry), 11);
    if (static_cast<uint8_t>(name[0]) == 0x05) name[0] = static_cast<char>(0xE5);
    *label = TrimRight(name);
    found = true;
    return false;
  });
  if (!Ok(e)) return e;
  if (!found && hasLabelField_) {
    std::string field = TrimRight(std::string(reinterpret_cast<const char*>(boot_.data() + LabelFieldOffset()), 11));
    if (field != "NO NAME") *label = field;
  }
  return Error::kSuccess;
}

Error FatVolume::WriteBootLabel(const std::string& name) {
  if (!hasLabelField_) return Error::kSuccess;
  const std::string field = name.empty() ? std::string(kNoName) : name;
  // A FAT32 backup boot sector that mirrors the boot sector is kept a mirror (fsck compares them).
  if (type_ == Type::kFat32 && backupBootSector_ != 0 && backupBootSector_ < reservedSectors_) {
    std::vector<uint8_t> backup(boot_.size());
    uint64_t at = uint64_t{backupBootSector_} * bytesPerSector_;
    Error e = region_.Read(at, backup.data(), backup.size());
    if (!Ok(e)) return e;
    if (backup == boot_) {
      e = region_.Write(at + LabelFieldOffset(), field.data(), field.size());
      if (!Ok(e)) return e;
    }
  }
  Error e = region_.Write(LabelFieldOffset(), field.data(), field.size());
  if (!Ok(e)) return e;
  std::memcpy(boot_.data() + LabelFieldOffset(), field.data(), field.size());
  return Error::kSuccess;
}

Error FatVolume::WriteLabel(std::string_view label) {
  std::string name;
  if (!EncodeLabel(label, &name)) return Error::kInvalidParameter;

  std::vector<uint64_t> labels;
  bool haveFree = false, freeWasEnd = false, haveAfterFree = false;
  uint64_t freeSlot = 0, afterFree = 0;
  uint8_t afterFreeFirst = 0;
  Error e = ForEachRootEntry([&](uint64_t offset, const uint8_t* entry) {
    if (haveFree && freeWasEnd) {
      // The slot after the end marker that a new label would take.
      haveAfterFree = true;
      afterFree = offset;
      afterFreeFirst = entry[0];
      return false;
    }
    if (entry[0] == 0x00) {
      if (!haveFree) {
        haveFree = true;
        freeWasEnd = true;
        freeSlot = offset;
        return !name.empty() && labels.empty();
      }
      return false;
    }
    if (entry[0] == 0xE5) {
      if (!haveFree) {
        haveFree = true;
        freeSlot = offset;
      }
      return true;
    }
    if (IsLabelEntry(entry)) labels.push_back(offset);
    return true;
  });
  if (!Ok(e)) return e;

  uint16_t time = 0, date = 0;
  FatTimestamp(&time, &date);
  if (name.empty()) {
    // Removing: every label entry goes, so none is left to show.
    const uint8_t deleted = 0xE5;
    for (uint64_t offset : labels) {
      e = region_.Write(offset, &deleted, 1);
      if (!Ok(e)) return e;
    }
  } else if (!labels.empty()) {
    uint8_t entry[kEntry];
    e = region_.Read(labels.front(), entry, kEntry);
    if (!Ok(e)) return e;
    std::memcpy(entry, name.data(), 11);
    PutLe16(entry + 22, time);
    PutLe16(entry + 24, date);
    e = region_.Write(labels.front(), entry, kEntry);
    if (!Ok(e)) return e;
  } else {
    if (!haveFree) return Error::kGenFailure;  // the root directory is full
    // Taking the end marker's slot: the next slot becomes the end, so that whatever lies
    // beyond the old end stays hidden.
    if (freeWasEnd && haveAfterFree && afterFreeFirst != 0x00) {
      const uint8_t end = 0x00;
      e = region_.Write(afterFree, &end, 1);
      if (!Ok(e)) return e;
    }
    uint8_t entry[kEntry] = {};
    std::memcpy(entry, name.data(), 11);
    entry[11] = 0x08;
    PutLe16(entry + 22, time);
    PutLe16(entry + 24, date);
    e = region_.Write(freeSlot, entry, kEntry);
    if (!Ok(e)) return e;
  }
  return WriteBootLabel(name);
}

}  // namespace machine
