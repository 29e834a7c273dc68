// What a scan reports for each state of the drive and its medium, in both modes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "media/media_engine.h"
#include "support/media_builders.h"

using namespace testsupport;

namespace {

// 230 MB medium: MBR with one FAT primary (label "DATA") that has drive letter E.
void AddPcAtDrive(MemoryHost& h) {
  FakeMedium m = MakeMedium(512, 446325);
  auto& img = static_cast<SparseImage&>(*m.store);
  WritePcTable(img, 512, 0, {PcSlot{0, 6, 32, 200000}, PcSlot{}, PcSlot{}, PcSlot{}}, 0x11223344);
  FatVolume v;
  v.sectors = 200000;
  v.label = "DATA";
  WriteFatVolume(img, 32 * 512, v);
  m.partitions = {{32, 200000}};
  h.AddDrive(m);
  h.SetLetter('E', 0, 1);
}

struct Outcome {
  int result;
  uint32_t formatType;
  int message;
  int question;
};

struct StateCase {
  const char* name;
  int mode;
  std::function<void(MemoryHost&)> setup;
  Outcome expected;
};

class ScanStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(ScanStates, ResultFormatTypeAndMessages) {
  const StateCase& c = GetParam();
  MemoryHost h;
  AddPcAtDrive(h);
  c.setup(h);
  MO_MEDIA_INFO info;
  std::memset(&info, 0xCD, sizeof info);  // stale contents must not survive
  CMediaEngine e(h.host(), 0, &info, nullptr);
  EXPECT_EQ(e.Scan(c.mode), c.expected.result);
  EXPECT_EQ(info.formatType, c.expected.formatType);
  EXPECT_EQ(e.message(), c.expected.message);
  EXPECT_EQ(e.question(), c.expected.question);
  EXPECT_EQ(info.physicalFormat | info.newLayout | info.changed, 0);
  EXPECT_EQ(info.driveLetters[4], 1);  // the letter map is copied whatever the outcome
  EXPECT_EQ(info.driveLetters[0], 0xFF);

