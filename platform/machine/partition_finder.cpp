// The MO class driver's own reader of the partitions on a medium. It follows the media
// formats, not the program's recogniser: the two agree because both read the same bytes.
#include <cstring>
#include <set>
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

bool FindNsr(Medium& m, std::vector<PartitionRegion>* out) {
  const uint32_t bps = m.bps();
  const uint8_t* s = m.Read(32768 / bps);
  if (!s) return false;
  const uint8_t* vsd = s + 32768 % bps;
  if (vsd[0] != 0 || std::memcmp(vsd + 1, "BEA01", 5) != 0) return false;
  bool nsr = false;
  for (uint32_t k = 1; k < 64 && !nsr; ++k) {
    uint64_t off = 32768 + 2048ull * k;
    s = m.Read(static_cast<uint32_t>(off / bps));
    if (!s) return false;
    vsd = s + off % bps;
    if (std::memcmp(vsd + 1, "NSR02", 5) == 0 || std::memcmp(vsd + 1, "NSR03", 5) == 0) nsr = true;
    else if (std::memcmp(vsd + 1, "TEA01", 5) == 0) return false;
  }
  if (!nsr) return false;
  const uint8_t* avdp = m.Read(256);
  if (!avdp || Le16(avdp) != 2 || !TagChecksumOk(avdp)) return false;
  uint32_t length = Le32(avdp + 16), location = Le32(avdp + 20);
  uint32_t count = length / bps;
  if (count > 256) count = 256;
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t* d = m.Read(location + j);
    if (!d || !TagChecksumOk(d)) break;
    uint16_t tag = Le16(d);
    if (tag == 8) break;
    if (tag == 5 && (std::memcmp(d + 25, "+FDC01", 6) == 0 || std::memcmp(d + 25, "+NSR02", 6) == 0)) {
      m.Add(out, Le32(d + 188), Le32(d + 192));
    }
  }
  return true;
}

bool IsFatBootSector(const uint8_t* b) {
  if ((b[0] != 0xEB && b[0] != 0xE9) || b[510] != 0x55 || b[511] != 0xAA) return false;
  uint16_t bps = Le16(b + 11);
  return bps >= 512 && bps % 512 == 0 && Le16(b + 14) != 0 && (b[16] == 1 || b[16] == 2) &&
         (Le16(b + 19) != 0 || Le32(b + 32) != 0) && b[13] != 0;
}

bool FindPcAt(Medium& m, std::vector<PartitionRegion>* out) {
  uint32_t table = 0, extStart = 0, extEnd = 0;
  std::set<uint32_t> seen;
  for (int t = 0; t < kMaxTables; ++t) {
    if (!seen.insert(table).second) break;  // a chain that loops back ends here
    const uint8_t* s = m.Read(table);
    if (!s || s[510] != 0x55 || s[511] != 0xAA) return t > 0;
    uint8_t copy[64];
    std::memcpy(copy, s + 446, 64);
    uint32_t next = 0;
    for (int e = 0; e < 4; ++e) {
      const uint8_t* p = copy + 16 * e;
      uint8_t type = p[4];
      uint32_t first = Le32(p + 8), size = Le32(p + 12);
      if (type == 0) continue;
      if ((type & 0x3F) == 5) {
        if (next != 0) continue;  // one link per table
        uint64_t link = t == 0 ? first : static_cast<uint64_t>(extStart) + first;
        if (t == 0) {
          extStart = first;
          extEnd = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(first) + size, m.total()));
        }
        if (link != 0 && link < m.total() && (t == 0 || (link > extStart && link < extEnd)))
          next = static_cast<uint32_t>(link);
        continue;
      }
      if ((type & 0x3F) == 0) continue;
      m.Add(out, static_cast<uint64_t>(table) + first, size);
    }
    if (next == 0) break;
    table = next;
  }
  return true;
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
  if (totalSectors == 0 || bytesPerSector < 512 || bytesPerSector % 512 != 0) return out;
  Medium m(read, bytesPerSector, totalSectors);
  std::vector<PartitionRegion> parts;
  if (FindNsr(m, &parts)) {
  } else if (const uint8_t* s = m.Read(0); s && IsFatBootSector(s)) {
    parts.push_back({0, totalSectors});
  } else if (parts.clear(), FindPcAt(m, &parts)) {
  } else {
    parts.clear();
    FindKzt(m, &parts);
  }
  for (const PartitionRegion& p : parts) {
    if (out.size() > kMaxPartitions) break;
    out.push_back(p);
  }
  return out;
}

}  // namespace machine
