// The rescue copy on memory buffers: a medium with bad sectors, one that leaves or is
// exchanged after K operations, one that stops taking data; an image and a map that record
// what was written and in which order, and can fail as a full disk does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/rescue_copy.h"

using platform::Error;

namespace {

constexpr uint32_t kBps = 512;
constexpr uint32_t kSectors = 6000;  // about three large blocks

std::vector<uint8_t> Pattern(uint32_t sectors, uint8_t seed) {
  std::vector<uint8_t> v(size_t{sectors} * kBps);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i / kBps) * 7 + seed + i % 13);
  return v;
}

// Two media: the one in the drive, and the one put in its place after exchangeAfter operations.
class MemoryMedium : public ISectorIo {
 public:
  MemoryMedium() : first(Pattern(kSectors, 1)), second(Pattern(kSectors, 2)) {}
  int ReadSectors(void* buffer, uint32_t sector, uint32_t count) override {
    if (!Begin(sector, count)) return 0;
    for (uint32_t s = sector; s < sector + count; ++s)
      if (bad.count(s)) return Fail(Error::kCrc);
    std::copy_n(Current().begin() + size_t{sector} * kBps, size_t{count} * kBps, static_cast<uint8_t*>(buffer));
    return 1;
  }
  int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) override {
    if (!Begin(sector, count)) return 0;
    if (unformatted) return Fail(Error::kCrc);
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::copy(p, p + size_t{count} * kBps, Current().begin() + size_t{sector} * kBps);
    for (uint32_t s = sector; s < sector + count; ++s) bad.erase(s);
    return 1;
  }
  int VerifySectors(uint32_t, uint32_t) override { return 1; }
  bool IsStopRequested() override { return stopAfter >= 0 && operations >= stopAfter; }
  Error LastError() override { return last; }
  Error CheckMedium() override { return gone ? Error::kNotReady : Error::kSuccess; }

  std::vector<uint8_t>& Current() { return exchanged ? second : first; }

  std::vector<uint8_t> first, second;
  std::set<uint32_t> bad;
  int64_t exchangeAfter = -1, goneAfter = -1, stopAfter = -1, operations = 0;
  bool exchanged = false, reported = false, gone = false, unformatted = false;

 private:
  bool Begin(uint32_t sector, uint32_t count) {
    EXPECT_LE(uint64_t{sector} + count, kSectors);
    ++operations;
    if (operations == exchangeAfter + 1) exchanged = true;
    if (operations == goneAfter + 1) gone = true;
    if (gone) return Fail(Error::kNotReady);
    // The first operation on the new medium reports the change, as a drive's unit attention does.
    if (exchanged && !reported) {
      reported = true;
      return Fail(Error::kMediaChanged);
    }
    last = Error::kSuccess;
    return true;
  }
  int Fail(Error e) {
    last = e;
    return 0;
  }
  Error last = Error::kSuccess;
};

class MemoryImage : public platform::IImageFile {
 public:
  Error Prepare(uint64_t bytes) override {
    events->push_back("prepare");
    data.resize(bytes);
    return Error::kSuccess;
  }
  uint64_t Size() override { return data.size(); }
  Error Read(uint64_t offset, void* buffer, uint32_t bytes) override {
    std::copy_n(data.begin() + offset, bytes, static_cast<uint8_t*>(buffer));
    return Error::kSuccess;
  }
  Error Write(uint64_t offset, const void* buffer, uint32_t bytes) override {
    if (events->empty() || events->back() != "write") events->push_back("write");
    if (fullAt != 0 && offset + bytes > fullAt) return Error::kDiskFull;
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::copy(p, p + bytes, data.begin() + offset);
    return Error::kSuccess;
  }
  Error Zero(uint64_t offset, uint64_t bytes) override {
    std::fill_n(data.begin() + offset, bytes, 0);
    return Error::kSuccess;
  }
  // Holes as a file system keeps them, in its own block size: [first, end) byte ranges.
  uint64_t NextData(uint64_t offset) override {
    for (const auto& [first, end] : holes)
      if (offset >= first && offset < end) return std::min<uint64_t>(end, data.size());
    return offset;
  }
  Error Flush() override {
    events->push_back("flush");
    return flushFails ? Error::kDiskFull : Error::kSuccess;
  }
  std::string ErrorText() override { return "image: disk full"; }

