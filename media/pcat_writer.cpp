// The PC-AT writer: master and extended boot records from the record's tables.
#include <algorithm>
#include <cstring>

#include "media/media_engine.h"
#include "ondisk/mbr.h"

namespace {

namespace mbr = ondisk::mbr;
using ondisk::Le32;
using ondisk::PutLe32;

constexpr uint32_t kClearBytes = 8192;

bool IsLink(uint8_t systemId) { return (systemId & 0x3F) == 5; }

}  // namespace

void CMediaEngine::SetChs(uint32_t first, uint32_t length, uint8_t* entry, uint32_t sectorsPerTrack,
                          uint32_t tracksPerCylinder) {
  const uint64_t c = static_cast<uint64_t>(sectorsPerTrack) * tracksPerCylinder;
  const uint64_t end = static_cast<uint64_t>(first) + length - (length ? 1 : 0);
  if (c == 0 || first / c > 1023 || end / c > 1023) {
    std::memset(entry + mbr::kStartChs, 0xFF, 3);
    std::memset(entry + mbr::kEndChs, 0xFF, 3);
    return;
  }
  auto put = [&](uint64_t a, uint8_t* chs) {
    const uint64_t cylinder = a / c, within = a % c;
    chs[0] = static_cast<uint8_t>(within / sectorsPerTrack);
    chs[1] = static_cast<uint8_t>((within % sectorsPerTrack + 1) | ((cylinder >> 2) & 0xC0));
    chs[2] = static_cast<uint8_t>(cylinder & 0xFF);
  };
  put(first, entry + mbr::kStartChs);
  put(end, entry + mbr::kEndChs);
}

// The places where recognition looks for a boot sector or partition table, the NSR
// recognition sequence and the NSR anchor.
int CMediaEngine::ClearOldStructures() {
  const uint32_t bps = bytesPerSector();
  if (bps == 0 || bps > kClearBytes || work_.size() < kClearBytes) return 0;
  std::memset(work_.data(), 0, kClearBytes);
  const uint32_t total = totalSectors();
  // Only what lies on the medium: a small one ends before the last of these places.
  for (uint32_t sector : {0u, 32768u / bps, 256u}) {
    if (sector >= total) continue;
    const uint32_t count = std::min(kClearBytes / bps, total - sector);
    if (!WriteSectors(work_.data(), sector, count)) return 0;
    sectorsWritten_ += count;
  }
  return 1;
}

int CMediaEngine::WritePcAtTable(int t) {
  MO_PC_AT& pc = record().body.pcAt;
  const uint32_t bps = bytesPerSector();
  if (bps < 512 || bps > kBufferSize || work_.size() < kBufferSize) return 0;
  if (pc.tableCount < 1 || pc.tableCount > 16 || t < 0 || t >= pc.tableCount) return 0;

  uint8_t* sector = work_.data();
  const MO_PC_TABLE& table = pc.tables[t];
  std::memset(sector, 0, kBufferSize);
  bool dirty;
  if (table.state & ST_NEW) {
    dirty = true;
    if (t == 0) sector[0] = 0xFA, sector[1] = 0x33, sector[2] = 0xC0;
  } else {
    dirty = false;
    if (!ReadSectors(sector, table.sector, 1)) return 0;
  }
  sector[mbr::kSignature] = 0x55;
  sector[mbr::kSignature + 1] = 0xAA;
  if (t == 0 && Le32(sector + mbr::kDiskSignature) == 0) {
    PutLe32(sector + mbr::kDiskSignature, NewSerialNumber());
    dirty = true;
  }
  for (int j = 0; j < 4; ++j) {
    const MO_PC_ENTRY& e = table.entries[j];
    uint8_t* raw = mbr::Entry(sector, j);
    // An unused entry is sixteen zero bytes: one that keeps another tool's CHS bytes would
    // make the table irregular once it is the last entry left, and the medium unreadable.
    const bool sameEntry = raw[mbr::kSystemId] == e.systemId && raw[mbr::kBootIndicator] == e.bootIndicator &&
                           Le32(raw + mbr::kStartSector) == e.start && Le32(raw + mbr::kSectorCount) == e.sectors;
    if (sameEntry && (e.systemId != 0 || std::all_of(raw, raw + mbr::kEntrySize, [](uint8_t b) { return b == 0; })))
      continue;
    std::memset(raw, 0, mbr::kEntrySize);
    raw[mbr::kSystemId] = e.systemId;
    if (e.systemId != 0) {
      raw[mbr::kBootIndicator] = e.bootIndicator;
      PutLe32(raw + mbr::kStartSector, e.start);
      PutLe32(raw + mbr::kSectorCount, e.sectors);
      uint32_t first = e.start + table.sector;
      if (IsLink(e.systemId)) first = t == 0 ? e.start : e.start + pc.extendedStart;
      SetChs(first, e.sectors, raw, sectorsPerTrack(), tracksPerCylinder());
    }
    dirty = true;
  }
  if (dirty) {
    if (!WriteSectors(sector, table.sector, 1)) return 0;
    ++sectorsWritten_;
  }
  return 1;
}
