#pragma once
// A FAT12/16/32 volume as far as its label goes: the boot sector's label field and the
// volume-label entry of the root directory.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/machine/volume_region.h"

namespace machine {

class FatVolume {
 public:
  enum class Type { kFat12, kFat16, kFat32 };

  explicit FatVolume(VolumeRegion& region) : region_(region) {}

  // Reads the boot sector; kInvalidFunction when it holds no FAT file system.
  platform::Error Open();
  Type type() const { return type_; }
  // As NT reports it: "FAT" for FAT12 and FAT16, "FAT32".
  const char* FileSystemName() const { return type_ == Type::kFat32 ? "FAT32" : "FAT"; }

  // The root directory's label entry when there is one, else the boot sector's field unless
  // it is "NO NAME"; trailing blanks dropped.
  platform::Error ReadLabel(std::string* label);
  // Replaces (or creates in the first free slot) the root directory's label entry and the boot
  // sector's label field; an empty label removes the entry and writes "NO NAME".
  // kInvalidParameter for a label FAT cannot hold (over 11 characters, forbidden characters);
  // kGenFailure when the root directory has no free slot (it is not grown).
  platform::Error WriteLabel(std::string_view label);

  // The 11-byte form of a label as FAT stores it (upper case, blank padded); false when the
  // label cannot be stored. An empty (or all-blank) label gives an empty name.
  static bool EncodeLabel(std::string_view label, std::string* name);

 private:
  // Byte ranges of the root directory, in order: the fixed area of FAT12/16, the cluster
  // chain of FAT32.
  platform::Error RootExtents(std::vector<std::pair<uint64_t, uint64_t>>* extents);
  // Calls visit(offset, entry) for each 32-byte root entry in order until it returns false.
  template <typename Visit>
  platform::Error ForEachRootEntry(Visit visit);
  platform::Error WriteBootLabel(const std::string& name);
  uint64_t LabelFieldOffset() const { return type_ == Type::kFat32 ? 71 : 43; }

  VolumeRegion& region_;
  Type type_ = Type::kFat12;
  std::vector<uint8_t> boot_;
  uint32_t bytesPerSector_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint32_t reservedSectors_ = 0;
  uint32_t fatCount_ = 0;
  uint32_t rootEntries_ = 0;
  uint32_t fatSectors_ = 0;
  uint32_t totalSectors_ = 0;
  uint32_t clusterCount_ = 0;
  uint32_t rootCluster_ = 0;
  uint16_t backupBootSector_ = 0;
  bool hasLabelField_ = false;
};

}  // namespace machine