  switch (info.formatType) {
    case FT_OFFLINE:
    case FT_NO_MEDIA:
    case FT_UNFORMATTED: {
      EXPECT_EQ(info.totalSectors, 0u);
      EXPECT_EQ(info.bytesPerSector, 0u);
      EXPECT_EQ(info.unformatted, info.formatType == FT_UNFORMATTED ? 1 : 0);
      EXPECT_EQ(info.notEditable, info.formatType == FT_UNFORMATTED ? 1 : 0);
      static const MO_MEDIA_INFO zero{};
      EXPECT_EQ(std::memcmp(&info.body, &zero.body, sizeof info.body), 0);
      break;
    }
    case FT_PCAT:
      // The record stays filled even when the scan fails for write protection or locks.
      EXPECT_EQ(info.totalSectors, 446325u);
      EXPECT_EQ(info.body.pcAt.tableCount, 1);
      EXPECT_STREQ(info.body.pcAt.tables[0].entries[0].label, "DATA");
      break;
    case FT_UNKNOWN:
      EXPECT_EQ(info.notEditable, 1);
      EXPECT_EQ(info.bytesPerSector, 4096u);
      EXPECT_EQ(info.totalSectors, 446325u);
      EXPECT_EQ(info.sectorsPerTrack, 32u);
      break;
    default:
      ADD_FAILURE() << "unexpected format type " << info.formatType;
  }
  // A usable medium stays open for the caller; an edit scan also keeps the volumes locked.
  if (c.expected.result == 1) {
    EXPECT_TRUE(e.IsOpen());
  }
  EXPECT_EQ(e.IsVolumeOpen(4) && e.UnlockMark(4), c.mode == 1 && c.expected.result == 1);
  e.Close();
  EXPECT_EQ(h.writeCalls, 0u);  // a scan never writes
}

void Hold(MemoryHost& h) { ASSERT_TRUE(h.KeepHeld("\\\\.\\E:")); }
void Unformatted(MemoryHost& h) { h.medium(0).physicallyFormatted = false; }

INSTANTIATE_TEST_SUITE_P(
    All, ScanStates,
    ::testing::Values(
        StateCase{"display", 0, [](MemoryHost&) {}, {1, FT_PCAT, 0, 0}},
        StateCase{"edit", 1, [](MemoryHost&) {}, {1, FT_PCAT, 0, 0}},
        StateCase{"offline_display", 0, [](MemoryHost& h) { h.drive(0).offline = true; }, {0, FT_OFFLINE, 164, 0}},
        StateCase{"offline_edit", 1, [](MemoryHost& h) { h.drive(0).offline = true; }, {0, FT_OFFLINE, 164, 0}},
        StateCase{"no_medium_display", 0, [](MemoryHost& h) { h.drive(0).medium.reset(); }, {0, FT_NO_MEDIA, 166, 0}},
        StateCase{"no_medium_edit", 1, [](MemoryHost& h) { h.drive(0).medium.reset(); }, {0, FT_NO_MEDIA, 166, 0}},
        StateCase{"unformatted_display", 0, Unformatted, {1, FT_UNFORMATTED, 0, 211}},
        StateCase{"unformatted_edit", 1, Unformatted, {1, FT_UNFORMATTED, 0, 211}},
        StateCase{"unformatted_protected", 1,
                  [](MemoryHost& h) {
                    Unformatted(h);
                    h.medium(0).writeProtected = true;
                  },
                  {0, FT_UNFORMATTED, 165, 0}},
        StateCase{"unformatted_held", 1,
                  [](MemoryHost& h) {
                    Unformatted(h);
                    Hold(h);
                  },
                  {0, FT_UNFORMATTED, 164, 0}},
        StateCase{"unsupported_sector_size", 0, [](MemoryHost& h) { h.medium(0).bytesPerSector = 4096; },
                  {0, FT_UNKNOWN, 167, 0}},
        StateCase{"write_protected_edit", 1, [](MemoryHost& h) { h.medium(0).writeProtected = true; },
                  {0, FT_PCAT, 165, 0}},
        StateCase{"write_protected_display", 0, [](MemoryHost& h) { h.medium(0).writeProtected = true; },
                  {0, FT_PCAT, 165, 0}},
        StateCase{"volume_held_edit", 1, Hold, {0, FT_PCAT, 164, 0}},
        StateCase{"volume_held_display", 0, Hold, {1, FT_PCAT, 0, 0}},
        StateCase{"no_write_access_edit", 1,
                  [](MemoryHost& h) { h.FailOpen("\\\\.\\PhysicalMo0", platform::Error::kAccessDenied, true); },
                  {0, FT_PCAT, 164, 0}}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

TEST(ScanVanishingMedium, EveryPointOfLossReportsNoMedium) {
  // Count the medium operations of a whole scan, then take the medium away after each
  // number of them: every cut must read as "no medium", never as a layout.
  int total = 0;
  {
    MemoryHost h;
    AddPcAtDrive(h);
    h.medium(0).vanishAfter = 1 << 30;
    MO_MEDIA_INFO info;
    CMediaEngine e(h.host(), 0, &info, nullptr);
    ASSERT_EQ(e.Scan(0), 1);
    total = (1 << 30) - h.medium(0).vanishAfter;
  }
  ASSERT_GT(total, 5);
  for (int k = 0; k < total; ++k) {
    MemoryHost h;
    AddPcAtDrive(h);
    h.medium(0).vanishAfter = k;
    MO_MEDIA_INFO info;
    CMediaEngine e(h.host(), 0, &info, nullptr);
    EXPECT_EQ(e.Scan(0), 0) << k;
    EXPECT_EQ(info.formatType, FT_NO_MEDIA) << k;
    EXPECT_EQ(e.message(), 166) << k;
    EXPECT_EQ(info.totalSectors, 0u) << k;
    EXPECT_EQ(info.body.pcAt.tableCount, 0) << k;
  }
}

TEST(ScanReadCost, CacheKeepsReadsToTheMinimum) {
  MemoryHost h;
  AddPcAtDrive(h);
  MO_MEDIA_INFO info;
  CMediaEngine e(h.host(), 0, &info, nullptr);
  ASSERT_EQ(e.Scan(0), 1);
  // NSR area (1), sector 0 for the super-floppy test, reused by PC-AT (1), the
  // partition's boot sector (1), its root directory (one buffer of 4 sectors).
  EXPECT_EQ(e.readStats().reads, 4u);
  EXPECT_EQ(e.readStats().sectors, 7u);
  EXPECT_EQ(h.readCalls, 4u);
  // A second scan starts from an empty cache and costs the same.
  ASSERT_EQ(e.Scan(0), 1);
  EXPECT_EQ(e.readStats().reads, 4u);
}

TEST(ScanEdit, ReleasedByCloseAndRescannable) {
  MemoryHost h;
  AddPcAtDrive(h);
  MO_MEDIA_INFO info;
  CMediaEngine e(h.host(), 0, &info, nullptr);
  ASSERT_EQ(e.Scan(1), 1);
  EXPECT_TRUE(e.removalPreventedMark());
  EXPECT_EQ(h.Hold("\\\\.\\E:", platform::kShareRead | platform::kShareWrite), nullptr);
  // A new scan starts by closing what the last one kept.
  ASSERT_EQ(e.Scan(1), 1);
  e.Close();
  EXPECT_EQ(h.OpenHandles(), 0);
  EXPECT_NE(h.Hold("\\\\.\\E:", platform::kShareRead | platform::kShareWrite), nullptr);
}

}  // namespace
