#include "media/rescue_copy.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/media_engine.h"

using platform::Error;

namespace {

bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CRescueCopy::CRescueCopy(ISectorIo& medium, uint32_t bytesPerSector, uint32_t sectors)
    : medium_(medium),
      bps_(bytesPerSector),
      sectors_(sectors),
      blockSectors_(static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / std::max<uint32_t>(1, bytesPerSector)))),
      data_(uint64_t{blockSectors_} * bytesPerSector),
      check_(data_.size()) {}

CRescueCopy::Failure CRescueCopy::WhyFailed() {
  const Error e = medium_.LastError();
  if (e == Error::kMediaChanged) return kChanged;
  if (e == Error::kNotReady) return kGone;
  // The drive may report the exchange to the check rather than to the transfer.
  const Error m = medium_.CheckMedium();
  if (m == Error::kMediaChanged) return kChanged;
  if (!platform::Ok(m) && m != Error::kCrc) return kGone;
  return kBadData;
}

int CRescueCopy::StopOn(Failure f, uint64_t pos, RESCUE_RESULT* r) {
  r->sector = pos / bps_;
  r->message = MSG_NOT_READY;
  r->outcome = f == kChanged ? kMediumChanged : kMediumGone;
  return r->outcome;
}

bool CRescueCopy::SaveMap(const CRescueMap& map, platform::IImageFile& image, platform::IMapFile& mapFile,
                          uint64_t pos, bool finished, RESCUE_RESULT* r) {
  lastSave_ = Now();
  // The image goes to disk before the map that vouches for it: after a crash the map may
  // say less was read than was, never more.
  if (!platform::Ok(image.Flush())) {
    r->error = image.ErrorText();
    r->outcome = kImageFailed;
    return false;
  }
  if (!platform::Ok(mapFile.Save(map.Format(pos, finished)))) {
    r->error = mapFile.ErrorText();
    r->outcome = kMapFailed;
    return false;
  }
  return true;
}

bool CRescueCopy::Store(platform::IImageFile& image, uint64_t pos, const uint8_t* p, uint64_t bytes, bool fresh,
                        RESCUE_RESULT* r) {
  // Zeros become holes: in a new image they are holes already; in one being carried on,
  // whatever stood there goes.
  Error e = AllZero(p, bytes) ? (fresh ? Error::kSuccess : image.Zero(pos, bytes))
                              : image.Write(pos, p, static_cast<uint32_t>(bytes));
  if (platform::Ok(e)) return true;
  r->error = image.ErrorText();
  r->outcome = kImageFailed;
  r->sector = pos / bps_;
  return false;
}

int CRescueCopy::Pass(CRescueMap& map, char status, bool sectorWise, platform::IImageFile& image,
                      platform::IMapFile& mapFile, bool fresh, RESCUE_RESULT* r) {
  CRescueMap::Block area;
  uint64_t pos = 0;
  while (map.Find(pos, status, &area)) {
    const uint64_t end = area.pos + area.size;
    // The map's blocks lie on sector boundaries (its parser sees to it); one that did not
    // would never be finished, so it ends the pass rather than loop.
    if (area.pos % bps_ != 0 || area.size % bps_ != 0) return r->outcome = kMapFailed;
    for (pos = area.pos; pos < end;) {
      if (medium_.IsStopRequested()) {
        r->sector = pos / bps_;
        return r->outcome = kStopped;
      }
      const uint32_t sector = static_cast<uint32_t>(pos / bps_);
      const uint32_t count =
          sectorWise ? 1 : static_cast<uint32_t>(std::min<uint64_t>(blockSectors_, (end - pos) / bps_));
      const uint64_t bytes = uint64_t{count} * bps_;
      if (medium_.ReadSectors(data_.data(), sector, count) == 1) {
        if (!Store(image, pos, data_.data(), bytes, fresh, r)) return kImageFailed;
        map.Mark(pos, bytes, CRescueMap::kFinished);
      } else if (Failure f = WhyFailed(); f != kBadData) {
        return StopOn(f, pos, r);
      } else if (count == 1) {
        map.Mark(pos, bytes, CRescueMap::kBadSector);
      } else {
        // Round the error sector by sector within this block.
        for (uint32_t k = 0; k < count; ++k) {
          const uint64_t p = pos + uint64_t{k} * bps_;
          if (medium_.IsStopRequested()) {
            r->sector = p / bps_;
            return r->outcome = kStopped;
          }
          if (medium_.ReadSectors(data_.data(), sector + k, 1) == 1) {
            if (!Store(image, p, data_.data(), bps_, fresh, r)) return kImageFailed;
            map.Mark(p, bps_, CRescueMap::kFinished);
          } else if (Failure g = WhyFailed(); g != kBadData) {
            return StopOn(g, p, r);
          } else {
            map.Mark(p, bps_, CRescueMap::kBadSector);
          }
        }
      }
      pos += bytes;
      Show(map.BytesWith(CRescueMap::kFinished), map.BytesWith(CRescueMap::kBadSector) / bps_);
      // A failed save in between is not fatal: the next one, or the last, says it all.
      if (Now() - lastSave_ >= kMapSaveSeconds) {
        RESCUE_RESULT ignored;
        SaveMap(map, image, mapFile, pos, false, &ignored);
      }
    }
  }
  return kDone;
}