  std::vector<uint8_t> data;
  std::vector<std::pair<uint64_t, uint64_t>> holes;
  uint64_t fullAt = 0;
  bool flushFails = false;
  std::vector<std::string>* events = nullptr;
};

class MemoryMap : public platform::IMapFile {
 public:
  Error Save(std::string_view text) override {
    events->push_back("map");
    if (failFrom >= 0 && saves++ >= failFrom) return Error::kDiskFull;
    last = std::string(text);
    return Error::kSuccess;
  }
  std::string ErrorText() override { return "map: disk full"; }
  std::string last;
  int failFrom = -1, saves = 0;
  std::vector<std::string>* events = nullptr;
};

struct Rig {
  Rig() {
    image.events = &events;
    mapFile.events = &events;
  }
  RESCUE_RESULT Backup(CRescueMap& map, bool fresh = true, bool carryOn = false, uint32_t retries = 0) {
    CRescueCopy copy(medium, kBps, kSectors);
    return copy.Backup(map, image, mapFile, fresh, carryOn, retries);
  }
  RESCUE_RESULT Restore(const CRescueMap* map) {
    CRescueCopy copy(medium, kBps, kSectors);
    return copy.Restore(map, image);
  }
  CRescueMap SavedMap() {
    CRescueMap map(0, 0);
    std::string error;
    EXPECT_TRUE(CRescueMap::Parse(mapFile.last, &map, &error)) << error;
    return map;
  }
  bool ImageMatches(const std::vector<uint8_t>& medium, uint64_t from, uint64_t to) {
    return std::equal(image.data.begin() + from, image.data.begin() + to, medium.begin() + from);
  }
  MemoryMedium medium;
  MemoryImage image;
  MemoryMap mapFile;
  std::vector<std::string> events;
};

TEST(RescueCopy, BackupReadsRoundBadSectorsAndPutsTheMapFirst) {
  Rig rig;
  rig.medium.bad = {100, 101, 5000};
  CRescueMap map(kBps, kSectors);
  const RESCUE_RESULT r = rig.Backup(map);
  EXPECT_EQ(r.outcome, CRescueCopy::kDone);
  EXPECT_EQ(r.badSectors, 3u);
  // A map of nothing read goes to disk before the image is made, so a kill at any point
  // leaves a map to carry on from.
  ASSERT_GE(rig.events.size(), 3u);
  EXPECT_EQ(rig.events[0], "map");
  EXPECT_EQ(rig.events[1], "prepare");
  const CRescueMap saved = rig.SavedMap();
  EXPECT_EQ(saved.BytesWith('-'), 3u * kBps);
  EXPECT_EQ(saved.BytesWith('?'), 0u);
  EXPECT_TRUE(rig.ImageMatches(rig.medium.first, 0, 100 * kBps));
  EXPECT_TRUE(rig.ImageMatches(rig.medium.first, 102 * kBps, 5000 * kBps));

  // Carried on once the sectors read: only they are read again, after the blocks that show
  // the medium is the one begun with.
  rig.medium.bad.clear();
  rig.medium.operations = 0;
  CRescueMap again = saved;
  EXPECT_EQ(rig.Backup(again, false, true).badSectors, 0u);
  EXPECT_EQ(rig.medium.operations, 3 + CRescueCopy::kSameMediumSamples);
  EXPECT_TRUE(rig.image.data == rig.medium.first);
}

