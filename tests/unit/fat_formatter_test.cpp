// The super-floppy formatter over the in-memory host: the layout figures, the sectors a
// format writes byte for byte, the update path (serial, flavour conversion, label search),
// the surface check with bad sectors and the stop, and the scan reading it all back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/engine_sector_io.h"
#include "media/fat_formatter.h"
#include "media/media_engine.h"
#include "support/media_builders.h"
#include "support/record_builders.h"
#include "support/recording_sector_io.h"

using namespace testsupport;

namespace {

class StopDrive : public IEngineDrive {
 public:
  // Stop is reported from the (after + 1)-th question on; -1: never.
  int stopAfter = -1;
  int questions = 0;
  bool IsStopRequested() override { return stopAfter >= 0 && ++questions > stopAfter; }
  void PhysicalFormatEnded() override {}
  int SerialSeed() override { return 0; }
};

using Op = testsupport::SectorOp;
using RecordingIo = testsupport::RecordingSectorIo;

class Rig {
 public:
  Rig(uint32_t bps, uint32_t sectors) : bps_(bps), work_(CFatFormatter::kWorkSize) {
    FakeMedium m = MakeMedium(bps, sectors);
    m.tracksPerCylinder = 1;
    h.AddDrive(m);
    engine_ = std::make_unique<CMediaEngine>(h.host(), 0, &info, &drive);
    EXPECT_EQ(engine_->Open(1), 1);
    io_ = std::make_unique<CEngineSectorIo>(*engine_);
    rec = std::make_unique<RecordingIo>(*io_);
  }
  int Write(uint32_t serial = 0x12345678) {
    CFatFormatter f(*rec, engine_->bytesPerSector(), engine_->totalSectors(), work_.data());
    return f.WriteSuperFloppy(info, serial);
  }
  int VerifyOrClear(uint32_t first, uint32_t count) {
    CFatFormatter f(*rec, engine_->bytesPerSector(), engine_->totalSectors(), work_.data());
    return f.VerifyOrClear(first, count);
  }
  // A fresh format request as the editor leaves it.
  void RequestFormat(uint32_t formatType, const char* label, bool quick, uint8_t physical = 0) {
    info = SuperFloppyRecord(h.medium(0).sectors, 0, FT_SFPD_NT, bps_, label);
    info.formatType = formatType;
    info.newLayout = 1;
    info.physicalFormat = physical;
    info.body.superFloppy.state = static_cast<uint16_t>(ST_FORMAT | (quick ? ST_QUICK : 0));
  }
  void RequestUpdate(uint32_t formatType, uint16_t state, const char* label = "") {
    info = SuperFloppyRecord(h.medium(0).sectors, 0, formatType, bps_, label);
    info.body.superFloppy.state = static_cast<uint16_t>(ST_PRESENT | state);
  }
  std::vector<uint8_t> Sector(uint32_t s) {
    std::vector<uint8_t> v(bps_);
    h.image(0).Read(static_cast<uint64_t>(s) * bps_, v.data(), bps_);
    return v;
  }
  MO_MEDIA_INFO Rescan() {
    MO_MEDIA_INFO out{};
    CMediaEngine e(h.host(), 0, &out, nullptr);
    EXPECT_EQ(e.Scan(0), 1);
    return out;
  }
  SparseImage& img() { return h.image(0); }

  MemoryHost h;
  MO_MEDIA_INFO info{};
  StopDrive drive;
  std::unique_ptr<RecordingIo> rec;

