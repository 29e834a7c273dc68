#include "media/media_engine.h"

#include "media/edit_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/label_text.h"
#include "platform/medium_layout.h"

namespace {

using platform::HasBootSignature;
using platform::Le16;
using platform::Le32;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// A volume or table that reaches past the last sector cannot be edited safely.
bool BeyondEnd(uint64_t start, uint64_t sectors, uint32_t total) { return start + sectors > total; }

}  // namespace

CMediaEngine::CMediaEngine(const platform::Host& host, uint32_t driveNumber, MO_MEDIA_INFO* record,
                           IEngineDrive* drive)
    : CMoDevice(host, driveNumber), info_(record), drive_(drive) {}

CMediaEngine::~CMediaEngine() { buffer_.reset(); }

void CMediaEngine::EnsureBuffer() {
  if (!buffer_) {
    buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
    std::memset(buffer_.get(), 0, kBufferSize);
  }
}

uint32_t CMediaEngine::OemCodePage() const {
  return host().environment ? host().environment->OemCodePage() : platform::kDefaultOemCodePage;
}

void CMediaEngine::ClearBody() { std::memset(&info_->body, 0, sizeof info_->body); }

int CMediaEngine::ReadSector(uint32_t sector) {
  if (cachedSector_ == static_cast<int64_t>(sector) && buffer_) return 1;
  cachedSector_ = -1;
  if (bytesPerSector() == 0 || bytesPerSector() > kBufferSize) return 0;
  EnsureBuffer();
  if (!ReadSectors(buffer_.get(), sector, 1)) return 0;
  cachedSector_ = sector;
  return 1;
}

int CMediaEngine::IsFatBootSector() const {
  if (!buffer_) return 0;
  const uint8_t* s = buffer_.get();
  if (info_->formatType == FT_KZT) {
    if (std::memcmp(s, "IPL1", 4) != 0) return 0;
  } else if ((s[0] != 0xEB && s[0] != 0xE9) || !HasBootSignature(s)) {
    return 0;
  }
  return platform::FatParametersValid(s) ? 1 : 0;
}

// Whether a volume of count sectors of volumeBps bytes lies within regionSectors of the medium.
bool CMediaEngine::VolumeFits(uint64_t count, uint32_t volumeBps, uint32_t regionSectors) const {
  const uint64_t mediaBps = bytesPerSector();
  return mediaBps != 0 && (count * volumeBps + mediaBps - 1) / mediaBps <= regionSectors;
}

int CMediaEngine::ReadFatLabel(uint32_t sector, uint32_t regionSectors, uint16_t* fileSystem, char* label) {
  label[0] = '\0';
  *fileSystem = FS_UNFORMATTED;
  if (!ReadSector(sector) || !IsFatBootSector()) return 0;
  {
    const uint8_t* boot = buffer_.get();
    const uint32_t count = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
    if (!VolumeFits(count, Le16(boot + 11), regionSectors)) return 0;
  }
  *fileSystem = FS_FAT;
  ForgetCachedSector();

  const uint32_t bps = bytesPerSector();
  const uint8_t* boot = buffer_.get();
  // 64-bit: a boot sector may claim a root directory far beyond any medium.
  uint64_t d = (static_cast<uint64_t>(boot[16]) * Le16(boot + 22) + Le16(boot + 14)) * Le16(boot + 11);
  uint32_t entries = Le16(boot + 17);
  const uint32_t perBuffer = kBufferSize / bps;
  uint64_t s = sector;
  while (entries > 0) {
    s += d / bps;
    d %= bps;
    if (s > UINT32_MAX || !ReadSectors(buffer_.get(), static_cast<uint32_t>(s), perBuffer)) return 0;
    uint32_t m = std::min<uint32_t>(static_cast<uint32_t>((perBuffer * bps - d) / 32), entries);
    entries -= m;
    for (; m > 0; --m, d += 32) {
      const uint8_t* e = buffer_.get() + d;
      if ((e[11] == 0x08 || e[11] == 0x28) && e[0] > 0x20 && e[0] != 0xE5) {
        int n = 0;
        while (n < 11 && e[n] > 0x20) ++n;
        // The record keeps text: the bytes are in the system's OEM code page.
        const std::string text = platform::OemToUtf8(
            std::string_view(reinterpret_cast<const char*>(e), static_cast<size_t>(n)), OemCodePage());
        std::memcpy(label, text.data(), text.size());
        label[text.size()] = '\0';
        return 1;
      }
      if (e[0] == 0) entries = 0;  // end of directory; the rest of this buffer is still looked at
    }
  }
  return 1;
}

