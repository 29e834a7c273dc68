#include "support/media_builders.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

void Le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Descriptor tag: identifier, version 2, location, and its checksum (the scan checks no CRC).
void Tag(uint8_t* d, uint16_t id, uint32_t location) {
  Le16(d, id);
  Le16(d + 2, 2);
  Le32(d + 12, location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}

}  // namespace

void WritePcTable(SparseImage& img, uint32_t bytesPerSector, uint32_t sector, const std::array<PcSlot, 4>& slots,
                  uint32_t diskSignature) {
  uint8_t s[512] = {};
  Le32(s + 440, diskSignature);
  for (int e = 0; e < 4; ++e) {
    uint8_t* p = s + 446 + 16 * e;
    p[0] = slots[e].boot;
    p[4] = slots[e].type;
    Le32(p + 8, slots[e].start);
    Le32(p + 12, slots[e].sectors);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  img.Put(static_cast<uint64_t>(sector) * bytesPerSector, s, sizeof s);
}

std::vector<uint32_t> WriteExtendedChain(SparseImage& img, uint32_t bytesPerSector, int tables,
                                         uint32_t logicalSectors) {
  const uint32_t extStart = 2048;
  const uint32_t step = 32 + logicalSectors;
  std::array<PcSlot, 4> mbr{};
  mbr[0] = {0, 6, 32, 1024};
  if (tables > 1) mbr[1] = {0, 5, extStart, step * static_cast<uint32_t>(tables - 1)};
  WritePcTable(img, bytesPerSector, 0, mbr, 0x1234ABCD);
  std::vector<uint32_t> logical;
  for (int k = 0; k + 1 < tables; ++k) {
    std::array<PcSlot, 4> ebr{};
    ebr[0] = {0, 6, 32, logicalSectors};
    if (k + 2 < tables) ebr[1] = {0, 5, step * static_cast<uint32_t>(k + 1), step};
    const uint32_t at = extStart + step * static_cast<uint32_t>(k);
    WritePcTable(img, bytesPerSector, at, ebr);
    logical.push_back(at + 32);
  }
  return logical;
}

void WriteFatVolume(SparseImage& img, uint64_t byteOffset, const FatVolume& v) {
  uint8_t boot[512] = {};
  if (v.ipl1) {
    std::memcpy(boot, "IPL1", 4);
  } else {
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "KVTEST  ", 8);
  }
  Le16(boot + 11, static_cast<uint16_t>(v.bytesPerSector));
  boot[13] = 4;
  Le16(boot + 14, v.reservedSectors);
  boot[16] = v.fatCount;
  Le16(boot + 17, v.rootEntries);
  if (v.sectors < 65536) Le16(boot + 19, static_cast<uint16_t>(v.sectors));
  else Le32(boot + 32, v.sectors);
  boot[21] = v.mediaDescriptor;
  Le16(boot + 22, v.sectorsPerFat);
  Le16(boot + 24, 32);
  Le16(boot + 26, 64);
  boot[38] = 0x29;
  std::memcpy(boot + 43, "NO NAME    ", 11);
  std::memcpy(boot + 54, "FAT16   ", 8);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  img.Put(byteOffset, boot, sizeof boot);

  const uint64_t fat = byteOffset + static_cast<uint64_t>(v.reservedSectors) * v.bytesPerSector;
  const uint8_t fatStart[4] = {static_cast<uint8_t>(v.firstFatByte < 0 ? v.mediaDescriptor : v.firstFatByte), 0xFF,
                               0xFF, 0xFF};
  img.Put(fat, fatStart, sizeof fatStart);

  uint64_t dir = byteOffset +
                 (static_cast<uint64_t>(v.reservedSectors) + static_cast<uint64_t>(v.fatCount) * v.sectorsPerFat) *
                     v.bytesPerSector;
  auto put = [&](const DirEntry& e) {
    uint8_t d[32] = {};
    std::memset(d, ' ', 11);
    std::memcpy(d, e.name.data(), std::min<size_t>(e.name.size(), 11));
    if (e.name.empty()) std::memset(d, 0, 11);
    d[11] = e.attributes;
    img.Put(dir, d, sizeof d);
    dir += 32;
  };
  for (const DirEntry& e : v.entries) put(e);
  if (!v.label.empty()) put({v.label, 0x08});
}

