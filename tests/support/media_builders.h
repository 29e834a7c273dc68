#pragma once
// Small writers of on-medium structures for what no tool here writes (NSR with FAT
// partitions, KZT, odd partition tables), into a sparse in-memory image.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_host.h"

namespace testsupport {

struct PcSlot {
  uint8_t boot = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t sectors = 0;
};

// A master or extended boot record at `sector`: four slots, the disk signature, 55 AA.
void WritePcTable(SparseImage& img, uint32_t bytesPerSector, uint32_t sector, const std::array<PcSlot, 4>& slots,
                  uint32_t diskSignature = 0);

// An MBR with one primary in slot 0 and an extended partition in slot 1 holding a chain of
// `tables` - 1 extended boot records, each with one logical drive of `logicalSectors`.
// Returns the first sector of each logical drive.
std::vector<uint32_t> WriteExtendedChain(SparseImage& img, uint32_t bytesPerSector, int tables,
                                         uint32_t logicalSectors = 64);

struct DirEntry {
  std::string name;  // up to 11 bytes, padded with spaces
  uint8_t attributes = 0x20;
};

struct FatVolume {
  uint32_t bytesPerSector = 512;  // of the volume's parameter block
  uint32_t sectors = 0;           // in bytesPerSector units
  uint16_t reservedSectors = 1;
  uint8_t fatCount = 2;
  uint16_t sectorsPerFat = 4;
  uint16_t rootEntries = 512;
  uint8_t mediaDescriptor = 0xF8;
  int firstFatByte = -1;  // -1: the media byte
  bool ipl1 = false;      // KZT volumes start with "IPL1" instead of a jump
  std::string label;      // as a root directory label entry (after `entries`); empty: none
  std::vector<DirEntry> entries;  // root directory entries before the label
};

// A small volume: 64 root entries holding one file, then the label given.
FatVolume SmallFatVolume(uint32_t bytesPerSector, uint32_t sectors, const std::string& label,
                         uint16_t sectorsPerFat = 1);

// Writes a FAT boot sector, the first FAT's first bytes and the root directory at byteOffset.
void WriteFatVolume(SparseImage& img, uint64_t byteOffset, const FatVolume& v);

struct NsrPartition {
  std::string contents = "+FDC01";
  uint16_t flags = 1;
  uint16_t number = 0;
  uint32_t start = 0;
  uint32_t sectors = 0;
};

struct NsrLayout {
  uint32_t bytesPerSector = 2048;
  std::vector<std::string> recognition = {"BEA01", "NSR02", "TEA01"};
  uint32_t mainVdsSector = 260;
  uint32_t mainVdsSectors = 32;  // extent length in sectors
  uint32_t reserveVdsSector = 0;
  uint32_t reserveVdsSectors = 0;
  std::string volumeId = "MO VOLUME";
  bool primary = true;
  std::vector<NsrPartition> partitions;
  std::vector<std::pair<uint32_t, uint32_t>> freeExtents;  // start, sectors
  int unallocatedDescriptors = 1;
  bool terminate = true;
  std::vector<uint16_t> extraTags;  // descriptors of these kinds after the partitions
};

// The recognition sequence at byte 32768, the anchor at sector 256 and the main sequence:
// primary, partitions, extra tags, unallocated space, terminating; each descriptor one sector.
void WriteNsr(SparseImage& img, const NsrLayout& layout);

struct KztEntry {
  uint8_t first = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t sectors = 0;
};

// The KZT header in sector 1.
void WriteKztHeader(SparseImage& img, uint32_t bytesPerSector, uint32_t areaStart, uint32_t areaSectors,
                    const std::vector<KztEntry>& entries);

// A medium for the memory host over a fresh sparse image.
FakeMedium MakeMedium(uint32_t bytesPerSector, uint32_t sectors);

}  // namespace testsupport
