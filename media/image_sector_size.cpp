#include "media/image_sector_size.h"

#include <array>
#include <cstring>

#include "ondisk/endian.h"

namespace {

constexpr std::array<uint32_t, 3> kSizes = {512, 1024, 2048};

struct StandardMedium {
  const char* name;
  uint32_t sectors, bytesPerSector;
};
constexpr StandardMedium kStandard[] = {{"128 MB", 248826, 512},  {"230 MB", 446325, 512},
                                        {"540 MB", 1041500, 512}, {"640 MB", 310352, 2048},
                                        {"1.3 GB", 605846, 2048}, {"2.3 GB", 1121512, 2048}};

using ondisk::Le16;
using ondisk::Le32;

bool IsMediumSize(uint32_t bps) { return bps == 512 || bps == 1024 || bps == 2048; }

std::string Sectors(uint32_t bps) { return std::to_string(bps) + "-byte sectors"; }

bool BootSignature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

// A FAT or NTFS boot sector: its bytes per sector, else 0.
uint32_t VolumeBytesPerSector(const uint8_t* s, const char** kind) {
  if ((s[0] != 0xEB && s[0] != 0xE9) || !BootSignature(s)) return 0;
  const uint32_t bps = Le16(s + 11);
  if (bps < 512 || bps % 512 != 0) return 0;
  if (std::memcmp(s + 3, "NTFS    ", 8) == 0) {
    *kind = "NTFS";
    return bps;
  }
  if (Le16(s + 14) == 0 || (s[16] != 1 && s[16] != 2) || Le16(s + 17) == 0 || (Le16(s + 19) == 0 && Le32(s + 32) == 0))
    return 0;
  *kind = "FAT";
  return bps;
}

class Probe {
 public:
  Probe(const ImageReader& read, uint64_t bytes) : read_(read), bytes_(bytes) {}

  bool Read(uint64_t offset, uint8_t* b, size_t len) const { return offset + len <= bytes_ && read_(offset, b, len); }

  void Nsr(std::vector<MO_SECTOR_SIZE_EVIDENCE>* out) const {
    uint8_t vrs[6];
    if (!Read(32768, vrs, sizeof vrs) || vrs[0] != 0 || std::memcmp(vrs + 1, "BEA01", 5) != 0) return;
    for (uint32_t bps : kSizes) {
      uint8_t tag[16];
      if (Read(256ull * bps, tag, sizeof tag) && Le16(tag) == 2 && Le32(tag + 12) == 256)
        out->push_back({bps, "the NSR anchor descriptor is at sector 256 of " + Sectors(bps)});
    }
  }

  void Kzt(std::vector<MO_SECTOR_SIZE_EVIDENCE>* out) const {
    for (uint32_t bps : kSizes) {
      uint8_t id[6];
      if (Read(bps, id, sizeof id) && std::memcmp(id, "VELTAR", 6) == 0)
        out->push_back({bps, "the KZT header is in sector 1 of " + Sectors(bps)});
    }
  }

  // Sector 0: a super-floppy's boot sector, or a master boot record. A table whose first
  // volume cannot confirm it only guesses from its extents, which never decides. A volume's
  // own sector size that no medium has (4096) tells nothing of the medium's: a FAT or NTFS
  // volume may use larger sectors than the medium it lies on.
  void FirstSector(std::vector<MO_SECTOR_SIZE_EVIDENCE>* out, std::vector<MO_SECTOR_SIZE_EVIDENCE>* weak,
                   std::vector<std::string>* ignored) const {
    uint8_t s[512];
    if (!Read(0, s, sizeof s)) return;
    const char* kind = "";
    if (uint32_t bps = VolumeBytesPerSector(s, &kind)) {
      const std::string gives = std::string("the ") + kind + " boot sector gives " + std::to_string(bps) +
                                " bytes per sector";
      if (IsMediumSize(bps)) out->push_back({bps, gives});
      else ignored->push_back(gives + ", which is no medium's sector size");
      return;
    }
    if (BootSignature(s)) PcAt(s, out, weak);
  }

