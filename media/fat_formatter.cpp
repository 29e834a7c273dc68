#include "media/fat_formatter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ondisk/endian.h"

namespace {

constexpr uint8_t kBootTemplate[64] = {
    0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0',  // jump, OEM name
    0x00, 0x02,                                                 // 11: bytes per sector 512
    0x04,                                                       // 13: sectors per cluster
    0x01, 0x00,                                                 // 14: reserved sectors
    0x02,                                                       // 16: FATs
    0x00, 0x02,                                                 // 17: root entries 512
    0x00, 0x00,                                                 // 19: total sectors (16 bit)
    0xF0,                                                       // 21: media byte
    0x00, 0x00,                                                 // 22: FAT size
    0x19, 0x00,                                                 // 24: track length 25
    0x01, 0x00,                                                 // 26: heads
    0x00, 0x00, 0x00, 0x00,                                     // 28: hidden sectors
    0x00, 0x00, 0x00, 0x00,                                     // 32: total sectors (32 bit)
    0x80, 0x00, 0x29,                                           // 36: drive, reserved, signature
    0x00, 0x00, 0x00, 0x00,                                     // 39: serial number
    'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' ',      // 43: label field
    'F', 'A', 'T', '1', '6', ' ', ' ', ' ',                     // 54: file-system name
    0x00, 0x00};                                                // 62
static_assert(sizeof kBootTemplate == 64);

constexpr uint8_t kNoName[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Largest volume in megabytes, cluster size in bytes; the list ends with size 0.
struct ClusterStep {
  uint32_t megabytes;
  uint32_t clusterBytes;
};
constexpr ClusterStep kClusterTable[] = {{128, 2048},   {256, 4096},   {512, 8192},
                                         {1024, 16384}, {2048, 32768}, {0, 32768}};

constexpr uint8_t kMediaByte = 0xF0;
constexpr uint8_t kDosFatByte = 0xF8;
constexpr uint32_t kRootEntries = 512;
constexpr uint64_t kMaxFat16Clusters = 65524;  // more, and readers take the volume for FAT32

using ondisk::Le16;
using ondisk::Le32;
using ondisk::PutLe16;
using ondisk::PutLe32;

bool SupportedSectorSize(uint32_t b) { return b == 512 || b == 1024 || b == 2048; }
uint8_t FirstFatByte(uint32_t formatType) { return formatType == FT_SFPD_DOS ? kDosFatByte : kMediaByte; }

}  // namespace

CFatFormatter::CFatFormatter(ISectorIo& io, uint32_t bytesPerSector, uint32_t totalSectors, uint8_t* work)
    : io_(io), bps_(bytesPerSector), total_(totalSectors), work_(work) {}

FAT_PARAMETERS CFatFormatter::ComputeParameters(uint32_t b, uint32_t totalSectors) {
  FAT_PARAMETERS p{};
  if (b == 0) return p;
  uint32_t t = std::min<uint64_t>(totalSectors, static_cast<uint64_t>(1048576 / b) * 2048);
  uint32_t g = 32;
  if (b == 512 && t < 0x6D000) {
    g = 25;
    if (t > 248800 && t <= 0x3CC00) t = 248800;
  }
  t -= t % g;
  p.trackLength = g;

  const uint32_t k = (1048576 / b) % 65536;
  const uint32_t m = k == 0 ? 0 : (t + k - 1) / k;
  const ClusterStep* step = kClusterTable;
  while (step->megabytes != 0 && step->megabytes < m) ++step;
  p.sectorsPerCluster = step->clusterBytes / b;
  p.rootSectors = kRootEntries / (b / 32);
  const uint64_t s = p.sectorsPerCluster;
  auto fatSectors = [&](uint64_t total) {
    const uint64_t numerator = total - 1 - p.rootSectors + 2 * s;
    const uint64_t denominator = 2 + s * b / 2;
    return static_cast<uint32_t>((numerator + denominator - 1) / denominator);
  };
  p.fatSectors = fatSectors(t);
  // Two gigabytes of 32 KB clusters are a few clusters more than FAT16 can number; the
  // volume then ends, like the two-gigabyte cut itself, before the medium does.
  while (s != 0) {
    const uint64_t overhead = 1 + 2ull * p.fatSectors + p.rootSectors;
    const uint64_t clusters = t > overhead ? (t - overhead) / s : 0;
    if (clusters <= kMaxFat16Clusters) break;
    t -= static_cast<uint32_t>((clusters - kMaxFat16Clusters) * s);
    t -= t % g;
    p.fatSectors = fatSectors(t);
  }
  p.totalSectors = t;
  return p;
}

uint64_t CFatFormatter::Clusters(const FAT_PARAMETERS& p) {
  const uint64_t overhead = 1 + 2ull * p.fatSectors + p.rootSectors;
  return p.sectorsPerCluster != 0 && p.totalSectors > overhead ? (p.totalSectors - overhead) / p.sectorsPerCluster : 0;
}

bool CFatFormatter::Fits(const FAT_PARAMETERS& p) { return Clusters(p) >= kMinFat16Clusters; }

uint32_t CFatFormatter::SmallestSectors(uint32_t b) {
  if (b != 512 && b != 1024 && b != 2048) return 0;
  // Clusters grow with the size below the first step of the cluster table: search from a
  // bound that is surely too small.
  uint32_t t = kMinFat16Clusters * (2048 / b);
  while (!Fits(ComputeParameters(b, t))) ++t;
  return t;
}

void CFatFormatter::BuildBootSector(uint8_t* sector, uint32_t b, const FAT_PARAMETERS& p, uint32_t serial) {
  std::memcpy(sector, kBootTemplate, sizeof kBootTemplate);
  PutLe16(sector + 11, b);
  sector[13] = static_cast<uint8_t>(p.sectorsPerCluster);
  PutLe16(sector + 14, 1);
  sector[16] = 2;
  PutLe16(sector + 17, kRootEntries);
  const bool small = p.totalSectors < 65536;
  PutLe16(sector + 19, small ? p.totalSectors : 0);
  sector[21] = kMediaByte;
  PutLe16(sector + 22, p.fatSectors);
  PutLe16(sector + 24, p.trackLength);
  PutLe16(sector + 26, 1);
  PutLe32(sector + 28, 0);
  PutLe32(sector + 32, small ? 0 : p.totalSectors);
  PutLe32(sector + 39, serial);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

void CFatFormatter::MakeLabelEntry(uint8_t* entry, const char* label, const std::tm* localTime) {
  if (static_cast<unsigned char>(label[0]) <= 32) {
    entry[0] = 0xE5;
    return;
  }
  std::memset(entry, 0, 32);
  std::memset(entry, ' ', 11);
  const size_t n = std::min<size_t>(std::strlen(label), 11);
  std::memcpy(entry, label, n);
  entry[11] = 0x08;
  if (localTime) {
    const uint32_t time = static_cast<uint32_t>(localTime->tm_hour * 2048 + localTime->tm_min * 32 + localTime->tm_sec / 2);
    const int year = std::clamp(localTime->tm_year + 1900 - 1980, 0, 127);
    const uint32_t date = static_cast<uint32_t>(year * 512 + (localTime->tm_mon + 1) * 32 + localTime->tm_mday);
    PutLe16(entry + 22, time);
    PutLe16(entry + 24, date);
  }
}

void CFatFormatter::MakeLabelEntry(uint8_t* entry, const char* label) {
  // localtime's result is shared by every thread; the drive workers format in parallel.
  static std::mutex clockMutex;
  std::tm now{};
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    const std::time_t t = std::time(nullptr);
    if (t != static_cast<std::time_t>(-1)) {
      if (const std::tm* local = std::localtime(&t)) {
        now = *local;
        known = true;
      }
    }
  }
  MakeLabelEntry(entry, label, known ? &now : nullptr);
}

int CFatFormatter::WriteSuperFloppy(MO_MEDIA_INFO& info, uint32_t serial) {
  if (info.formatType != FT_SFPD_NT && info.formatType != FT_SFPD_DOS) return 0;
  if (!SupportedSectorSize(bps_) || !work_) return 0;
  return (info.body.superFloppy.state & ST_FORMAT) ? Format(info, serial) : Update(info, serial);
}

// Only the medium's own answer for its sectors (a medium error, sectors never written) is an
// area to clear; a drive that lost or changed its medium ends the check, or its zeros would
// go onto whatever came in.
bool CFatFormatter::AreaToClear() {
  const platform::Error e = io_.LastError();
  return e == platform::Error::kCrc || e == platform::Error::kNoDataDetected;
}

int CFatFormatter::VerifyOrClear(uint32_t first, uint32_t count) {
  const uint32_t piece = PieceSectors();
  while (count > 0) {
    const uint32_t block = std::min<uint32_t>(count, 1024);
    if (!io_.VerifySectors(first, block)) {
      if (!AreaToClear()) return 0;
      std::memset(work_, 0, kWorkSize);
      for (uint32_t done = 0; done < block;) {
        if (io_.IsStopRequested()) return 0;
        const uint32_t c = std::min(piece, block - done);
        if (!io_.VerifySectors(first + done, c) && (!AreaToClear() || !io_.WriteSectors(work_, first + done, c)))
          return 0;
        done += c;
      }
    }
    if (io_.IsStopRequested()) return 0;
    first += block;
    count -= block;
  }
  return 1;
}

int CFatFormatter::WriteZeros(uint32_t sector, uint32_t count) {
  std::memset(work_, 0, kWorkSize);
  return WriteStructure(sector, count, 0);
}

// Writes count sectors of the work buffer in pieces; after each piece the first rezeroBytes
// are cleared, so that only the structure's first sector carries them.
int CFatFormatter::WriteStructure(uint32_t sector, uint32_t count, uint32_t rezeroBytes) {
  const uint32_t piece = PieceSectors();
  while (count > 0) {
    const uint32_t c = std::min(piece, count);
    if (!io_.WriteSectors(work_, sector, c)) return 0;
    std::memset(work_, 0, rezeroBytes);
    sector += c;
    count -= c;
  }
  return 1;
}

int CFatFormatter::Format(MO_MEDIA_INFO& info, uint32_t serial) {
  MO_SUPER_FLOPPY& sf = info.body.superFloppy;
  const FAT_PARAMETERS p = ComputeParameters(bps_, total_);
  // A medium too small for a FAT16 volume (its size may be known only after a physical
  // format) fails before anything is written.
  if (!Fits(p)) return 0;
  if (info.physicalFormat == 1) sf.state |= ST_QUICK;
  if (!(sf.state & ST_QUICK) && !VerifyOrClear(0, p.totalSectors)) return 0;

  // The head of the volume (boot sector, both FATs, the root directory) and the clears of
  // the places where other systems begin (0, 32 KiB, sector 256), each run of them as one
  // write: on a real device every write waits until it is on the medium.
  const uint32_t rootSectors = (kRootEntries * 32 + bps_ - 1) / bps_;
  const uint32_t head = 1 + 2 * p.fatSectors + rootSectors;
  struct Run {
    uint32_t first, count;
  };
  std::vector<Run> runs{{0, head}};
  if (info.physicalFormat != 1) {
    const uint32_t n = 8192 / bps_;
    // Only what lies on the medium: a small one ends before the last of these places.
    for (const uint32_t at : {0u, 32768u / bps_, 256u})
      if (at < total_) runs.push_back({at, std::min(n, total_ - at)});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> merged;
  for (const Run& r : runs) {
    if (!merged.empty() && r.first <= merged.back().first + merged.back().count)
      merged.back().count = std::max(merged.back().count, r.first + r.count - merged.back().first);
    else
      merged.push_back(r);
  }

  std::vector<uint8_t> image(static_cast<size_t>(merged.front().count) * bps_);
  BuildBootSector(image.data(), bps_, p, serial);
  const uint8_t lead = FirstFatByte(info.formatType);
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* fat = image.data() + static_cast<size_t>(1 + i * p.fatSectors) * bps_;
    fat[0] = lead;
    fat[1] = fat[2] = fat[3] = 0xFF;
  }
  if (sf.label[0] != '\0') MakeLabelEntry(image.data() + static_cast<size_t>(1 + 2 * p.fatSectors) * bps_, sf.label);
  // The clears elsewhere first, as before: the new boot sector comes last, in the head's
  // write. The runs are one step, flushed once.
  uint32_t apart = 0;
  for (size_t k = 1; k < merged.size(); ++k) apart = std::max(apart, merged[k].count);
  const std::vector<uint8_t> zeros(static_cast<size_t>(apart) * bps_);
  std::vector<ISectorIo::Piece> pieces;
  for (size_t k = 1; k < merged.size(); ++k) pieces.push_back({zeros.data(), merged[k].first, merged[k].count});
  pieces.push_back({image.data(), 0, merged.front().count});
  return io_.WriteSectorsEach(pieces.data(), pieces.size());
}

int CFatFormatter::PatchByte(uint64_t byteOffset, uint8_t value) {
  const uint64_t sector = byteOffset / bps_;
  if (sector >= total_) return 0;
  if (!io_.ReadSectors(sector_, static_cast<uint32_t>(sector), 1)) return 0;
  sector_[byteOffset % bps_] = value;
  return io_.WriteSectors(sector_, static_cast<uint32_t>(sector), 1);
}

int CFatFormatter::Update(MO_MEDIA_INFO& info, uint32_t serial) {
  const MO_SUPER_FLOPPY& sf = info.body.superFloppy;
  if (!io_.ReadSectors(sector_, 0, 1)) return 0;
  const uint64_t volumeBps = Le16(sector_ + 11);
  const uint64_t reserved = Le16(sector_ + 14);
  const uint32_t fatCount = sector_[16];
  const uint32_t rootEntries = Le16(sector_ + 17);
  const uint64_t fatSize = Le16(sector_ + 22);

  // The label's place is found before anything is written: a label asked for that finds
  // none (a full root directory) fails the reflect, as it does inside a PC-AT partition,
  // and leaves the volume as it was. An empty label with no entry to clear needs none.
  int64_t slot = -1;
  if (sf.state & ST_RELABEL) {
    slot = FindLabelSlot((reserved + fatCount * fatSize) * volumeBps, rootEntries, sf.label);
    if (slot == -2) return 0;
    if (slot < 0 && static_cast<unsigned char>(sf.label[0]) > 0x20) return 0;
  }

  if (Le32(sector_ + 39) == 0) PutLe32(sector_ + 39, serial);
  std::memcpy(sector_ + 43, kNoName, sizeof kNoName);
  if (sf.state & ST_CONVERT) sector_[21] = kMediaByte;
  if (!io_.WriteSectors(sector_, 0, 1)) return 0;

  if (sf.state & ST_CONVERT) {
    const uint8_t lead = FirstFatByte(info.formatType);
    for (uint32_t i = 0; i < fatCount; ++i) {
      if (!PatchByte((reserved + i * fatSize) * volumeBps, lead)) return 0;
    }
  }
  if (!(sf.state & ST_RELABEL) || slot < 0) return 1;
  const uint64_t sector = static_cast<uint64_t>(slot) / bps_;
  if (!io_.ReadSectors(sector_, static_cast<uint32_t>(sector), 1)) return 0;
  MakeLabelEntry(sector_ + static_cast<uint64_t>(slot) % bps_, sf.label);
  return io_.WriteSectors(sector_, static_cast<uint32_t>(sector), 1);
}

// The byte offset of the entry the new label goes into; -1 when there is none, -2 when the
// directory cannot be read.
int64_t CFatFormatter::FindLabelSlot(uint64_t rootOffset, uint32_t entries, const char* label) {
  int64_t freeSlot = -1, labelSlot = -1, deletedSlot = -1;
  const uint32_t piece = PieceSectors();
  uint64_t loadedFirst = 0, loadedEnd = 0;  // byte range of the medium held in the work buffer
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = rootOffset + 32ull * i;
    if (at < loadedFirst || at + 32 > loadedEnd) {
      const uint64_t sector = at / bps_;
      const uint64_t lastByte = rootOffset + 32ull * entries;
      const uint64_t wanted = (lastByte + bps_ - 1) / bps_ - sector;
      if (sector >= total_) return -2;
      const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>({piece, wanted, total_ - sector}));
      if (!io_.ReadSectors(work_, static_cast<uint32_t>(sector), c)) return -2;
      loadedFirst = sector * bps_;
      loadedEnd = loadedFirst + static_cast<uint64_t>(c) * bps_;
      if (at + 32 > loadedEnd) return -2;  // the directory runs off the medium
    }
    const uint8_t* e = work_ + (at - loadedFirst);
    const uint8_t attr = e[11];
    if (e[0] == 0) {
      if (freeSlot < 0) freeSlot = static_cast<int64_t>(at);
      break;
    }
    if ((attr == 0x08 || attr == 0x28) && e[0] != 0xE5) {
      if (e[0] > 0x20) {
        labelSlot = static_cast<int64_t>(at);
        break;
      }
      freeSlot = static_cast<int64_t>(at);
      continue;
    }
    if (e[0] == 0xE5 && deletedSlot < 0) deletedSlot = static_cast<int64_t>(at);
  }
  if (labelSlot >= 0) return labelSlot;
  if (static_cast<unsigned char>(label[0]) > 0x20) return freeSlot >= 0 ? freeSlot : deletedSlot;
  return -1;
}
