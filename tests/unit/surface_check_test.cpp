// The surface check over a fake drive whose sectors are good, unreadable or never written:
// the ranges it reports are exactly the injected ones, however they fall across its large
// verify ranges, and a medium that leaves is an ending of its own, never a success.
#include "media/surface_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::Error;

// One character per sector: 'g' reads well, 'b' is unreadable, 'n' was never written.
struct FakeSurface {
  explicit FakeSurface(uint32_t sectors) : state(sectors, 'g') {}
  void Set(uint32_t start, uint32_t count, char s) {
    for (uint32_t i = start; i < start + count; ++i) state[i] = s;
  }
  // A drive answers for the first sector in the range that fails.
  Error Verify(uint32_t sector, uint32_t count) {
    ++calls;
    // With goneAfter at 2 the first two calls are answered and all later ones report kNotReady; a
    // negative value keeps the medium in.
    if (goneAfter >= 0 && calls > goneAfter) return Error::kNotReady;
    // Only the first failing sector decides, so one answer says nothing about the rest of the
    // range. The check has to verify smaller parts to find where a bad or blank run ends.
    for (uint32_t i = sector; i < sector + count; ++i) {
      if (state[i] == 'b') return Error::kCrc;
      if (state[i] == 'n') return Error::kNoDataDetected;
    }
    return Error::kSuccess;
  }
  std::vector<char> state;
  int calls = 0;
  int goneAfter = -1;
};

TEST(SurfaceCheck, ReportsExactlyTheInjectedRanges) {
  struct Case {
    const char* what;
    std::vector<MO_SECTOR_RANGE> bad, blank;
  };
  // Sectors 250 to 269 cross the boundary at 256 and must still come back as one range. Bad 300 to
  // 304 and blank 305 to 311 touch but must stay apart.
  const Case cases[] = {
      {"none", {}, {}},
      {"first and last sector", {{0, 1}, {999, 1}}, {}},
      {"across a range boundary", {{250, 20}}, {}},
      {"adjacent to blank", {{300, 5}}, {{305, 7}}},
      {"blank only", {}, {{0, 1000}}},
      {"many", {{1, 1}, {3, 1}, {5, 2}, {512, 3}}, {{600, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurface drive(1000);
    for (const MO_SECTOR_RANGE& r : c.bad) drive.Set(r.start, r.count, 'b');
    for (const MO_SECTOR_RANGE& r : c.blank) drive.Set(r.start, r.count, 'n');
    CSurfaceCheck check(1000, 256, [&](uint32_t s, uint32_t n) { return drive.Verify(s, n); });
    uint64_t last = 0;
    // Progress must rise with each call and end at the full size, also where failures make the
    // check go over a range in parts.
    EXPECT_EQ(check.Run([&](uint64_t done) {
      EXPECT_GT(done, last);
      last = done;
      return true;
    }),
              CSurfaceCheck::kDone);
    EXPECT_EQ(last, 1000u);
    EXPECT_EQ(check.unreadable(), c.bad);
    EXPECT_EQ(check.blank(), c.blank);
  }
}

TEST(SurfaceCheck, AGoodMediumTakesOneVerifyPerRange) {
  FakeSurface drive(1000);
  CSurfaceCheck check(1000, 256, [&](uint32_t s, uint32_t n) { return drive.Verify(s, n); });
  EXPECT_EQ(check.Run(nullptr), CSurfaceCheck::kDone);
  // 1000 sectors make three ranges of 256 and one of 232.
  EXPECT_EQ(drive.calls, 4);
}

TEST(SurfaceCheck, EndsEarlyWhenStoppedGoneOrFailing) {
  {
    FakeSurface drive(1000);
    drive.Set(10, 1, 'b');
    CSurfaceCheck check(1000, 256, [&](uint32_t s, uint32_t n) { return drive.Verify(s, n); });
    // The stop comes with the first report of 512 or more, and what was found before it, sector
    // 10, stays counted.
    EXPECT_EQ(check.Run([](uint64_t done) { return done < 512; }), CSurfaceCheck::kStopped);
    EXPECT_EQ(check.reached(), 512u);
    EXPECT_EQ(check.UnreadableSectors(), 1u);
  }
  {
    FakeSurface drive(1000);
    // Two ranges of 256 succeed before the medium leaves, hence 512 sectors reached.
    drive.goneAfter = 2;
    CSurfaceCheck check(1000, 256, [&](uint32_t s, uint32_t n) { return drive.Verify(s, n); });
    EXPECT_EQ(check.Run(nullptr), CSurfaceCheck::kGone);
    EXPECT_EQ(check.reached(), 512u);
    EXPECT_EQ(check.error(), Error::kNotReady);
  }
  {
    // kIoDevice is neither unreadable nor blank, so the check ends at the second range instead of
    // noting it as a finding.
    CSurfaceCheck check(1000, 256, [](uint32_t s, uint32_t) { return s >= 256 ? Error::kIoDevice : Error::kSuccess; });
    EXPECT_EQ(check.Run(nullptr), CSurfaceCheck::kFailed);
    EXPECT_EQ(check.reached(), 256u);
  }
}

}  // namespace