// A medium that leaves or is exchanged stops the copy at the operation that finds it; the
// map calls read only what came from the first medium, and the second one is not written.
TEST(RescueCopy, AMediumThatLeavesOrIsExchangedStopsTheCopyAtOnce) {
  for (bool exchange : {false, true}) {
    for (int64_t after : {0, 1, 2}) {
      SCOPED_TRACE(std::string(exchange ? "exchanged" : "gone") + " after " + std::to_string(after));
      {
        Rig rig;
        (exchange ? rig.medium.exchangeAfter : rig.medium.goneAfter) = after;
        CRescueMap map(kBps, kSectors);
        const RESCUE_RESULT r = rig.Backup(map);
        EXPECT_EQ(r.outcome, exchange ? CRescueCopy::kMediumChanged : CRescueCopy::kMediumGone);
        EXPECT_EQ(r.message, 166);
        const CRescueMap saved = rig.SavedMap();
        EXPECT_EQ(saved.BytesWith('-'), 0u);
        EXPECT_EQ(saved.BytesWith('+'), r.sector * kBps);
        EXPECT_TRUE(rig.ImageMatches(rig.medium.first, 0, r.sector * kBps));
        if (after > 0) EXPECT_GT(r.sector, 0u);
        else EXPECT_EQ(r.sector, 0u);
      }
      {
        Rig rig;
        rig.image.data = Pattern(kSectors, 9);
        const std::vector<uint8_t> second = rig.medium.second;
        (exchange ? rig.medium.exchangeAfter : rig.medium.goneAfter) = after;
        const RESCUE_RESULT r = rig.Restore(nullptr);
        EXPECT_EQ(r.outcome, exchange ? CRescueCopy::kMediumChanged : CRescueCopy::kMediumGone);
        EXPECT_EQ(r.message, 166);
        EXPECT_TRUE(rig.medium.second == second);
        EXPECT_TRUE(std::equal(rig.medium.first.begin(), rig.medium.first.begin() + r.sector * kBps,
                               rig.image.data.begin()));
      }
    }
  }
}

TEST(RescueCopy, RestoreChecksComeBeforeAnyWrite) {
  CRescueMap complete(kBps, kSectors);
  complete.Mark(0, uint64_t{kSectors} * kBps, '+');
  CRescueMap partial = complete;
  partial.Mark(0, kBps, '?');
  const uint64_t bytes = uint64_t{kSectors} * kBps;
  struct Case {
    const char* name;
    const CRescueMap* map;
    uint64_t imageSize;
    uint32_t mediumBps, mediumSectors;
    bool allowIncomplete;
    CRescueCopy::Refusal want;
  } cases[] = {
      {"fits", &complete, bytes, kBps, kSectors, false, CRescueCopy::kRestoreFits},
      {"larger medium", &complete, bytes, kBps, kSectors + 1, false, CRescueCopy::kRestoreFits},
      {"image cut short", &complete, bytes - kBps, kBps, kSectors, false, CRescueCopy::kImageTooShort},
      {"incomplete", &partial, bytes, kBps, kSectors, false, CRescueCopy::kIncomplete},
      {"incomplete, allowed", &partial, bytes, kBps, kSectors, true, CRescueCopy::kRestoreFits},
      {"other sector size", &complete, bytes, 2048, kSectors, false, CRescueCopy::kOtherSectorSize},
      {"smaller medium", &complete, bytes, kBps, kSectors - 1, false, CRescueCopy::kMediumTooSmall},
      {"plain image of part of a sector", nullptr, bytes + 1, kBps, kSectors, false, CRescueCopy::kNotWholeSectors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CRescueCopy::CheckRestore(c.map, c.imageSize, kBps, c.mediumBps, c.mediumSectors, c.allowIncomplete),
              c.want);
  }
}