  void Capacity(std::vector<MO_SECTOR_SIZE_EVIDENCE>* out) const {
    for (const StandardMedium& m : kStandard)
      if (bytes_ == static_cast<uint64_t>(m.sectors) * m.bytesPerSector)
        out->push_back({m.bytesPerSector, std::string("the image has the size of a standard ") + m.name +
                                              " medium of " + Sectors(m.bytesPerSector)});
  }

 private:
  // The table's extents against the image, and the boot sector its first volume starts with.
  void PcAt(const uint8_t* mbr, std::vector<MO_SECTOR_SIZE_EVIDENCE>* out,
            std::vector<MO_SECTOR_SIZE_EVIDENCE>* weak) const {
    uint64_t end = 0;
    uint32_t firstVolume = 0;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* e = mbr + 446 + 16 * i;
      if ((e[4] & 0x3F) == 0) continue;
      any = true;
      end = std::max<uint64_t>(end, static_cast<uint64_t>(Le32(e + 8)) + Le32(e + 12));
      const bool extended = e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85;
      if (!extended && firstVolume == 0) firstVolume = Le32(e + 8);
    }
    if (!any || end == 0) return;
    for (uint32_t bps : kSizes) {
      uint8_t boot[512];
      const char* kind = "";
      if (firstVolume != 0 && end * bps <= bytes_ && Read(static_cast<uint64_t>(firstVolume) * bps, boot, sizeof boot) &&
          VolumeBytesPerSector(boot, &kind) == bps) {
        out->push_back({bps, std::string("the first PC-AT partition holds a ") + kind +
                                 " boot sector where it starts with " + Sectors(bps)});
        return;
      }
    }
    // No volume to confirm it. Extents alone are told only where they really disagree with
    // 512: read with 512-byte sectors the partitions leave most of the image unused, while
    // with a larger size they end where the image ends (partitioners leave at most a cylinder
    // or an alignment unit after the last partition).
    const uint64_t slack = bytes_ / 32;
    if (end * 512 + bytes_ / 2 > bytes_) return;
    for (auto it = kSizes.rbegin(); it != kSizes.rend(); ++it) {
      if (*it == 512 || end * *it > bytes_ || end * *it + slack < bytes_) continue;
      weak->push_back({*it, "the PC-AT table's partitions end at the image's end with " + Sectors(*it) +
                               " (with 512-byte sectors they leave " +
                               std::to_string((bytes_ - end * 512) * 100 / bytes_) + "% of it unused)"});
      return;
    }
  }

  const ImageReader& read_;
  uint64_t bytes_;
};

}  // namespace

MO_IMAGE_SECTOR_SIZE GuessImageSectorSize(const ImageReader& read, uint64_t imageBytes) {
  MO_IMAGE_SECTOR_SIZE g;
  Probe p(read, imageBytes);
  p.Nsr(&g.evidence);
  p.Kzt(&g.evidence);
  std::vector<MO_SECTOR_SIZE_EVIDENCE> weak;
  std::vector<std::string> ignored;
  p.FirstSector(&g.evidence, &weak, &ignored);
  p.Capacity(&g.evidence);
  for (const MO_SECTOR_SIZE_EVIDENCE& e : g.evidence) {
    if (imageBytes % e.bytesPerSector != 0) continue;  // no medium of that size can be this image
    g.bytesPerSector = e.bytesPerSector;
    g.reason = e.reason;
    g.fromEvidence = true;
    break;
  }
  // Extents are kept to be warned about, never to decide.
  g.evidence.insert(g.evidence.end(), weak.begin(), weak.end());
  if (g.fromEvidence) return g;
  g.reason = "nothing in the image tells its sector size; 512 bytes assumed";
  if (!weak.empty()) g.reason = "a partition table's extents alone do not tell the sector size; 512 bytes assumed";
  if (!ignored.empty()) g.reason = ignored.front() + "; 512 bytes assumed";
  return g;
}

std::vector<std::string> SectorSizeDisagreements(const MO_IMAGE_SECTOR_SIZE& guess, uint32_t bytesPerSector) {
  std::vector<std::string> lines;
  for (const MO_SECTOR_SIZE_EVIDENCE& e : guess.evidence) {
    if (e.bytesPerSector == bytesPerSector) continue;
    lines.push_back(e.reason + ", not " + std::to_string(bytesPerSector) + " bytes per sector");
  }
  return lines;
}