int CMediaEngine::ReadIfsVolume(uint32_t sector, uint32_t regionSectors, uint16_t* fileSystem, char* label,
                                int partitionNumber) {
  label[0] = '\0';
  *fileSystem = FS_UNFORMATTED;
  if (!ReadSector(sector)) return 0;
  const uint8_t* s = buffer_.get();
  if (!HasBootSignature(s) || (s[0] != 0xEB && s[0] != 0xE9)) return 0;
  bool ntfs = false;
  if (std::memcmp(s + 3, "NTFS ", 5) == 0) {
    const uint64_t count = static_cast<uint64_t>(Le32(s + 40)) | static_cast<uint64_t>(Le32(s + 44)) << 32;
    if (count > UINT32_MAX || !VolumeFits(count, Le16(s + 11), regionSectors)) return 0;
    *fileSystem = FS_NTFS;
    ntfs = true;
  } else if (std::memcmp(s + 54, "HPFS", 4) == 0) {
    *fileSystem = FS_HPFS;
  } else {
    return 0;
  }
  int letter = -1;
  for (int i = 0; i < 30; ++i) {
    if (info_->driveLetters[i] == partitionNumber) {
      letter = i;
      break;
    }
  }
  if (letter < 0) return 0;
  if (ntfs) ntfsMark_ = true;

  if (!host().volumes) return 0;
  std::string root = "A:\\";
  root[0] = static_cast<char>('A' + letter);
  std::string volumeLabel, fsName;
  if (!platform::Ok(host().volumes->GetVolumeInformation(root, &volumeLabel, &fsName))) return 0;
  // Characters, not bytes: the label arrives as UTF-8 and is never cut inside a character.
  volumeLabel = platform::CutLongLabel(platform::Utf8Prefix(volumeLabel, 128));
  if (volumeLabel.size() >= MO_LABEL_SIZE) volumeLabel = platform::Utf8Prefix(volumeLabel, 31) + "?";
  if (fsName.size() > 8) fsName.resize(8);
  if (fsName == "NTFS") {
    *fileSystem = FS_NTFS;
    ntfsMark_ = true;
  } else if (fsName == "HPFS") {
    *fileSystem = FS_HPFS;
  } else if (fsName == "FAT") {
    *fileSystem = FS_FAT;
  } else {
    *fileSystem = FS_UNFORMATTED;
  }
  std::memcpy(label, volumeLabel.data(), volumeLabel.size());
  label[volumeLabel.size()] = '\0';
  return 1;
}

void CMediaEngine::CopyIdentifier(char* target, const char* source, int width) {
  if (width == 0) {
    const size_t n = std::min<size_t>(static_cast<uint8_t>(source[0]), 31);
    std::memcpy(target, source + 1, n);
    target[n] = '\0';
    return;
  }
  if (width < 0) return;
  std::memset(target, ' ', static_cast<size_t>(width));
  const size_t n = std::min(std::strlen(source), static_cast<size_t>(width - 1));
  target[0] = static_cast<char>(n);
  std::memcpy(target + 1, source, n);
}

int CMediaEngine::TagChecksum(uint8_t* descriptor, int set) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i != 4) sum = static_cast<uint8_t>(sum + descriptor[i]);
  }
  if (set == 1) {
    descriptor[4] = sum;
    return 1;
  }
  return descriptor[4] == sum ? 1 : 0;
}

uint16_t CMediaEngine::Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

void CMediaEngine::CompleteTag(uint8_t* descriptor, uint32_t length) {
  if (length < 16 || length - 16 > 0xFFFF) return;
  const uint16_t crcLength = static_cast<uint16_t>(length - 16);
  descriptor[10] = static_cast<uint8_t>(crcLength);
  descriptor[11] = static_cast<uint8_t>(crcLength >> 8);
  const uint16_t crc = Crc16(descriptor + 16, crcLength);
  descriptor[8] = static_cast<uint8_t>(crc);
  descriptor[9] = static_cast<uint8_t>(crc >> 8);
  TagChecksum(descriptor, 1);
}