// Only what the map calls read is written; the rest of the medium keeps what it held.
TEST(RescueCopy, AnIncompleteRestoreWritesOnlyWhatWasRead) {
  Rig rig;
  rig.image.data = Pattern(kSectors, 9);
  CRescueMap map(kBps, kSectors);
  map.Mark(0, uint64_t{kSectors} * kBps, '+');
  map.Mark(1000 * kBps, 10 * kBps, '-');
  map.Mark(3000 * kBps, 2500 * kBps, '?');
  const std::vector<uint8_t> before = rig.medium.first;
  const RESCUE_RESULT r = rig.Restore(&map);
  EXPECT_EQ(r.outcome, CRescueCopy::kDone);
  EXPECT_EQ(r.unreadable, 10u);
  EXPECT_EQ(r.untried, 2500u);
  for (uint32_t s = 0; s < kSectors; ++s) {
    const bool kept = (s >= 1000 && s < 1010) || (s >= 3000 && s < 5500);
    const std::vector<uint8_t>& want = kept ? before : rig.image.data;
    ASSERT_TRUE(std::equal(want.begin() + s * kBps, want.begin() + (s + 1) * kBps,
                           rig.medium.first.begin() + s * kBps))
        << "sector " << s;
  }
  EXPECT_EQ(r.bytesWritten, uint64_t{kSectors - 2510} * kBps);
}

// A medium that stops taking data (its format gone mid-restore) is counted sector by
// sector, never called written; zeros over blank sectors are counted as equal.
TEST(RescueCopy, RestoreCountsWhatWasWrittenWhatWasEqualAndWhatFailed) {
  Rig rig;
  rig.image.data.assign(size_t{kSectors} * kBps, 0);
  std::fill_n(rig.image.data.begin(), 10 * kBps, 0xAB);
  std::fill(rig.medium.first.begin() + 4096 * kBps, rig.medium.first.end(), 0);  // the last block blank
  RESCUE_RESULT r = rig.Restore(nullptr);
  EXPECT_EQ(r.badSectors, 0u);
  EXPECT_EQ(r.bytesWritten, 4096ull * kBps);
  EXPECT_EQ(r.bytesEqual, uint64_t{kSectors - 4096} * kBps);
  EXPECT_TRUE(rig.medium.first == rig.image.data);

  rig.medium.unformatted = true;
  std::fill_n(rig.medium.first.begin(), kBps, 1);
  r = rig.Restore(nullptr);
  EXPECT_EQ(r.outcome, CRescueCopy::kDone);
  EXPECT_EQ(r.bytesWritten, 0u);
  EXPECT_EQ(r.badSectors, 2048u);  // the block with data; the blank ones need no write
  EXPECT_EQ(r.bytesEqual, uint64_t{kSectors - 2048} * kBps);
  EXPECT_EQ(r.firstBad, 0u);
}

// A full disk under the image or the map ends the backup as failed, with the system's words.
TEST(RescueCopy, AFullDiskIsReported) {
  {
    Rig rig;
    rig.image.fullAt = 3000 * kBps;
    CRescueMap map(kBps, kSectors);
    const RESCUE_RESULT r = rig.Backup(map);
    EXPECT_EQ(r.outcome, CRescueCopy::kImageFailed);
    EXPECT_EQ(r.error, "image: disk full");
    EXPECT_LE(rig.SavedMap().BytesWith('+'), 3000u * kBps);
  }
  for (int failFrom : {0, 1}) {
    SCOPED_TRACE(failFrom == 0 ? "first map" : "last map");
    Rig rig;
    rig.mapFile.failFrom = failFrom;
    CRescueMap map(kBps, kSectors);
    const RESCUE_RESULT r = rig.Backup(map);
    EXPECT_EQ(r.outcome, CRescueCopy::kMapFailed);
    EXPECT_EQ(r.error, "map: disk full");
    // Without its first map no image is made.
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "prepare"), failFrom == 0 ? 0 : 1);
  }
}

