// The MO class driver's own reader of the partitions on a medium. It follows the media
// formats, not the program's recogniser: the two agree because both read the same bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/machine/factories.h"

namespace machine {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr int kMaxPartitions = 30;   // partition numbers a letter can name
constexpr int kMaxTables = 16;       // the longest chain of partition tables we follow

class Medium {
 public:
  Medium(const SectorReader& read, uint32_t bytesPerSector, uint32_t totalSectors)
      : read_(read), bps_(bytesPerSector), total_(totalSectors), buf_(bytesPerSector) {}
  const uint8_t* Read(uint32_t sector) {
    if (sector >= total_ || !read_(sector, buf_.data())) return nullptr;
    return buf_.data();
  }
  uint32_t bps() const { return bps_; }
  uint32_t total() const { return total_; }
  // A region that does not lie wholly on the medium keeps its number but cannot be opened.
  void Add(std::vector<PartitionRegion>* out, uint64_t start, uint64_t sectors) const {
    if (out->size() >= kMaxPartitions) return;
    if (sectors == 0 || start + sectors > total_) out->push_back({0, 0});
    else out->push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(sectors)});
  }

 private:
  const SectorReader& read_;
  uint32_t bps_;
  uint32_t total_;
  std::vector<uint8_t> buf_;
};

bool TagChecksumOk(const uint8_t* tag) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  return sum == tag[4];
}

// The program shows exactly the volumes it recognises, and a letter must open the volume
// shown under it: so what counts as a layout, and which of its entries get a number, is the
// program's rule, read here by the driver's own code.
constexpr uint32_t kRecognitionEnd = 252;  // the recognition sequence is looked for below this sector
constexpr uint32_t kMaxSequence = 256;     // sectors of a descriptor sequence walked at most
constexpr int kMaxNsrRecords = 32;         // partition descriptors the program records

bool FindNsr(Medium& m, std::vector<PartitionRegion>* out) {
  const uint32_t bps = m.bps();
  const uint8_t* s = m.Read(32768 / bps);
  if (!s || s[0] != 0 || std::memcmp(s + 1, "BEA01", 5) != 0) return false;
  for (uint32_t k = 1;; ++k) {
    const uint32_t sector = (32768 + 2048 * k) / bps;
    if (sector >= kRecognitionEnd || !(s = m.Read(sector))) return false;
    if (s[0] == 0 && std::memcmp(s + 1, "NSR02", 5) == 0) break;
    if (std::memcmp(s + 1, "TEA01", 5) == 0) return false;
  }
  const uint8_t* avdp = m.Read(256);
  if (!avdp || Le16(avdp) != 2) return false;
  const uint32_t location = Le32(avdp + 20);
  const uint32_t count = std::min(Le32(avdp + 16) / bps, kMaxSequence);
  int recorded = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const uint64_t sector = uint64_t{location} + j;
    const uint8_t* d = sector <= UINT32_MAX ? m.Read(static_cast<uint32_t>(sector)) : nullptr;
    if (!d) break;
    if (!TagChecksumOk(d)) continue;  // a damaged descriptor hides only itself
    const uint16_t tag = Le16(d);
    if (tag == 8) break;
    if (tag != 5 || Le16(d + 20) != 1 || recorded == kMaxNsrRecords) continue;
    ++recorded;
    if (std::memcmp(d + 25, "+FDC01", 6) == 0 || std::memcmp(d + 25, "+NSR02", 6) == 0)
      m.Add(out, Le32(d + 188), Le32(d + 192));
  }
  return true;
}

bool IsFatBootSector(const uint8_t* b) {
  if ((b[0] != 0xEB && b[0] != 0xE9) || b[510] != 0x55 || b[511] != 0xAA) return false;
  uint16_t bps = Le16(b + 11);
  return bps >= 512 && bps % 512 == 0 && Le16(b + 14) != 0 && (b[16] == 1 || b[16] == 2) &&
         (Le16(b + 19) != 0 || Le32(b + 32) != 0) && Le16(b + 17) != 0;
}