int CMediaEngine::Scan(int mode) {
  message_ = question_ = 0;
  ntfsMark_ = false;
  std::memset(&chainBreak_, 0, sizeof chainBreak_);
  contents_.clear();
  std::memset(info_, 0, sizeof *info_);
  ResetReadStats();

  // The volumes are locked after the scan has read their labels through them.
  int openMessage = 0;
  const bool open = OpenForEdit(mode, &openMessage, false) == 1;
  bool lockFailed = open && (openMessage == MSG_CANNOT_LOCK || openMessage == MSG_PERMISSION_DENIED);
  std::memcpy(info_->driveLetters, letterMap(), sizeof info_->driveLetters);

  if (!open) {
    info_->bytesPerSector = 0;
    info_->totalSectors = 0;
    info_->formatType = openMessage == MSG_NOT_READY ? FT_NO_MEDIA : FT_OFFLINE;
    message_ = openMessage;
    return 0;
  }
  EnsureBuffer();

  if (unformattedMark()) {
    info_->totalSectors = 0;
    info_->formatType = FT_UNFORMATTED;
    info_->notEditable = 1;
    info_->unformatted = 1;
    if (mode == 1 && !writeProtectedMark() && !lockFailed && !LockVolumes()) lockFailed = true;
    // The question of a physical format is asked of this medium only.
    if (!CheckMedia(0)) {
      Close();
      info_->formatType = FT_NO_MEDIA;
      message_ = MSG_NOT_READY;
      return 0;
    }
    if (int m = EditMessage(mode, lockFailed); m != 0) {
      Close();
      message_ = m;
      return 0;
    }
    question_ = QST_NOT_PHYSICALLY_FORMATTED;
    return 1;
  }

  info_->totalSectors = totalSectors();
  info_->bytesPerSector = bytesPerSector();
  info_->sectorsPerTrack = sectorsPerTrack();
  info_->tracksPerCylinder = tracksPerCylinder();
  if (info_->bytesPerSector != 512 && info_->bytesPerSector != 1024 && info_->bytesPerSector != 2048) {
    message_ = MSG_UNSUPPORTED_FORMAT;
    info_->notEditable = 1;
    info_->formatType = FT_UNKNOWN;
    IdentifyContents();
    return 0;
  }

  ForgetCachedSector();
  if (!Recognise()) {
    ClearBody();
    info_->formatType = FT_UNKNOWN;
  } else {
    chainBreak_.reason = CHAIN_INTACT;  // a later layout took the medium after all
  }
  IdentifyContents();

  if (!CheckMedia(0)) {
    Close();
    info_->totalSectors = 0;
    info_->formatType = FT_NO_MEDIA;
    ClearBody();  // the body belongs to a format type the record no longer has
    message_ = MSG_NOT_READY;
    return 0;
  }
  if (mode == 1 && !lockFailed && !LockVolumes()) lockFailed = true;
  info_->ntfsPresent = ntfsMark_ ? 1 : 0;
  if (int m = EditMessage(mode, lockFailed); m != 0) {
    Close();
    message_ = m;
    return 0;
  }
  return 1;
}

bool CMediaEngine::IdentifyArea(uint64_t firstSector, uint64_t sectors) {
  platform::IDeviceHandle* medium = mediumHandle();
  const uint64_t bps = info_->bytesPerSector;
  const uint64_t total = info_->totalSectors;
  if (!host().contents || !medium || sectors == 0 || firstSector >= total) return false;
  // An entry that runs past the end is looked at as far as the medium goes.
  sectors = std::min(sectors, total - firstSector);
  std::vector<platform::FoundContent> found;
  if (!platform::Ok(host().contents->Identify(*medium, firstSector * bps, sectors * bps, info_->bytesPerSector, &found)))
    return false;
  const bool named = !found.empty();
  for (platform::FoundContent& f : found) contents_.push_back(std::move(f));
  return named;
}