RESCUE_RESULT CRescueCopy::Backup(CRescueMap& map, platform::IImageFile& image, platform::IMapFile& mapFile,
                                  bool freshImage, bool carryOn, uint32_t retries) {
  RESCUE_RESULT r;
  r.outcome = kDone;
  // Before anything is written: the image and its map stay as they are for the right medium.
  if (carryOn && !freshImage && CheckSameMedium(map, image, &r) != kDone) return r;
  // The map first: a run killed before its first save still leaves one to carry on from.
  if (!platform::Ok(mapFile.Save(map.Format(0, false)))) {
    r.error = mapFile.ErrorText();
    r.outcome = kMapFailed;
    return r;
  }
  lastSave_ = Now();
  if (!platform::Ok(image.Prepare(map.totalBytes()))) {
    r.error = image.ErrorText();
    r.outcome = kImageFailed;
    return r;
  }
  int outcome = Pass(map, CRescueMap::kNonTried, false, image, mapFile, freshImage, &r);
  for (uint64_t pass = 0; outcome == kDone && pass < uint64_t{retries} + (carryOn ? 1 : 0); ++pass) {
    if (map.BytesWith(CRescueMap::kBadSector) == 0) break;
    outcome = Pass(map, CRescueMap::kBadSector, true, image, mapFile, freshImage, &r);
  }
  r.badSectors = map.BytesWith(CRescueMap::kBadSector) / bps_;
  Show(map.BytesWith(CRescueMap::kFinished), r.badSectors, true);
  const bool finished = outcome == kDone && map.BytesWith(CRescueMap::kNonTried) == 0;
  if (outcome == kImageFailed) {
    // What was stored before the failure still gets its map; the image's error is the news.
    RESCUE_RESULT ignored;
    SaveMap(map, image, mapFile, r.sector * bps_, false, &ignored);
    return r;
  }
  RESCUE_RESULT saved;
  if (!SaveMap(map, image, mapFile, finished ? map.totalBytes() : r.sector * bps_, finished, &saved)) {
    r.error = saved.error;
    // The copy may have ended well, but the map does not say so.
    if (r.outcome == kDone) r.outcome = saved.outcome;
  }
  return r;
}

int CRescueCopy::CheckSameMedium(const CRescueMap& map, platform::IImageFile& image, RESCUE_RESULT* r) {
  r->outcome = kDone;
  const uint64_t finished = map.BytesWith(CRescueMap::kFinished);
  if (finished == 0) return kDone;
  // The places to compare: the start of the first block read (where tables and boot sectors
  // lie, which differ between media even of one format), then evenly over what was read.
  std::vector<uint64_t> places;
  for (int i = 0; i < kSameMediumSamples; ++i) {
    uint64_t skip = finished / kSameMediumSamples * static_cast<uint64_t>(i);
    for (const CRescueMap::Block& b : map.blocks()) {
      if (b.status != CRescueMap::kFinished) continue;
      if (skip < b.size) {
        places.push_back(b.pos + skip - skip % bps_);
        break;
      }
      skip -= b.size;
    }
  }
  std::vector<uint8_t> fromImage(kSameMediumSampleBytes), fromMedium(kSameMediumSampleBytes);
  for (uint64_t place : places) {
    CRescueMap::Block b;
    if (!map.Find(place, CRescueMap::kFinished, &b)) continue;
    // Zeros tell one medium from another least: where the image holds data in this block,
    // that is compared.
    uint64_t start = place;
    const uint64_t data = image.NextData(place);
    if (data > place && data < b.pos + b.size) start = data - data % bps_;
    const uint64_t bytes = std::min<uint64_t>(kSameMediumSampleBytes, b.pos + b.size - start);
    const uint32_t count = static_cast<uint32_t>(bytes / bps_);
    if (count == 0) continue;
    if (medium_.IsStopRequested()) {
      r->sector = start / bps_;
      return r->outcome = kStopped;
    }
    if (!platform::Ok(image.Read(start, fromImage.data(), static_cast<uint32_t>(uint64_t{count} * bps_)))) {
      r->error = image.ErrorText();
      r->sector = start / bps_;
      return r->outcome = kImageFailed;
    }
    if (medium_.ReadSectors(fromMedium.data(), static_cast<uint32_t>(start / bps_), count) != 1) {
      // A sector that went bad since is no evidence either way; a medium that left is.
      if (Failure f = WhyFailed(); f != kBadData) return StopOn(f, start, r);
      continue;
    }
    for (uint32_t k = 0; k < count; ++k) {
      if (std::memcmp(fromImage.data() + uint64_t{k} * bps_, fromMedium.data() + uint64_t{k} * bps_, bps_) == 0)
        continue;
      r->sector = start / bps_ + k;
      return r->outcome = kOtherMedium;
    }
  }
  return kDone;
}