FatVolume SmallFatVolume(uint32_t bytesPerSector, uint32_t sectors, const std::string& label,
                         uint16_t sectorsPerFat) {
  FatVolume v;
  v.bytesPerSector = bytesPerSector;
  v.sectors = sectors;
  v.sectorsPerFat = sectorsPerFat;
  v.rootEntries = 64;
  v.label = label;
  v.entries = {{"README  TXT"}};
  return v;
}

void WriteNsr(SparseImage& img, const NsrLayout& l) {
  const uint32_t bps = l.bytesPerSector;
  for (size_t i = 0; i < l.recognition.size(); ++i) {
    uint8_t d[8] = {0};
    std::memcpy(d + 1, l.recognition[i].data(), std::min<size_t>(5, l.recognition[i].size()));
    d[6] = 1;
    img.Put(32768 + 2048 * i, d, sizeof d);
  }
  uint8_t anchor[512] = {};
  Le32(anchor + 16, l.mainVdsSectors * bps);
  Le32(anchor + 20, l.mainVdsSector);
  Le32(anchor + 24, l.reserveVdsSectors * bps);
  Le32(anchor + 28, l.reserveVdsSector);
  Tag(anchor, 2, 256);
  img.Put(256ull * bps, anchor, sizeof anchor);

  uint32_t sector = l.mainVdsSector;
  uint32_t sequence = 1;
  auto put = [&](uint8_t* d) {
    Le32(d + 16, sequence++);
    Tag(d, static_cast<uint16_t>(d[0] | (d[1] << 8)), sector);
    img.Put(static_cast<uint64_t>(sector) * bps, d, 512);
    ++sector;
  };
  if (l.primary) {
    uint8_t d[512] = {};
    Le16(d, 1);
    d[24] = static_cast<uint8_t>(std::min<size_t>(l.volumeId.size(), 31));
    std::memcpy(d + 25, l.volumeId.data(), d[24]);
    put(d);
  }
  for (const NsrPartition& p : l.partitions) {
    uint8_t d[512] = {};
    Le16(d, 5);
    Le16(d + 20, p.flags);
    Le16(d + 22, p.number);
    std::memcpy(d + 25, p.contents.data(), std::min<size_t>(p.contents.size(), 23));
    Le32(d + 184, 1);
    Le32(d + 188, p.start);
    Le32(d + 192, p.sectors);
    put(d);
  }
  for (uint16_t tag : l.extraTags) {
    uint8_t d[512] = {};
    Le16(d, tag);
    put(d);
  }
  for (int u = 0; u < l.unallocatedDescriptors; ++u) {
    uint8_t d[512] = {};
    Le16(d, 7);
    Le32(d + 20, static_cast<uint32_t>(l.freeExtents.size()));
    for (size_t e = 0; e < l.freeExtents.size() && 24 + 8 * e + 8 <= sizeof d; ++e) {
      Le32(d + 24 + 8 * e, l.freeExtents[e].second * bps);
      Le32(d + 28 + 8 * e, l.freeExtents[e].first);
    }
    put(d);
  }
  if (l.terminate) {
    uint8_t d[512] = {};
    Le16(d, 8);
    put(d);
  }
}

void WriteKztHeader(SparseImage& img, uint32_t bytesPerSector, uint32_t areaStart, uint32_t areaSectors,
                    const std::vector<KztEntry>& entries) {
  uint8_t h[512] = {};
  std::memcpy(h, "VELTAR", 6);
  Le32(h + 6, areaStart);
  Le32(h + 10, areaSectors);
  for (size_t k = 0; k < entries.size() && k < 10; ++k) {
    uint8_t* e = h + 32 + 48 * k;
    e[0] = entries[k].first;
    e[1] = entries[k].type;
    Le32(e + 2, entries[k].start);
    Le32(e + 6, entries[k].sectors);
  }
  img.Put(bytesPerSector, h, sizeof h);
}

FakeMedium MakeMedium(uint32_t bytesPerSector, uint32_t sectors) {
  FakeMedium m;
  m.bytesPerSector = bytesPerSector;
  m.sectors = sectors;
  return m;
}

}  // namespace testsupport