// Where the program itself sees nothing it knows: a medium of another system, an area of a
// known layout that holds no FAT or NTFS volume, and the whole medium where the layout
// cannot be trusted to show everything (it is not editable, it is another system's NSR
// medium, or an area it leaves unexplained lies off the medium or holds nothing known).
void CMediaEngine::IdentifyContents() {
  contents_.clear();
  if (info_->totalSectors == 0 || info_->bytesPerSector == 0) return;
  auto unknown = [](uint16_t fs) { return fs == FS_UNKNOWN || fs == FS_OTHER || fs == FS_UNFORMATTED; };
  bool whole = info_->formatType == FT_UNKNOWN || info_->notEditable == 1;
  const auto area = [&](uint64_t first, uint64_t sectors) {
    if (!IdentifyArea(first, sectors)) whole = true;
  };
  switch (info_->formatType) {
    case FT_PCAT: {
      const MO_PC_AT& pc = info_->body.pcAt;
      for (int i = 0; i < pc.tableCount && i < 16; ++i)
        for (const MO_PC_ENTRY& e : pc.tables[i].entries) {
          // A GPT's protective entry stands for a table over the whole medium.
          if (i == 0 && e.systemId == 0xEE) whole = true;
          if (!whole && (e.systemId & 0x3F) != 0 && (e.systemId & 0x3F) != 5 && unknown(e.fileSystem))
            area(static_cast<uint64_t>(pc.tables[i].sector) + e.start, e.sectors);
        }
      break;
    }
    case FT_NSR: {
      const MO_NSR& nsr = info_->body.nsr;
      for (int i = 0; i < nsr.partitionCount && i < 32 && !whole; ++i) {
        // "+NSR02" and other contents are another system's (UDF): its volume spans the
        // medium, anchors and all, and is identified whole.
        if (nsr.partitions[i].contents != 1) whole = true;
        else if (unknown(nsr.partitions[i].fileSystem)) area(nsr.partitions[i].start, nsr.partitions[i].sectors);
      }
      break;
    }
    case FT_KZT: {
      const MO_KZT& kzt = info_->body.kzt;
      for (int i = 0; i < kzt.entryCount && i < 10 && !whole; ++i)
        if (unknown(kzt.entries[i].fileSystem)) area(kzt.entries[i].start, kzt.entries[i].sectors);
      break;
    }
    default:
      break;
  }
  if (!whole) return;
  // The whole medium names its tables with their partitions and what each holds: it takes
  // the place of what the areas found.
  contents_.clear();
  IdentifyArea(0, info_->totalSectors);
}

// The record of what the one reading of the medium sees, filled in as it goes: which layout
// the medium has and which partitions take numbers is that reading's, shared with the driver;
// the record adds what only the program shows (labels, free space, whether it can be edited).
class CMediaEngine::LayoutRecorder : public platform::LayoutObserver {
 public:
  explicit LayoutRecorder(CMediaEngine& engine) : e_(engine), info_(*engine.info_) {
    const uint64_t cylinder = static_cast<uint64_t>(info_.sectorsPerTrack) * info_.tracksPerCylinder;
    // Without a cylinder size the layout cannot be kept to cylinders: show it, do not edit it.
    noCylinder_ = cylinder == 0;
    region_ = noCylinder_ ? info_.totalSectors : info_.totalSectors - info_.totalSectors % cylinder;
  }

  void NsrAnchor(const uint8_t* b) override {
    e_.ClearBody();
    rule_ = ER_NONE;
    MO_NSR& nsr = info_.body.nsr;
    nsr.mainVdsSector = Le32(b + 20);
    if (Le32(b + 24) != 0) nsr.reserveVdsSector = Le32(b + 28);
  }

  void NsrDescriptor(uint32_t j, const uint8_t* b) override {
    MO_NSR& nsr = info_.body.nsr;
    const uint32_t bps = info_.bytesPerSector;
    const uint16_t tag = Le16(b);
    if (tag == 1 && !primary_) {
      if (j != nsr.mainVdsSector) Irregular(ER_NSR_IRREGULAR);
      CopyIdentifier(nsr.volumeId, reinterpret_cast<const char*>(b + 24), 0);
      volumeId_.assign(b + 24, b + 56);
      primary_ = true;
    } else if (tag == 5) {
      if (Le16(b + 20) == 1 && nsr.partitionCount < platform::kMaxNsrRecords) {
        MO_NSR_PARTITION& p = nsr.partitions[nsr.partitionCount++];
        p.state = ST_PRESENT;
        p.contents = static_cast<uint16_t>(platform::NsrContents(b));
        if (p.contents != 1) Irregular(ER_NSR_IRREGULAR);
        p.fileSystem = FS_UNKNOWN;
        p.descriptorSector = j;
        p.start = Le32(b + 188);
        p.sectors = Le32(b + 192);
        p.number = Le16(b + 22);
      } else {
        Irregular(nsr.partitionCount >= platform::kMaxNsrRecords ? ER_NSR_TOO_MANY_PARTITIONS : ER_NSR_IRREGULAR);
      }
    } else if (tag == 7 && !unallocated_) {
      const uint32_t c = Le32(b + 20);
      const uint32_t kept = std::min<uint32_t>(c, 32);
      for (uint32_t e = 0; e < kept; ++e) {
        nsr.freeExtents[e].sectors = Le32(b + 24 + 8 * e) / bps;
        nsr.freeExtents[e].start = Le32(b + 28 + 8 * e);
      }
      nsr.freeExtentCount = kept;
      if (c > 16) Irregular(ER_NSR_IRREGULAR);
      unallocated_ = true;
    } else if (tag == 8) {
      terminating_ = true;
    } else {
      Irregular(ER_NSR_IRREGULAR);
    }
  }