 private:
  uint32_t bps_;
  std::vector<uint8_t> work_;
  std::unique_ptr<CMediaEngine> engine_;
  std::unique_ptr<CEngineSectorIo> io_;
};

// Byte offsets whose value differs between two images, with the old and the new value.
std::map<uint64_t, std::pair<uint8_t, uint8_t>> Diff(const SparseImage& before, const SparseImage& after) {
  std::map<uint64_t, std::pair<uint8_t, uint8_t>> d;
  static const std::vector<uint8_t> zero(512, 0);
  auto blockOf = [&](const SparseImage& img, uint64_t n) -> const std::vector<uint8_t>& {
    auto it = img.blocks().find(n);
    return it == img.blocks().end() ? zero : it->second;
  };
  std::map<uint64_t, int> all;
  for (const auto& [n, _] : before.blocks()) all[n] = 1;
  for (const auto& [n, _] : after.blocks()) all[n] = 1;
  for (const auto& [n, _] : all) {
    const auto& a = blockOf(before, n);
    const auto& b = blockOf(after, n);
    for (size_t i = 0; i < 512; ++i)
      if (a[i] != b[i]) d[n * 512 + i] = {a[i], b[i]};
  }
  return d;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

bool AllZero(const std::vector<uint8_t>& v, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] != 0) return false;
  return true;
}

// ---- layout figures ----

TEST(FatParameters, StandardAndEdgeMedia) {
  struct Case {
    uint32_t bps, total, t, g, s, r, f;
  };
  const Case cases[] = {
      {512, 248826, 248800, 25, 4, 32, 243},   // 128 MB
      {512, 248832, 248800, 25, 4, 32, 243},   // the cut reaches 3CC00
      {512, 248833, 248825, 25, 4, 32, 243},   // beyond it only the rounding to tracks
      {512, 446464, 446464, 32, 8, 32, 218},   // 6D000: track length 32
      {512, 446325, 446325 - 446325 % 25, 25, 8, 32, 218},  // 230 MB
      {2048, 310352, 310336, 32, 8, 8, 38},    // 640 MB
      // Each step of the cluster table: exactly on it, and one megabyte above.
      {512, 262144, 262125, 25, 4, 32, 256},     // 128 MB
      {512, 264192, 264175, 25, 8, 32, 129},     // 129 MB
      {512, 524288, 524288, 32, 8, 32, 256},     // 256 MB
      {512, 526336, 526336, 32, 16, 32, 129},    // 257 MB
      {2048, 262144, 262144, 32, 4, 8, 64},      // 512 MB
      {2048, 262656, 262656, 32, 8, 8, 33},      // 513 MB
      {1024, 1048576, 1048576, 32, 16, 16, 128}, // 1024 MB
      {1024, 1049600, 1049600, 32, 32, 16, 65},  // 1025 MB
      // Above two gigabytes: cut to two, and then to the last cluster FAT16 can number.
      {512, 5000000, 4194112, 32, 64, 32, 256},
      {2048, 1200000, 1048512, 32, 16, 8, 64},
      {2048, 1121512, 1048512, 32, 16, 8, 64},  // 2.3 GB
      {2048, 605846, 605824, 32, 16, 8, 37},    // 1.3 GB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " x " << c.total);
    const FAT_PARAMETERS p = CFatFormatter::ComputeParameters(c.bps, c.total);
    EXPECT_EQ(p.totalSectors, c.t);
    EXPECT_EQ(p.trackLength, c.g);
    EXPECT_EQ(p.sectorsPerCluster, c.s);
    EXPECT_EQ(p.rootSectors, c.r);
    EXPECT_EQ(p.fatSectors, c.f);
    // The FATs must map every cluster of the data area, with the two reserved entries.
    const uint64_t clusters = (p.totalSectors - 1 - 2ull * p.fatSectors - p.rootSectors) / p.sectorsPerCluster;
    EXPECT_GE(static_cast<uint64_t>(p.fatSectors) * c.bps / 2, clusters + 2);
    EXPECT_GE(clusters, 4085u) << "read as FAT12";
    EXPECT_LE(clusters, 65524u) << "read as FAT32";
  }
}

// ---- format ----

