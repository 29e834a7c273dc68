#pragma once
// Fields of a FAT boot sector (the BIOS parameter block and the extended boot record of
// FAT12/16 and of FAT32), as byte offsets from the sector's start.
#include <cstdint>

namespace ondisk::fat {

constexpr uint32_t kBytesPerSector = 11;     // 2 bytes
constexpr uint32_t kSectorsPerCluster = 13;  // 1
constexpr uint32_t kReservedSectors = 14;    // 2
constexpr uint32_t kFatCount = 16;           // 1
constexpr uint32_t kRootEntries = 17;        // 2
constexpr uint32_t kTotalSectors16 = 19;     // 2
constexpr uint32_t kMediaDescriptor = 21;    // 1
constexpr uint32_t kFatSectors16 = 22;       // 2
constexpr uint32_t kSectorsPerTrack = 24;    // 2
constexpr uint32_t kHeads = 26;              // 2
constexpr uint32_t kHiddenSectors = 28;      // 4
constexpr uint32_t kTotalSectors32 = 32;     // 4

// FAT12/16 extended boot record.
constexpr uint32_t kDriveNumber = 36;  // 1
constexpr uint32_t kExtendedSignature = 38;  // 1: 0x29
constexpr uint32_t kSerialNumber = 39;  // 4
constexpr uint32_t kVolumeLabel = 43;   // 11
constexpr uint32_t kFileSystemType = 54;  // 8

// FAT32 extended boot record.
constexpr uint32_t kFatSectors32 = 36;  // 4
constexpr uint32_t kRootCluster32 = 44;  // 4
constexpr uint32_t kVolumeLabel32 = 71;  // 11
constexpr uint32_t kFileSystemType32 = 82;  // 8

}  // namespace ondisk::fat