  void FinishNsr() {
    MO_NSR& nsr = info_.body.nsr;
    info_.formatType = FT_NSR;
    nsr.bytesPerSector = info_.bytesPerSector;
    nsr.state = ST_PRESENT;
    // The program writes its identifier as a length and the characters. Other systems'
    // NSR media (UDF) carry an OSTA compressed string there: byte 0 is then 8 or 16.
    bool own = nsr.partitionCount > 0;
    for (int i = 0; i < nsr.partitionCount; ++i) own = own && nsr.partitions[i].contents == 1;
    if (!own && volumeId_.size() == 32 && (volumeId_[0] == 8 || volumeId_[0] == 16)) {
      // At most 30 characters of at most three bytes (UTF-16 pairs: 15 of four).
      const std::string text = platform::Utf8Prefix(platform::OstaDstringToUtf8(volumeId_.data(), 32), 30);
      const size_t n = std::min(text.size(), sizeof nsr.volumeId - 1);
      std::memcpy(nsr.volumeId, text.data(), n);
      nsr.volumeId[n] = '\0';
    }
    bool beyondEnd = false;
    for (int i = 0; i < nsr.partitionCount; ++i) {
      MO_NSR_PARTITION& p = nsr.partitions[i];
      if (p.contents == 1) e_.ReadFatLabel(p.start, p.sectors, &p.fileSystem, p.label);
      else if (p.contents == 2) p.fileSystem = FS_OTHER;
      if (BeyondEnd(p.start, p.sectors, info_.totalSectors)) {
        beyondEnd = true;
        Rule(ER_NSR_BEYOND_END, static_cast<uint32_t>(i + 1));
      }
    }
    for (uint32_t i = 0; i < nsr.freeExtentCount; ++i) {
      if (BeyondEnd(nsr.freeExtents[i].start, nsr.freeExtents[i].sectors, info_.totalSectors)) beyondEnd = true;
    }
    if (!primary_ || !unallocated_ || !terminating_) Rule(ER_NSR_INCOMPLETE, 0);
    if (nsr.partitionCount > MO_MAX_NSR_PARTITIONS) Rule(ER_NSR_TOO_MANY_PARTITIONS, 0);
    if (!primary_ || !unallocated_ || !terminating_ || irregular_ || nsr.partitionCount > MO_MAX_NSR_PARTITIONS ||
        beyondEnd)
      SetNotEditable();
  }

  void SuperFloppy(const uint8_t* b, uint8_t firstFatByte) override {
    e_.ClearBody();
    MO_SUPER_FLOPPY& sf = info_.body.superFloppy;
    const uint32_t mediaBps = info_.bytesPerSector;
    sf.volumeBytesPerSector = Le16(b + 11);
    sf.mediaBytesPerSector = mediaBps;
    // A boot sector may claim more than 32 bits of medium sectors; saturate instead of wrapping.
    sf.volumeSectors = static_cast<uint32_t>(std::min<uint64_t>(platform::FatVolumeMediaSectors(b, mediaBps), UINT32_MAX));
    sf.state = ST_PRESENT;
    sf.mediaSectors = info_.totalSectors;
    sf.mediaDescriptor = b[21];
    sf.firstFatByte = firstFatByte;
    boot_.assign(b, b + mediaBps);
  }

