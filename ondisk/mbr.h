#pragma once
// The byte layout of a master or extended boot record: four 16-byte entries at 446 and the
// 55 AA signature at 510.
#include <cstdint>

#include "ondisk/endian.h"

namespace ondisk::mbr {

constexpr uint32_t kDiskSignature = 440;  // the NT disk signature, 4 bytes
constexpr uint32_t kTable = 446;
constexpr uint32_t kEntrySize = 16;
constexpr int kEntries = 4;
constexpr uint32_t kSignature = 510;

// Fields of one entry, from the entry's first byte.
constexpr uint32_t kBootIndicator = 0;
constexpr uint32_t kStartChs = 1;
constexpr uint32_t kSystemId = 4;
constexpr uint32_t kEndChs = 5;
constexpr uint32_t kStartSector = 8;
constexpr uint32_t kSectorCount = 12;

inline const uint8_t* Entry(const uint8_t* sector, int i) { return sector + kTable + kEntrySize * i; }
inline uint8_t* Entry(uint8_t* sector, int i) { return sector + kTable + kEntrySize * i; }
inline bool HasSignature(const uint8_t* s) { return s[kSignature] == 0x55 && s[kSignature + 1] == 0xAA; }

}  // namespace ondisk::mbr