TEST(FatFormat, BootSectorsByteForByte) {
  struct Case {
    uint32_t bps, total;
    std::vector<uint8_t> fields;  // bytes 11 .. 35
  };
  const Case cases[] = {
      {512, 248826, Bytes({0x00, 0x02, 0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF0, 0xF3, 0x00, 0x19, 0x00,
                           0x01, 0x00, 0, 0, 0, 0, 0xE0, 0xCB, 0x03, 0x00})},
      {2048, 310352, Bytes({0x00, 0x08, 0x08, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xF0, 0x26, 0x00, 0x20, 0x00,
                            0x01, 0x00, 0, 0, 0, 0, 0x40, 0xBC, 0x04, 0x00})},
      // small enough for the 16-bit count: 60000 rounded to 25-sector tracks
      {512, 60010, Bytes({0x00, 0x02, 0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x60, 0xEA, 0xF0, 0x3B, 0x00, 0x19, 0x00,
                          0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    Rig r(c.bps, c.total);
    r.RequestFormat(FT_SFPD_NT, "", true);
    ASSERT_EQ(r.Write(0xCAFE1234), 1);
    std::vector<uint8_t> expected(c.bps, 0);
    const uint8_t head[11] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    std::memcpy(expected.data(), head, 11);
    std::memcpy(expected.data() + 11, c.fields.data(), c.fields.size());
    const uint8_t tail[] = {0x80, 0x00, 0x29, 0x34, 0x12, 0xFE, 0xCA, 'N', 'O', ' ', 'N', 'A', 'M', 'E',
                            ' ',  ' ',  ' ',  ' ',  'F',  'A',  'T',  '1', '6', ' ', ' ', ' ', 0,   0};
    std::memcpy(expected.data() + 36, tail, sizeof tail);
    expected[510] = 0x55;
    expected[511] = 0xAA;
    EXPECT_EQ(r.Sector(0), expected);
  }
}

TEST(FatFormat, FatsAndRootOfBothFlavoursAndNothingElse) {
  struct Case {
    uint32_t bps, total, formatType, fat;
    uint8_t lead;
  };
  const Case cases[] = {{512, 248826, FT_SFPD_NT, 243, 0xF0},
                        {512, 248826, FT_SFPD_DOS, 243, 0xF8},
                        {2048, 310352, FT_SFPD_NT, 38, 0xF0},
                        {2048, 310352, FT_SFPD_DOS, 38, 0xF8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " type " << c.formatType);
    Rig r(c.bps, c.total);
    // Old contents all over the structures' places, and beyond them.
    const uint32_t root = 1 + 2 * c.fat, rootSectors = 16384 / c.bps;
    for (uint32_t s : {0u, 1u, 2u, c.fat, c.fat + 1, root - 1, root, root + 1, root + rootSectors - 1,
                       root + rootSectors, 32768 / c.bps, 256u})
      r.img().Put(static_cast<uint64_t>(s) * c.bps + 100, "OLD", 3);
    r.RequestFormat(c.formatType, "MO_DATA", true);
    ASSERT_EQ(r.Write(), 1);

    for (uint32_t first : {1u, 1 + c.fat}) {
      const std::vector<uint8_t> s = r.Sector(first);
      EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 4), Bytes({c.lead, 0xFF, 0xFF, 0xFF}));
      EXPECT_TRUE(AllZero(s, 4));
      for (uint32_t k = 1; k < c.fat; ++k) ASSERT_TRUE(AllZero(r.Sector(first + k))) << first + k;
    }
    std::vector<uint8_t> dir = r.Sector(root);
    EXPECT_EQ(std::string(dir.begin(), dir.begin() + 11), "MO_DATA    ");
    EXPECT_EQ(dir[11], 0x08);
    EXPECT_TRUE(AllZero(dir, 32));
    for (uint32_t k = 1; k < rootSectors; ++k) ASSERT_TRUE(AllZero(r.Sector(root + k)));
    // The data area is not written.
    EXPECT_EQ(std::memcmp(r.Sector(root + rootSectors).data() + 100, "OLD", 3), 0);
    EXPECT_TRUE(AllZero(r.Sector(32768 / c.bps)));
    EXPECT_TRUE(AllZero(r.Sector(256)));

    const MO_MEDIA_INFO back = r.Rescan();
    EXPECT_EQ(back.formatType, c.formatType);
    EXPECT_STREQ(back.body.superFloppy.label, "MO_DATA");
    EXPECT_EQ(back.body.superFloppy.volumeSectors, CFatFormatter::ComputeParameters(c.bps, c.total).totalSectors);
    EXPECT_EQ(back.body.superFloppy.mediaDescriptor, 0xF0);
    EXPECT_EQ(back.body.superFloppy.firstFatByte, c.lead);
  }
}

// Each run of the head (boot sector, FATs, root) and the clears is one write, the clears
// apart from it first: a real device waits for every write to reach the medium.
TEST(FatFormat, QuickFormatWritesTheHeadAndEachClearApartFromItInOneWrite) {
  const struct {
    uint32_t bps, sectors;
    std::vector<Op> expected;
  } cases[] = {
      // 243-sector FATs and a 32-sector root: the clears at 0, 64 and 256 lie in the head.
      {512, 248826, {{'w', 0, 519}}},
      // 38-sector FATs and an 8-sector root end at 170 KiB; the clear at 512 KiB is apart.
      {2048, 310352, {{'w', 256, 4}, {'w', 0, 85}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bps);
    Rig r(c.bps, c.sectors);
    r.img().Put(256ull * c.bps, "OLD", 3);
    r.RequestFormat(FT_SFPD_NT, "", true);
    ASSERT_EQ(r.Write(), 1);
    EXPECT_EQ(r.rec->ops, c.expected);
    EXPECT_TRUE(AllZero(r.Sector(256))) << "the clear at sector 256";
    EXPECT_EQ(r.Rescan().formatType, FT_SFPD_NT);
  }
}

TEST(FatFormat, PhysicalFormatSkipsSurfaceCheckAndClearingAndMarksQuick) {
  Rig r(2048, 310352);
  r.img().Put(256 * 2048, "OLD", 3);
  r.RequestFormat(FT_SFPD_NT, "", false, 1);
  ASSERT_EQ(r.Write(), 1);
  EXPECT_TRUE(r.info.body.superFloppy.state & ST_QUICK);
  // Nothing but the head, in one write.
  ASSERT_EQ(r.rec->ops.size(), 1u);
  EXPECT_EQ(r.rec->ops.front().kind, 'w');
  EXPECT_EQ(r.rec->ops.front().sector, 0u);
  EXPECT_EQ(std::memcmp(r.Sector(256).data(), "OLD", 3), 0);
}

// ---- surface check ----

TEST(FatSurfaceCheck, FullFormatVerifiesInBlocksAndRewritesOnlyTheBadPiece) {
  Rig r(512, 248826);
  for (uint32_t s : {4991u, 4992u, 5001u, 5055u, 5056u}) r.img().Put(static_cast<uint64_t>(s) * 512, "DATA", 4);
  r.h.medium(0).badSectors = {5001, 5002};
  r.RequestFormat(FT_SFPD_NT, "", false);
  ASSERT_EQ(r.Write(), 1);
  EXPECT_TRUE(r.h.medium(0).badSectors.empty());
  // The block [4096, 5120) failed: its pieces of 64 sectors were checked one by one, and
  // only [4992, 5056) was written with zeros.
  for (uint32_t s : {4992u, 5001u, 5055u}) EXPECT_TRUE(AllZero(r.Sector(s))) << s;
  for (uint32_t s : {4991u, 5056u}) EXPECT_EQ(std::memcmp(r.Sector(s).data(), "DATA", 4), 0) << s;
  uint32_t blocks = 0;
  for (const Op& o : r.rec->ops) {
    if (o.kind == 'v' && o.count == 1024) ++blocks;
    if (o.kind == 'w' && o.sector >= 4096 && o.sector < 5120) {
      EXPECT_EQ(o, (Op{'w', 4992, 64}));
    }
  }
  EXPECT_EQ(blocks, 248800u / 1024);
  EXPECT_EQ(r.Rescan().formatType, FT_SFPD_NT);
}

TEST(FatSurfaceCheck, FailedZeroWriteAndStopEndIt) {
  {
    Rig r(512, 40000);
    r.h.medium(0).badSectors = {3000};
    r.h.medium(0).writeProtected = true;
    EXPECT_EQ(r.VerifyOrClear(0, 40000), 0);
  }
  {
    Rig r(512, 40000);
    r.drive.stopAfter = 3;  // three blocks pass, the fourth check stops
    EXPECT_EQ(r.VerifyOrClear(0, 40000), 0);
    uint32_t verifies = 0;
    for (const Op& o : r.rec->ops) verifies += o.kind == 'v';
    EXPECT_EQ(verifies, 4u);
  }
  {
    // A stop inside a failed block, before its next piece.
    Rig r(512, 40000);
    r.h.medium(0).badSectors = {10};
    r.drive.stopAfter = 1;
    EXPECT_EQ(r.VerifyOrClear(0, 40000), 0);
    EXPECT_EQ(r.rec->Writes().size(), 1u);
  }
  {
    // The format gives up before its boot sector.
    Rig r(512, 248826);
    r.img().Put(0, "OLDBOOT", 7);
    r.drive.stopAfter = 10;
    r.RequestFormat(FT_SFPD_NT, "", false);
    EXPECT_EQ(r.Write(), 0);
    EXPECT_EQ(std::memcmp(r.Sector(0).data(), "OLDBOOT", 7), 0);
  }
}

// ---- label entry ----

TEST(FatLabelEntry, BuiltFromLabelAndTimeOrDeleted) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 5;  // June
  t.tm_mday = 17;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 59;
  uint8_t e[32];
  std::memset(e, 0x77, sizeof e);
  CFatFormatter::MakeLabelEntry(e, "ARCHIVE", &t);
  std::vector<uint8_t> expected(32, 0);
  std::memcpy(expected.data(), "ARCHIVE    ", 11);
  expected[11] = 0x08;
  const uint16_t time = 13 * 2048 + 45 * 32 + 29, date = 44 * 512 + 6 * 32 + 17;
  expected[22] = time & 0xFF;
  expected[23] = time >> 8;
  expected[24] = date & 0xFF;
  expected[25] = date >> 8;
  EXPECT_EQ(std::vector<uint8_t>(e, e + 32), expected);

  CFatFormatter::MakeLabelEntry(e, "ELEVENCHARSX", nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), "ELEVENCHARS");
  EXPECT_EQ(e[22] | e[23] | e[24] | e[25], 0);

  for (const char* empty : {"", " X", "\x1F"}) {
    std::memcpy(e, expected.data(), 32);
    CFatFormatter::MakeLabelEntry(e, empty, &t);
    EXPECT_EQ(e[0], 0xE5);
    EXPECT_EQ(std::vector<uint8_t>(e + 1, e + 32), std::vector<uint8_t>(expected.begin() + 1, expected.end()));
  }
}