  void FinishSuperFloppy() {
    MO_SUPER_FLOPPY& sf = info_.body.superFloppy;
    // The label is read from the boot sector next: keep it rather than read it again.
    std::memcpy(e_.buffer_.get(), boot_.data(), boot_.size());
    e_.cachedSector_ = 0;
    info_.formatType = sf.firstFatByte == sf.mediaDescriptor ? FT_SFPD_NT : FT_SFPD_DOS;
    uint16_t unused;
    e_.ReadFatLabel(0, info_.totalSectors, &unused, sf.label);
  }

  void PcAtTable(int t, uint32_t sector, const uint8_t* b) override {
    if (t == 0) {
      e_.ClearBody();
      rule_ = ER_NONE;
      numbered_ = 0;
    }
    MO_PC_AT& pc = info_.body.pcAt;
    const uint32_t total = info_.totalSectors;
    MO_PC_TABLE& table = pc.tables[t];
    table.state = ST_PRESENT;
    table.sector = sector;
    table.regionSectors = static_cast<uint32_t>(region_);
    int count = 0;
    for (int e = 0; e < 4; ++e) {
      const uint8_t* slot = b + 446 + 16 * e;
      const uint8_t boot = slot[0], type = slot[4];
      const uint32_t first = Le32(slot + 8), size = Le32(slot + 12);
      if (boot != 0 && boot < 0x80) Irregular(ER_BOOT_INDICATOR, static_cast<uint32_t>(t + 1));
      if (type == 0) continue;
      if (t == 0 && type == 0xEE) gpt_ = true;
      MO_PC_ENTRY& entry = table.entries[e];
      entry.state = ST_PRESENT;
      entry.bootIndicator = boot;
      entry.systemId = type;
      entry.start = first;
      entry.sectors = size;
      entry.fileSystem = FS_UNKNOWN;
      if (platform::IsPcAtLink(type)) {
        entry.fileSystem = 0;
        uint64_t next;
        if (t == 0) {
          pc.extendedStart = first;
          pc.extendedSectors = size;
          next = first;
        } else {
          next = static_cast<uint64_t>(pc.extendedStart) + first;
        }
        if (BeyondEnd(next, size, total)) {
          beyondEnd_ = true;
          Rule(ER_BEYOND_END, 0);
        }
        region_ = size;
      } else {
        ++count;
        if (platform::TakesNumber(type)) ++numbered_;
        else Irregular(ER_TYPE_WITHOUT_KIND, numbered_ + 1);
        if (BeyondEnd(static_cast<uint64_t>(sector) + first, size, total)) {
          beyondEnd_ = true;
          Rule(ER_BEYOND_END, numbered_);
        }
      }
    }
    if (t >= 1 && count >= 2) Irregular(ER_TWO_IN_EXTENDED, static_cast<uint32_t>(t + 1));
    pc.tableCount = t + 1;
  }

