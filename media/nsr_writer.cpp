#include "media/nsr_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/media_engine.h"

namespace {

constexpr uint16_t kTagPrimary = 1;
constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagPartition = 5;
constexpr uint16_t kTagUnallocated = 7;
constexpr uint16_t kTagTerminating = 8;
constexpr uint32_t kAnchorSector = 256;
// Every descriptor is completed as 512 bytes long, whatever the sector size.
constexpr uint32_t kDescriptorLength = 512;
constexpr uint32_t kSequenceSectors = 255;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void StartTag(uint8_t* d, uint16_t id) {
  Put16(d, id);
  Put16(d + 2, 2);  // descriptor version
  Put16(d + 6, 1);  // tag serial number
}

void Complete(uint8_t* d, uint32_t location) {
  Put32(d + 12, location);
  CMediaEngine::CompleteTag(d, kDescriptorLength);
}

}  // namespace

CNsrWriter::CNsrWriter(ISectorIo& io, uint32_t bytesPerSector, uint32_t totalSectors, uint8_t* work)
    : io_(io), bps_(bytesPerSector), total_(totalSectors), work_(work) {}

NSR_TIMESTAMP CNsrWriter::CurrentTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
  NSR_TIMESTAMP t{};
  if (!date.ok()) return t;
  t.known = true;
  t.year = static_cast<uint16_t>(static_cast<int>(date.year()));
  t.month = static_cast<uint8_t>(static_cast<unsigned>(date.month()));
  t.day = static_cast<uint8_t>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<uint8_t>(time.hours().count());
  t.minute = static_cast<uint8_t>(time.minutes().count());
  t.second = static_cast<uint8_t>(time.seconds().count());
  return t;
}

void CNsrWriter::AssignNumbers(MO_NSR& nsr) {
  const int count = std::clamp(nsr.partitionCount, 0, 32);
  uint32_t candidate = 0;
  for (int i = 0; i < count; ++i) {
    MO_NSR_PARTITION& p = nsr.partitions[i];
    if (p.state & ST_NEW) {
      // The partition's own number does not count as taken: a retried reflect must not
      // move it on.
      auto taken = [&](uint32_t v) {
        for (int j = 0; j < count; ++j)
          if (j != i && nsr.partitions[j].number == v) return true;
        return false;
      };
      uint32_t v = candidate;
      while (v < 0xFFFF && taken(v)) ++v;
      p.number = static_cast<uint16_t>(v);
    }
    candidate = static_cast<uint32_t>(p.number) + 1;
  }
}

int CNsrWriter::WriteZeros(uint32_t sector, uint32_t count) {
  std::memset(work_, 0, kWorkSize);
  const uint32_t piece = kWorkSize / bps_;
  while (count > 0) {
    const uint32_t c = std::min(piece, count);
    if (!io_.WriteSectors(work_, sector, c)) return 0;
    sector += c;
    count -= c;
  }
  return 1;
}

int CNsrWriter::WriteAnchors(const MO_NSR& nsr) {
  std::memset(work_, 0, bps_);
  StartTag(work_, kTagAnchor);
  Put32(work_ + 16, kSequenceSectors * bps_);
  Put32(work_ + 20, nsr.mainVdsSector);
  Put32(work_ + 24, kSequenceSectors * bps_);
  Put32(work_ + 28, nsr.reserveVdsSector);
  Complete(work_, kAnchorSector);
  if (!io_.WriteSectors(work_, kAnchorSector, 1)) return 0;
  Complete(work_, total_ - 257);
  return io_.WriteSectors(work_, total_ - 257, 1);
}

void CNsrWriter::BuildPrimary(uint8_t* d, const MO_NSR& nsr, const NSR_TIMESTAMP& now) const {
  StartTag(d, kTagPrimary);
  Put32(d + 16, 1);
  char volumeId[32];
  char text[32] = {};
  std::memcpy(text, nsr.volumeId, std::min<size_t>(sizeof nsr.volumeId, 31));
  CMediaEngine::CopyIdentifier(volumeId, text, 32);
  std::memcpy(d + 24, volumeId, 32);
  Put16(d + 56, 1);
  Put16(d + 58, 1);
  Put16(d + 60, 1);
  Put16(d + 62, 3);
  Put32(d + 64, 8);
  Put32(d + 68, 8);
  d[200] = 3;
  d[264] = 3;
  if (now.known) {
    Put16(d + 378, now.year);
    d[380] = now.month;
    d[381] = now.day;
    d[382] = now.hour;
    d[383] = now.minute;
    d[384] = now.second;
  }
}