// A FAT boot sector at sector 0 whose volume fits the medium and whose first FAT can be read.
// A larger volume is what a partitioned medium keeps of an old super-floppy: its table rules.
bool IsSuperFloppy(Medium& m) {
  const uint8_t* s = m.Read(0);
  if (!s || !IsFatBootSector(s)) return false;
  const uint32_t volumeBps = Le16(s + 11);
  uint64_t volumeSectors = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  if (volumeBps > m.bps()) volumeSectors *= volumeBps / m.bps();
  else if (volumeBps < m.bps()) volumeSectors /= m.bps() / volumeBps;
  if (volumeSectors > m.total()) return false;
  const uint64_t firstFat = uint64_t{Le16(s + 14)} * Le16(s + 11);
  return m.Read(static_cast<uint32_t>(firstFat / m.bps())) != nullptr;
}

bool FindPcAt(Medium& m, std::vector<PartitionRegion>* out) {
  uint64_t table = 0;
  uint32_t extStart = 0;
  for (int t = 0;; ++t) {
    const uint8_t* s = table <= UINT32_MAX ? m.Read(static_cast<uint32_t>(table)) : nullptr;
    if (!s || s[510] != 0x55 || s[511] != 0xAA) return false;
    uint8_t copy[70];  // disk signature, the two bytes after it and the four slots
    std::memcpy(copy, s + 440, sizeof copy);
    const uint8_t* slots = copy + 6;
    uint64_t next = 0;
    bool link = false, irregular = false, empty = true;
    for (int e = 0; e < 4; ++e) {
      const uint8_t* p = slots + 16 * e;
      const uint8_t type = p[4];
      const uint32_t first = Le32(p + 8), size = Le32(p + 12);
      if (p[0] != 0 && p[0] < 0x80) irregular = true;
      if (type == 0) continue;
      empty = false;
      if ((type & 0x3F) == 5) {
        if (first < 32 || size < 32 || link) return false;
        link = true;
        if (t == 0) extStart = first;
        next = t == 0 ? first : uint64_t{extStart} + first;
        continue;
      }
      if ((type & 0x3F) == 0) {
        irregular = true;  // no volume, no number
        continue;
      }
      m.Add(out, table + first, size);
    }
    if (t == 0) {
      if (empty) {
        for (int i = 0; i < 64; ++i) irregular = irregular || slots[i] != 0;
        if (Le32(copy) == 0) irregular = true;
      }
      if (irregular) return false;  // not a master boot record the program takes
    }
    if (next == 0) return true;
    if (t + 1 == kMaxTables) return false;
    table = next;
  }
}

bool FindKzt(Medium& m, std::vector<PartitionRegion>* out) {
  const uint8_t* s = m.Read(1);
  if (!s || std::memcmp(s, "VELTAR", 6) != 0) return false;
  for (int k = 0; k < 10 && 32 + 48 * k + 10 <= static_cast<int>(m.bps()); ++k) {
    const uint8_t* e = s + 32 + 48 * k;
    if (e[1] == 0) continue;
    m.Add(out, Le32(e + 2), Le32(e + 6));
  }
  return true;
}

}  // namespace

std::vector<PartitionRegion> FindPartitions(const SectorReader& read, uint32_t bytesPerSector,
                                            uint32_t totalSectors) {
  std::vector<PartitionRegion> out{{0, totalSectors}};
  // The program reads no layout on other sector sizes.
  if (totalSectors == 0 || (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048)) return out;
  Medium m(read, bytesPerSector, totalSectors);
  std::vector<PartitionRegion> parts;
  const auto tried = [&parts](bool found) {
    if (!found) parts.clear();
    return found;
  };
  if (tried(FindNsr(m, &parts))) {
  } else if (IsSuperFloppy(m)) {
    parts.push_back({0, totalSectors});
  } else if (!tried(FindPcAt(m, &parts))) {
    FindKzt(m, &parts);
  }
  for (const PartitionRegion& p : parts) {
    if (out.size() > kMaxPartitions) break;
    out.push_back(p);
  }
  return out;
}

}  // namespace machine