  void PcAtRefused(platform::ChainBreak why, uint64_t sector, int tables) override {
    // A break after the master boot record: what came before is kept beside the record.
    if (tables > 0) {
      MO_CHAIN_BREAK& cb = e_.chainBreak_;
      MO_PC_AT& pc = info_.body.pcAt;
      cb.reason = why == platform::ChainBreak::kUnreadable    ? CHAIN_UNREADABLE
                  : why == platform::ChainBreak::kNoSignature ? CHAIN_NO_SIGNATURE
                  : why == platform::ChainBreak::kBadLink     ? CHAIN_BAD_LINK
                                                              : CHAIN_TOO_LONG;
      cb.sector = sector > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sector);
      cb.found = pc;
      cb.found.tableCount = tables;
      for (int k = tables; k < 16; ++k) std::memset(&cb.found.tables[k], 0, sizeof(MO_PC_TABLE));
    }
    e_.ClearBody();
  }

  void FinishPcAt() {
    MO_PC_AT& pc = info_.body.pcAt;
    const uint32_t total = info_.totalSectors;
    info_.formatType = FT_PCAT;
    pc.unitSectors = 32;
    pc.usableSectors = total - total % 32;
    pc.bytesPerSector = info_.bytesPerSector;
    int p = 0;
    for (int i = 0; i < pc.tableCount; ++i) {
      MO_PC_TABLE& table = pc.tables[i];
      for (MO_PC_ENTRY& entry : table.entries) {
        if (!platform::TakesNumber(entry.systemId)) continue;
        ++p;
        const uint64_t abs = static_cast<uint64_t>(table.sector) + entry.start;
        const uint8_t kind = entry.systemId & 0x3F;
        if (kind != 7 && kind != 1 && kind != 4 && kind != 6) continue;
        if (abs > UINT32_MAX) {
          entry.fileSystem = FS_UNFORMATTED;  // no boot sector can be read there
          continue;
        }
        if (kind == 7) e_.ReadIfsVolume(static_cast<uint32_t>(abs), entry.sectors, &entry.fileSystem, entry.label, p);
        else e_.ReadFatLabel(static_cast<uint32_t>(abs), entry.sectors, &entry.fileSystem, entry.label);
      }
    }
    if (noCylinder_) Rule(ER_NO_CYLINDER, 0);
    // A GPT's master boot record says first what the medium is, whatever else its entries break.
    if (gpt_) {
      rule_ = ER_NONE;
      Rule(ER_GPT, 0);
    }
    if (irregular_ || noCylinder_ || beyondEnd_ || gpt_) SetNotEditable();
  }

  void Kzt(const uint8_t* b) override {
    e_.ClearBody();
    MO_KZT& kzt = info_.body.kzt;
    kzt.bytesPerSector = info_.bytesPerSector;
    kzt.areaStart = Le32(b + 6);
    kzt.areaSectors = Le32(b + 10);
    kzt.state = ST_PRESENT;
    for (int k = 0; k < 10; ++k) {
      const uint8_t* e = b + 32 + 48 * k;
      if (e[1] == 0) continue;
      MO_PC_ENTRY& entry = kzt.entries[kzt.entryCount++];
      entry.state = ST_PRESENT;
      entry.bootIndicator = e[0];
      entry.systemId = e[1];
      entry.start = Le32(e + 2);
      entry.sectors = Le32(e + 6);
      entry.fileSystem = FS_UNKNOWN;
    }
  }

  void FinishKzt() {
    MO_KZT& kzt = info_.body.kzt;
    info_.formatType = FT_KZT;
    for (int i = 0; i < kzt.entryCount; ++i) {
      MO_PC_ENTRY& entry = kzt.entries[i];
      if (entry.systemId == 1 || entry.systemId == 6)
        e_.ReadFatLabel(entry.start, entry.sectors, &entry.fileSystem, entry.label);
    }
  }

 private:
  CMediaEngine& e_;
  MO_MEDIA_INFO& info_;
  bool primary_ = false, unallocated_ = false, terminating_ = false;
  bool irregular_ = false;  // NSR and PC-AT alike: only one of them is ever finished
  bool noCylinder_ = false, beyondEnd_ = false, gpt_ = false;
  uint32_t numbered_ = 0;  // partitions numbered so far, in the driver's order
  uint64_t region_ = 0;

  // The first rule broken is the one the user is told.
  void Rule(uint8_t rule, uint32_t which) {
    if (rule_ != ER_NONE) return;
    rule_ = rule;
    which_ = static_cast<uint8_t>(std::min<uint32_t>(which, 255));
  }
  void Irregular(uint8_t rule, uint32_t which = 0) {
    irregular_ = true;
    Rule(rule, which);
  }
  void SetNotEditable() {
    info_.notEditable = 1;
    info_.editRule = rule_ != ER_NONE ? rule_ : ER_IRREGULAR;
    info_.editRuleWhich = rule_ != ER_NONE ? which_ : 0;
  }
  uint8_t rule_ = ER_NONE, which_ = 0;
  std::vector<uint8_t> boot_;
  std::vector<uint8_t> volumeId_;  // the primary descriptor's identifier field as it is
};

bool CMediaEngine::Recognise() {
  LayoutRecorder recorder(*this);
  const platform::MediumLayout layout = platform::ReadMediumLayout(
      [this](uint32_t sector) -> const uint8_t* { return ReadSector(sector) ? buffer_.get() : nullptr; },
      info_->bytesPerSector, info_->totalSectors, &recorder);
  switch (layout.kind) {
    case platform::MediumKind::kNsr:
      recorder.FinishNsr();
      return true;
    case platform::MediumKind::kSuperFloppy:
      recorder.FinishSuperFloppy();
      return true;
    case platform::MediumKind::kPcAt:
      recorder.FinishPcAt();
      return true;
    case platform::MediumKind::kKzt:
      recorder.FinishKzt();
      return true;
    case platform::MediumKind::kNone:
      break;
  }
  return false;
}