// A carried-on backup into an image that already holds data: where the medium reads zeros,
// what the image held there goes, or the map would vouch for bytes the medium never had.
TEST(RescueCopy, ACarriedOnBackupClearsWhatTheImageHeldWhereTheMediumReadsZeros) {
  Rig rig;
  std::fill(rig.medium.first.begin() + 2048 * kBps, rig.medium.first.begin() + 4096 * kBps, 0);
  rig.image.data.assign(size_t{kSectors} * kBps, 0xEE);
  CRescueMap map(kBps, kSectors);
  const RESCUE_RESULT r = rig.Backup(map, false, true);
  EXPECT_EQ(r.outcome, CRescueCopy::kDone);
  EXPECT_EQ(rig.SavedMap().BytesWith('+'), uint64_t{kSectors} * kBps);
  EXPECT_TRUE(rig.image.data == rig.medium.first);
}

// Each map that calls more read comes after a flush of the image, and a flush that fails
// keeps the map from saying more than was on disk before.
TEST(RescueCopy, TheImageIsFlushedBeforeEachMapThatVouchesForIt) {
  {
    Rig rig;
    CRescueMap map(kBps, kSectors);
    ASSERT_EQ(rig.Backup(map).outcome, CRescueCopy::kDone);
    bool wroteSinceFlush = false;
    int maps = 0;
    for (const std::string& e : rig.events) {
      if (e == "write") wroteSinceFlush = true;
      if (e == "flush") wroteSinceFlush = false;
      if (e == "map") {
        ++maps;
        EXPECT_FALSE(wroteSinceFlush) << "map " << maps << " saved before the image was flushed";
      }
    }
    EXPECT_GE(maps, 2);
  }
  {
    Rig rig;
    rig.image.flushFails = true;
    CRescueMap map(kBps, kSectors);
    const RESCUE_RESULT r = rig.Backup(map);
    EXPECT_EQ(r.outcome, CRescueCopy::kImageFailed);
    EXPECT_EQ(rig.SavedMap().BytesWith('+'), 0u);
  }
}

// A hole of the image file is in the file system's blocks, which may be smaller than the
// medium's sectors: only its whole sectors are taken as zeros, the rest is read from the file.
TEST(RescueCopy, RestoreRoundsAHoleToWholeSectors) {
  for (uint64_t holeEnd : {uint64_t{256}, uint64_t{768}, uint64_t{2048 * kBps + 256}}) {
    SCOPED_TRACE("hole up to byte " + std::to_string(holeEnd));
    Rig rig;
    rig.image.data = Pattern(kSectors, 9);
    std::fill_n(rig.image.data.begin(), holeEnd, 0);
    rig.image.holes = {{0, holeEnd}, {3000 * kBps + 512 + 256, 3002 * kBps + 256}};
    std::fill(rig.image.data.begin() + 3000 * kBps + 512 + 256, rig.image.data.begin() + 3002 * kBps + 256, 0);
    const RESCUE_RESULT r = rig.Restore(nullptr);
    EXPECT_EQ(r.outcome, CRescueCopy::kDone);
    EXPECT_EQ(r.badSectors, 0u);
    for (uint32_t s = 0; s < kSectors; ++s)
      ASSERT_TRUE(std::equal(rig.image.data.begin() + s * kBps, rig.image.data.begin() + (s + 1) * kBps,
                             rig.medium.first.begin() + s * kBps))
          << "sector " << s;
  }
}

TEST(RescueCopy, AStopEndsTheCopyAtTheNextBlockWithATrueMap) {
  Rig rig;
  rig.medium.stopAfter = 2;
  CRescueMap map(kBps, kSectors);
  const RESCUE_RESULT r = rig.Backup(map);
  EXPECT_EQ(r.outcome, CRescueCopy::kStopped);
  EXPECT_EQ(r.sector, 4096u);
  EXPECT_EQ(rig.SavedMap().BytesWith('+'), 4096u * kBps);
}

}  // namespace