// ---- update ----

// A volume as another formatter left it: media byte F8, first FAT byte F8, serial 0.
FatVolume ForeignVolume() {
  FatVolume v;
  v.sectors = 60000;
  v.mediaDescriptor = 0xF8;
  v.sectorsPerFat = 60;
  v.rootEntries = 512;
  return v;
}

TEST(FatUpdate, ConvertChangesOnlyFatFirstBytesAndMediaByte) {
  struct Case {
    const char* name;
    uint8_t media, firstFat;
    uint32_t to;
    std::map<uint64_t, std::pair<uint8_t, uint8_t>> changes;
  };
  // FATs at sectors 1 and 61 of 512 bytes; serial at 39..42 is given separately.
  const Case cases[] = {
      {"NT to DOS", 0xF0, 0xF0, FT_SFPD_DOS, {{512, {0xF0, 0xF8}}, {61 * 512, {0x00, 0xF8}}}},
      {"DOS to NT", 0xF0, 0xF8, FT_SFPD_NT, {{512, {0xF8, 0xF0}}, {61 * 512, {0x00, 0xF0}}}},
      {"F8 volume to DOS", 0xF8, 0xF8, FT_SFPD_DOS, {{21, {0xF8, 0xF0}}, {61 * 512, {0x00, 0xF8}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(512, 60000);
    FatVolume v = ForeignVolume();
    v.mediaDescriptor = c.media;
    v.firstFatByte = c.firstFat;
    WriteFatVolume(r.img(), 0, v);
    r.img().Put32(39, 0xAABBCCDD);
    const SparseImage before = r.img();
    r.RequestUpdate(c.to == FT_SFPD_DOS ? FT_SFPD_DOS : FT_SFPD_NT, ST_CONVERT);
    ASSERT_EQ(r.Write(), 1);
    EXPECT_EQ(Diff(before, r.img()), c.changes);
    EXPECT_EQ(r.Rescan().formatType, c.to);
  }
}

TEST(FatUpdate, EveryUpdateNumbersAnUnnumberedVolumeAndResetsTheLabelField) {
  Rig r(512, 60000);
  WriteFatVolume(r.img(), 0, ForeignVolume());
  r.img().PutText(43, "OLD LABEL  ");
  r.RequestUpdate(FT_SFPD_NT, 0);
  ASSERT_EQ(r.Write(0x01020304), 1);
  const std::vector<uint8_t> boot = r.Sector(0);
  EXPECT_EQ(std::vector<uint8_t>(boot.begin() + 39, boot.begin() + 43), Bytes({4, 3, 2, 1}));
  EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 54), "NO NAME    ");
  EXPECT_EQ(r.rec->Writes(), (std::vector<Op>{{'w', 0, 1}}));
  // A numbered volume keeps its number.
  ASSERT_EQ(r.Write(0x0A0B0C0D), 1);
  EXPECT_EQ(r.Sector(0)[39], 4);
}

TEST(FatUpdate, LabelGoesIntoTheSlotTheSearchFinds) {
  struct Case {
    const char* name;
    std::vector<DirEntry> entries;
    std::string oldLabel;  // a label entry after the entries; empty: none
    const char* newLabel;
    int slot;  // entry that gets the new label or E5; -1: nothing written
  };
  const std::string deleted = "\xE5" "OLDFILETXT";
  const Case cases[] = {
      {"deleted entry before the end marker", {{"FILE1   TXT"}, {deleted}}, "", "NEWLABEL", 2},
      {"end marker first", {}, "", "NEWLABEL", 0},
      {"existing label replaced in place", {{"FILE1   TXT"}, {deleted}}, "OLD", "NEWLABEL", 2},
      {"a label with the archive bit replaced in place", {{"FILE1   TXT"}, {"OLD        ", 0x28}}, "", "NEWLABEL", 1},
      {"label to empty marks it deleted", {{"FILE1   TXT"}}, "OLD", "", 1},
      {"empty label, no label entry", {{"FILE1   TXT"}}, "", "", -1},
      {"label entry without a name is a free slot", {{"FILE1   TXT"}, {" ", 0x08}, {"FILE2   TXT"}}, "", "NEW", 1},
      {"a deleted label entry is only a deleted slot", {{"FILE1   TXT"}, {"\xE5" "OLD", 0x08}}, "", "NEW", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(512, 60000);
    FatVolume v = ForeignVolume();
    v.entries = c.entries;
    v.label = c.oldLabel;
    WriteFatVolume(r.img(), 0, v);
    const SparseImage before = r.img();
    r.RequestUpdate(FT_SFPD_NT, ST_RELABEL, c.newLabel);
    ASSERT_EQ(r.Write(), 1);
    const uint64_t root = 121 * 512;
    std::map<uint64_t, std::pair<uint8_t, uint8_t>> dirChanges;
    for (const auto& [at, change] : Diff(before, r.img()))
      if (at >= 512) dirChanges[at] = change;
    if (c.slot < 0) {
      EXPECT_TRUE(dirChanges.empty());
      EXPECT_EQ(r.rec->Writes().size(), 1u);
      continue;
    }
    for (const auto& [at, change] : dirChanges) {
      EXPECT_GE(at, root + 32 * c.slot);
      EXPECT_LT(at, root + 32 * c.slot + 32);
    }
    const std::vector<uint8_t> dir = r.Sector(121);
    const uint8_t* e = dir.data() + 32 * c.slot;
    if (c.newLabel[0] == '\0') {
      EXPECT_EQ(e[0], 0xE5);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 1), 10), std::string(c.oldLabel.substr(1)) + "        ");
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), 11).substr(0, std::strlen(c.newLabel)), c.newLabel);
      EXPECT_EQ(e[11], 0x08);
    }
    EXPECT_STREQ(r.Rescan().body.superFloppy.label, c.newLabel);
  }
}