CRescueCopy::Refusal CRescueCopy::CheckRestore(const CRescueMap* map, uint64_t imageSize, uint32_t imageBps,
                                               uint32_t mediumBps, uint32_t mediumSectors, bool allowIncomplete) {
  const uint64_t bytes = map ? map->totalBytes() : imageSize;
  if (imageBps == 0 || bytes % imageBps != 0 || bytes / imageBps == 0 || bytes / imageBps > UINT32_MAX)
    return kNotWholeSectors;
  if (mediumBps != imageBps) return kOtherSectorSize;
  if (mediumSectors < bytes / imageBps) return kMediumTooSmall;
  // What the image lacks would be written as zeros and called verified.
  if (imageSize < bytes) return kImageTooShort;
  if (map && map->BytesWith(CRescueMap::kFinished) != map->totalBytes() && !allowIncomplete) return kIncomplete;
  return kRestoreFits;
}

bool CRescueCopy::RestoreBlock(platform::IImageFile& image, uint64_t pos, uint64_t bytes, bool hole,
                               RESCUE_RESULT* r) {
  const uint32_t sector = static_cast<uint32_t>(pos / bps_);
  const uint32_t count = static_cast<uint32_t>(bytes / bps_);
  if (hole) {
    std::memset(data_.data(), 0, bytes);
  } else if (!platform::Ok(image.Read(pos, data_.data(), static_cast<uint32_t>(bytes)))) {
    r->error = image.ErrorText();
    r->outcome = kImageFailed;
    r->sector = sector;
    return false;
  }
  // Zeros cost a read where the medium is blank already, not a write.
  if (AllZero(data_.data(), bytes)) {
    if (medium_.ReadSectors(check_.data(), sector, count) == 1) {
      if (AllZero(check_.data(), bytes)) {
        r->bytesEqual += bytes;
        return true;
      }
    } else if (Failure f = WhyFailed(); f != kBadData) {
      StopOn(f, pos, r);
      return false;
    }
  }
  if (medium_.WriteSectors(data_.data(), sector, count) == 1 && medium_.ReadSectors(check_.data(), sector, count) == 1 &&
      std::memcmp(check_.data(), data_.data(), bytes) == 0) {
    r->bytesWritten += bytes;
    return true;
  }
  if (Failure f = WhyFailed(); f != kBadData) {
    StopOn(f, pos, r);
    return false;
  }
  // Find the sectors that do not take their data.
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* p = data_.data() + uint64_t{k} * bps_;
    if (medium_.WriteSectors(p, sector + k, 1) == 1 && medium_.ReadSectors(check_.data(), sector + k, 1) == 1 &&
        std::memcmp(check_.data(), p, bps_) == 0) {
      r->bytesWritten += bps_;
      continue;
    }
    if (Failure f = WhyFailed(); f != kBadData) {
      StopOn(f, pos + uint64_t{k} * bps_, r);
      return false;
    }
    if (r->badSectors++ == 0) r->firstBad = sector + k;
  }
  return true;
}

RESCUE_RESULT CRescueCopy::Restore(const CRescueMap* map, platform::IImageFile& image) {
  RESCUE_RESULT r;
  r.outcome = kDone;
  const uint64_t total = map ? map->totalBytes() : image.Size();
  if (map) {
    r.unreadable = map->SectorsWith(CRescueMap::kBadSector);
    r.untried = map->SectorsWith(CRescueMap::kNonTried);
  }
  uint64_t done = 0;
  uint64_t pos = 0;
  uint64_t nextData = 0;
  bool nextKnown = false;
  while (pos < total) {
    // Only what the map calls read; the rest of the medium stays as it is.
    uint64_t end = total;
    if (map) {
      CRescueMap::Block b;
      if (!map->Find(pos, CRescueMap::kFinished, &b)) break;
      pos = b.pos;
      end = b.pos + b.size;
    }
    while (pos < end) {
      if (medium_.IsStopRequested()) {
        r.sector = pos / bps_;
        r.outcome = kStopped;
        Show(done, r.badSectors, true);
        return r;
      }
      if (!nextKnown || nextData < pos) {
        nextData = std::min(image.NextData(pos), total);
        nextKnown = true;
      }
      uint64_t bytes = std::min<uint64_t>(data_.size(), end - pos);
      // A hole shorter than a sector is part of a sector with data: it is read from the file.
      uint64_t holeBytes = nextData > pos ? nextData - pos : 0;
      holeBytes -= holeBytes % bps_;
      const bool hole = holeBytes > 0;
      if (hole) bytes = std::min(bytes, holeBytes);
      if (!RestoreBlock(image, pos, bytes, hole, &r)) {
        Show(done, r.badSectors, true);
        return r;
      }
      pos += bytes;
      done += bytes;
      Show(done, r.badSectors);
    }
  }
  Show(done, r.badSectors, true);
  return r;
}
