#include "platform/medium_layout.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

LayoutObserver kNoObserver;

class Reading {
 public:
  Reading(const LayoutReader& read, uint32_t bps, uint32_t total, LayoutObserver& seen)
      : read_(read), bps_(bps), total_(total), seen_(seen) {}

  const uint8_t* Read(uint64_t sector) { return sector < total_ ? read_(static_cast<uint32_t>(sector)) : nullptr; }

  bool Nsr(std::vector<NumberedRegion>* out) {
    const uint8_t* s = Read(32768 / bps_);
    if (!s || s[0] != 0 || std::memcmp(s + 1, "BEA01", 5) != 0) return false;
    for (uint32_t k = 1;; ++k) {
      const uint32_t sector = (32768 + 2048 * k) / bps_;
      if (sector >= kNsrRecognitionEnd || !(s = Read(sector))) return false;
      if (s[0] == 0 && std::memcmp(s + 1, "NSR02", 5) == 0) break;
      if (std::memcmp(s + 1, "TEA01", 5) == 0) return false;
    }
    const uint8_t* anchor = Read(256);
    if (!anchor || Le16(anchor) != 2) return false;
    const uint32_t location = Le32(anchor + 20);
    const uint32_t count = std::min(Le32(anchor + 16) / bps_, kMaxNsrSequence);
    seen_.NsrAnchor(anchor);
    int recorded = 0;
    for (uint32_t j = 0; j < count; ++j) {
      const uint64_t sector = uint64_t{location} + j;
      const uint8_t* d = Read(sector);
      if (!d) break;
      if (!NsrTagChecksumOk(d)) continue;  // a damaged descriptor hides only itself
      seen_.NsrDescriptor(static_cast<uint32_t>(sector), d);
      const uint16_t tag = Le16(d);
      if (tag == 8) break;
      if (tag != 5 || Le16(d + 20) != 1 || recorded == kMaxNsrRecords) continue;
      ++recorded;
      if (NsrContents(d) != 0) out->push_back({Le32(d + 188), Le32(d + 192)});
    }
    return true;
  }

  // A FAT boot sector at sector 0 whose volume fits the medium and whose first FAT can be
  // read. A larger volume is what a partitioned medium keeps of an old super-floppy (sfdisk
  // keeps bytes 0-445): its table rules.
  bool SuperFloppy(std::vector<NumberedRegion>* out) {
    const uint8_t* s = Read(0);
    if (!s || (s[0] != 0xEB && s[0] != 0xE9) || !HasBootSignature(s) || !FatParametersValid(s)) return false;
    if (FatVolumeMediaSectors(s, bps_) > total_) return false;
    const std::vector<uint8_t> boot(s, s + bps_);
    const uint64_t firstFat = uint64_t{Le16(s + 14)} * Le16(s + 11);
    const uint8_t* fat = Read(firstFat / bps_);
    if (!fat) return false;
    seen_.SuperFloppy(boot.data(), fat[firstFat % bps_]);
    out->push_back({0, total_});
    return true;
  }