// A full root directory has no place for a label: the relabel fails and writes nothing, not
// even the boot sector it would otherwise renumber; a deleted entry is a place.
TEST(FatUpdate, FullRootDirectoryFailsTheLabelButADeletedEntryTakesIt) {
  for (bool withDeleted : {false, true}) {
    SCOPED_TRACE(withDeleted);
    Rig r(512, 60000);
    FatVolume v = ForeignVolume();
    for (int i = 0; i < 512; ++i) v.entries.push_back({"F" + std::to_string(1000 + i) + "   TXT"});
    if (withDeleted) v.entries[300].name[0] = '\xE5';
    WriteFatVolume(r.img(), 0, v);
    const SparseImage before = r.img();
    r.RequestUpdate(FT_SFPD_NT, ST_RELABEL, "FULL");
    if (!withDeleted) {
      EXPECT_EQ(r.Write(), 0);
      EXPECT_TRUE(Diff(before, r.img()).empty());
      EXPECT_STREQ(r.Rescan().body.superFloppy.label, "");
    } else {
      ASSERT_EQ(r.Write(), 1);
      auto changes = Diff(before, r.img());
      changes.erase(changes.begin(), changes.lower_bound(512));
      ASSERT_FALSE(changes.empty());
      EXPECT_EQ(changes.begin()->first, 121 * 512 + 300 * 32u);
      EXPECT_EQ(r.Sector(121 + 300 * 32 / 512)[(300 * 32) % 512], 'F');
    }
  }
}