void CNsrWriter::BuildUnallocated(uint8_t* d, const MO_NSR& nsr) const {
  StartTag(d, kTagUnallocated);
  Put32(d + 16, 2);
  const uint32_t count = std::min<uint32_t>(nsr.freeExtentCount, 32);
  Put32(d + 20, count);
  for (uint32_t i = 0; i < count; ++i) {
    Put32(d + 24 + 8 * i, nsr.freeExtents[i].sectors * bps_);
    Put32(d + 28 + 8 * i, nsr.freeExtents[i].start);
  }
}

void CNsrWriter::BuildPartition(uint8_t* d, const MO_NSR_PARTITION& p, int index) const {
  StartTag(d, kTagPartition);
  Put32(d + 16, static_cast<uint32_t>(index) + 2);
  Put16(d + 20, 1);
  Put16(d + 22, p.number);
  d[24] = 3;
  std::memcpy(d + 25, "+FDC01", 6);
  Put32(d + 184, 3);
  Put32(d + 188, p.start);
  Put32(d + 192, p.sectors);
}

int CNsrWriter::WriteSequence(uint32_t location, uint32_t sectors) {
  for (uint32_t i = 0; i < sectors; ++i) Complete(work_ + static_cast<size_t>(i) * bps_, location + i);
  return io_.WriteSectors(work_, location, sectors);
}

int CNsrWriter::Write(MO_MEDIA_INFO& info) { return Write(info, CurrentTime()); }

int CNsrWriter::Write(MO_MEDIA_INFO& info, const NSR_TIMESTAMP& now) {
  MO_NSR& nsr = info.body.nsr;
  if (info.formatType != FT_NSR || !work_) return 0;
  if (bps_ < 512 || bps_ > 2048 || kWorkSize % bps_ != 0) return 0;
  if (nsr.partitionCount < 0 || nsr.partitionCount > 32) return 0;
  const uint32_t sequence = 3 + static_cast<uint32_t>(nsr.partitionCount);
  // The whole sequence is built in the work buffer before anything of it is written.
  if (sequence * bps_ > kWorkSize) return 0;

  if (info.newLayout == 1) {
    if (!HoldsNewLayout(total_, nsr.partitionCount)) return 0;
    if (!WriteZeros(0, 514) || !WriteZeros(total_ - 512, 512)) return 0;
    std::memset(work_, 0, kWorkSize);
    static const char* const kIds[3] = {"BEA01", "NSR02", "TEA01"};
    for (int k = 0; k < 3; ++k) {
      uint8_t* v = work_ + 2048 * k;
      std::memcpy(v + 1, kIds[k], 5);
      v[6] = 1;
    }
    if (!io_.WriteSectors(work_, 32768 / bps_, 8192 / bps_)) return 0;
    // The reserve sequence starts right after the partitionable area [512, N - 512), as the
    // main sequence ends right before it, so no partition can reach into it.
    nsr.reserveVdsSector = total_ - 512;
    if (!WriteAnchors(nsr)) return 0;
  }

  std::memset(work_, 0, kWorkSize);
  if (info.newLayout == 1) {
    BuildPrimary(work_, nsr, now);
  } else if (!io_.ReadSectors(work_, nsr.mainVdsSector, 1)) {
    return 0;
  }
  BuildUnallocated(work_ + bps_, nsr);
  AssignNumbers(nsr);
  for (int i = 0; i < nsr.partitionCount; ++i) {
    uint8_t* d = work_ + static_cast<size_t>(2 + i) * bps_;
    const MO_NSR_PARTITION& p = nsr.partitions[i];
    if (p.state & ST_NEW) {
      BuildPartition(d, p, i);
    } else if (!io_.ReadSectors(d, p.descriptorSector, 1)) {
      return 0;
    }
  }
  StartTag(work_ + static_cast<size_t>(sequence - 1) * bps_, kTagTerminating);

  if (!WriteSequence(nsr.mainVdsSector, sequence)) return 0;
  if (nsr.reserveVdsSector != 0 && !WriteSequence(nsr.reserveVdsSector, sequence)) return 0;

  std::memset(work_, 0, bps_);
  for (int i = 0; i < nsr.partitionCount; ++i) {
    if ((nsr.partitions[i].state & ST_FORMAT) && !io_.WriteSectors(work_, nsr.partitions[i].start, 1)) return 0;
  }
  return 1;
}