  bool PcAt(std::vector<NumberedRegion>* out) {
    uint64_t sector = 0;
    uint32_t extendedStart = 0;
    const auto refuse = [&](ChainBreak why, uint64_t at, int tables) {
      seen_.PcAtRefused(why, at, tables);
      return false;
    };
    for (int t = 0;; ++t) {
      const uint8_t* s = Read(sector);
      if (!s) return refuse(ChainBreak::kUnreadable, sector, t);
      if (!HasBootSignature(s)) return refuse(ChainBreak::kNoSignature, sector, t);
      uint64_t next = 0;
      bool link = false, irregular = false, empty = true, onMedium = false;
      for (int e = 0; e < 4; ++e) {
        const uint8_t* p = s + 446 + 16 * e;
        const uint8_t type = p[4];
        const uint32_t first = Le32(p + 8), size = Le32(p + 12);
        if (p[0] != 0 && p[0] < 0x80) irregular = true;
        if (type == 0) continue;
        empty = false;
        if (sector + first < total_) onMedium = true;
        if (IsPcAtLink(type)) {
          if (first < kMinLinkSectors || size < kMinLinkSectors || link)
            return refuse(ChainBreak::kBadLink, sector, t);
          link = true;
          if (t == 0) extendedStart = first;
          next = t == 0 ? first : uint64_t{extendedStart} + first;
          continue;
        }
        if (!TakesNumber(type)) {
          irregular = true;
          continue;
        }
        out->push_back({sector + first, size});
      }
      if (t == 0) {
        if (empty) {
          for (int i = 446; i < 510; ++i) irregular = irregular || s[i] != 0;
          if (Le32(s + 440) == 0) irregular = true;  // no disk signature: an empty sector, not a table
        }
        // Entries of which none begins on the medium are the bytes of another system's boot
        // sector there (a file system over the whole medium), not a table.
        if (!empty && !onMedium) irregular = true;
        // Irregular entries after the master boot record only make the medium not editable.
        if (irregular) return refuse(ChainBreak::kIrregularMaster, 0, 0);
      }
      seen_.PcAtTable(t, static_cast<uint32_t>(sector), s);
      if (next == 0) return true;
      if (t + 1 == kMaxChainTables) return refuse(ChainBreak::kTooLong, next, t + 1);
      sector = next;
    }
  }

  bool Kzt(std::vector<NumberedRegion>* out) {
    const uint8_t* s = Read(1);
    if (!s || std::memcmp(s, "VELTAR", 6) != 0) return false;
    seen_.Kzt(s);
    for (int k = 0; k < 10; ++k) {
      const uint8_t* e = s + 32 + 48 * k;
      if (e[1] != 0) out->push_back({Le32(e + 2), Le32(e + 6)});
    }
    return true;
  }

 private:
  const LayoutReader& read_;
  uint32_t bps_;
  uint32_t total_;
  LayoutObserver& seen_;
};

}  // namespace

int NsrContents(const uint8_t* d) {
  if (std::memcmp(d + 25, "+FDC01", 6) == 0) return 1;
  if (std::memcmp(d + 25, "+NSR02", 6) == 0) return 2;
  return 0;
}

bool NsrTagChecksumOk(const uint8_t* tag) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  return sum == tag[4];
}

bool FatParametersValid(const uint8_t* b) {
  const uint16_t bps = Le16(b + 11);
  return bps >= 512 && bps % 512 == 0 && Le16(b + 14) != 0 && (b[16] == 1 || b[16] == 2) &&
         (Le16(b + 19) != 0 || Le32(b + 32) != 0) && Le16(b + 17) != 0;
}

uint64_t FatVolumeMediaSectors(const uint8_t* b, uint32_t mediaBps) {
  const uint32_t volumeBps = Le16(b + 11);
  uint64_t sectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  if (volumeBps > mediaBps) sectors *= volumeBps / mediaBps;
  else if (volumeBps < mediaBps) sectors /= mediaBps / volumeBps;
  return sectors;
}

MediumLayout ReadMediumLayout(const LayoutReader& read, uint32_t bytesPerSector, uint32_t totalSectors,
                              LayoutObserver* observer) {
  MediumLayout layout;
  if (totalSectors == 0 || (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048))
    return layout;
  Reading r(read, bytesPerSector, totalSectors, observer ? *observer : kNoObserver);
  std::vector<NumberedRegion>& n = layout.numbered;
  const auto tried = [&n](bool found) {
    if (!found) n.clear();
    return found;
  };
  if (tried(r.Nsr(&n))) layout.kind = MediumKind::kNsr;
  else if (tried(r.SuperFloppy(&n))) layout.kind = MediumKind::kSuperFloppy;
  else if (tried(r.PcAt(&n))) layout.kind = MediumKind::kPcAt;
  else if (tried(r.Kzt(&n))) layout.kind = MediumKind::kKzt;
  return layout;
}

}  // namespace platform