TEST(FatUpdate, LabelSearchOverTwoKilobyteSectorsAndPieces) {
  // 2048-byte medium, volume of 512-byte sectors: the root starts inside a medium sector and
  // the label lies beyond the first 32 KiB piece.
  Rig r(2048, 40000);
  FatVolume v = ForeignVolume();
  v.sectorsPerFat = 61;  // root at volume sector 123 = byte 62976, inside medium sector 30
  v.rootEntries = 2048;
  for (int i = 0; i < 1500; ++i) v.entries.push_back({"G" + std::to_string(1000 + i) + "   DAT"});
  v.label = "FARAWAY";
  WriteFatVolume(r.img(), 0, v);
  r.RequestUpdate(FT_SFPD_NT, ST_RELABEL, "NEAR");
  ASSERT_EQ(r.Write(), 1);
  const uint64_t at = 123 * 512 + 1500 * 32;
  uint8_t e[11];
  r.img().Read(at, e, 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), "NEAR       ");
}

TEST(FatUpdate, ReadFailuresEndIt) {
  Rig r(512, 60000);
  WriteFatVolume(r.img(), 0, ForeignVolume());
  r.h.medium(0).badSectors = {121};
  r.RequestUpdate(FT_SFPD_NT, ST_RELABEL, "X");
  EXPECT_EQ(r.Write(), 0);
  r.h.medium(0).badSectors = {0};
  EXPECT_EQ(r.Write(), 0);
  r.info.formatType = FT_PCAT;
  r.h.medium(0).badSectors.clear();
  EXPECT_EQ(r.Write(), 0);
}

}  // namespace
