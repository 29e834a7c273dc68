// The NSR writer over the in-memory host: the order and the contents of a whole-medium
// format, every descriptor tag checked by a checker of the test's own, partition numbers,
// descriptors read back and rewritten, and the scan reading the result.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/engine_sector_io.h"
#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "media/nsr_writer.h"
#include "support/media_builders.h"
#include "support/record_builders.h"
#include "support/recording_sector_io.h"

using namespace testsupport;

namespace {

using Op = testsupport::SectorOp;
using RecordingIo = testsupport::RecordingSectorIo;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// CRC-CCITT bit by bit (x^16 + x^12 + x^5 + 1, initial 0, not reflected).
uint16_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// A descriptor tag as ECMA-167 wants it, for a descriptor treated as 512 bytes. fresh: built
// by this program (version 2, serial 1); copied ones keep what their writer put there.
testing::AssertionResult TagIsSound(const std::vector<uint8_t>& d, uint16_t id, uint32_t location, bool fresh = true) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  if (Get16(&d[0]) != id) return testing::AssertionFailure() << "tag id " << Get16(&d[0]) << " not " << id;
  if (fresh && Get16(&d[2]) != 2) return testing::AssertionFailure() << "version " << Get16(&d[2]);
  if (d[4] != sum) return testing::AssertionFailure() << "checksum " << int(d[4]) << " not " << int(sum);
  if (fresh && Get16(&d[6]) != 1) return testing::AssertionFailure() << "serial " << Get16(&d[6]);
  if (Get16(&d[10]) != 496) return testing::AssertionFailure() << "CRC length " << Get16(&d[10]);
  if (Get16(&d[8]) != BitwiseCrc(&d[16], 496)) return testing::AssertionFailure() << "CRC";
  if (Get32(&d[12]) != location) return testing::AssertionFailure() << "location " << Get32(&d[12]) << " not " << location;
  return testing::AssertionSuccess();
}

class Rig {
 public:
  Rig(uint32_t bps, uint32_t sectors) : bps_(bps), work_(CNsrWriter::kWorkSize) {
    h.AddDrive(MakeMedium(bps, sectors));
    engine_ = std::make_unique<CMediaEngine>(h.host(), 0, &info, nullptr);
    EXPECT_EQ(engine_->Open(1), 1);
    io_ = std::make_unique<CEngineSectorIo>(*engine_);
    rec = std::make_unique<RecordingIo>(*io_);
  }
  uint32_t total() const { return engine_->totalSectors(); }
  int Write() {
    rec->ops.clear();
    CNsrWriter w(*rec, engine_->bytesPerSector(), engine_->totalSectors(), work_.data());
    return w.Write(info, {true, 2024, 6, 17, 13, 45, 59});
  }
  void Format(const char* volumeId) {
    info = BlankRecord(FT_UNKNOWN, total(), bps_);
    ASSERT_EQ(CLayoutEditor(&info).FormatMedium(FT_NSR, 0, 0, volumeId), 1);
  }
  MO_MEDIA_INFO Rescan() {
    MO_MEDIA_INFO out{};
    CMediaEngine e(h.host(), 0, &out, nullptr);
    EXPECT_EQ(e.Scan(0), 1);
    return out;
  }
  std::vector<uint8_t> Sector(uint32_t s) {
    std::vector<uint8_t> v(bps_);
    h.image(0).Read(static_cast<uint64_t>(s) * bps_, v.data(), bps_);
    return v;
  }
  SparseImage& img() { return h.image(0); }

  MemoryHost h;
  MO_MEDIA_INFO info{};
  std::unique_ptr<RecordingIo> rec;

 private:
  uint32_t bps_;
  std::vector<uint8_t> work_;
  std::unique_ptr<CMediaEngine> engine_;
  std::unique_ptr<CEngineSectorIo> io_;
};

std::vector<std::pair<uint32_t, uint32_t>> FreeOf(const MO_MEDIA_INFO& i) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint32_t k = 0; k < i.body.nsr.freeExtentCount; ++k) v.push_back({i.body.nsr.freeExtents[k].start, i.body.nsr.freeExtents[k].sectors});
  return v;
}

const char kId31[] = "A_VOLUME_IDENTIFIER_OF_31_CHARS";
static_assert(sizeof kId31 == 32);

// On the smallest media the editor accepts a new layout, with as many partitions as it
// lets be created, only where the writer writes it whole.
TEST(NsrFormat, WhatTheEditorAcceptsOnSmallMediaIsWritten) {
  int accepted = 0, refused = 0;
  for (uint32_t n = 1024; n <= 1030; ++n) {
    for (int partitions = 0; partitions <= 4; ++partitions) {
      SCOPED_TRACE(std::to_string(n) + " sectors, " + std::to_string(partitions) + " partitions");
      Rig r(512, n);
      r.info = BlankRecord(FT_UNKNOWN, n, 512);
      CLayoutEditor editor(&r.info);
      bool ok = editor.FormatMedium(FT_NSR, 0, 0, "small") == 1;
      for (int k = 0; ok && k < partitions; ++k) {
        MO_LAYOUT_ITEM item{};
        item.firstSector = 512 + static_cast<uint32_t>(k);
        item.sectors = 1;
        item.fileSystem = FS_FAT;
        ok = editor.CreatePartition(0, item) == 1;
      }
      if (!ok) {
        ++refused;
        continue;
      }
      ++accepted;
      EXPECT_EQ(r.Write(), 1);
      const MO_MEDIA_INFO back = r.Rescan();
      EXPECT_EQ(back.formatType, FT_NSR);
      EXPECT_EQ(back.body.nsr.partitionCount, partitions);
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(NsrFormat, WholeMediumInOrderWithSoundDescriptors) {
  for (uint32_t bps : {512u, 2048u}) {
    SCOPED_TRACE(bps);
    const uint32_t n = bps == 512 ? 30000 : 12000;
    Rig r(bps, n);
    r.img().Put(static_cast<uint64_t>(n - 600) * bps, "KEEP", 4);  // inside the area: untouched
    r.img().Put(513ull * bps, "GONE", 4);
    r.Format(kId31);
    ASSERT_EQ(r.Write(), 1);

    const uint32_t piece = 32768 / bps;
    std::vector<Op> expected;
    for (uint32_t s = 0; s < 514; s += piece) expected.push_back({'w', s, std::min(piece, 514 - s)});
    for (uint32_t s = n - 512; s < n; s += piece) expected.push_back({'w', s, piece});
    expected.push_back({'w', 32768 / bps, 8192 / bps});
    expected.push_back({'w', 256, 1});
    expected.push_back({'w', n - 257, 1});
    expected.push_back({'w', 257, 3});
    expected.push_back({'w', n - 512, 3});
    EXPECT_EQ(r.rec->ops, expected);
    EXPECT_EQ(r.info.body.nsr.reserveVdsSector, n - 512);

    // Recognition sequence.
    std::vector<uint8_t> vrs(8192);
    r.img().Read(32768, vrs.data(), 8192);
    const char* const ids[] = {"BEA01", "NSR02", "TEA01"};
    for (int k = 0; k < 3; ++k) {
      const uint8_t* v = vrs.data() + 2048 * k;
      EXPECT_EQ(v[0], 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v + 1), 5), ids[k]);
      EXPECT_EQ(v[6], 1);
      for (int i = 7; i < 2048; ++i) ASSERT_EQ(v[i], 0);
    }
    // Anchors.
    for (uint32_t at : {256u, n - 257}) {
      const std::vector<uint8_t> a = r.Sector(at);
      EXPECT_TRUE(TagIsSound(a, 2, at));
      EXPECT_EQ(Get32(&a[16]), 255 * bps);
      EXPECT_EQ(Get32(&a[20]), 257u);
      EXPECT_EQ(Get32(&a[24]), 255 * bps);
      EXPECT_EQ(Get32(&a[28]), n - 512);
    }
    // Both sequences: primary, unallocated space, terminating.
    for (uint32_t seq : {257u, n - 512}) {
      SCOPED_TRACE(seq);
      const std::vector<uint8_t> pvd = r.Sector(seq), usd = r.Sector(seq + 1), td = r.Sector(seq + 2);
      EXPECT_TRUE(TagIsSound(pvd, 1, seq));
      EXPECT_TRUE(TagIsSound(usd, 7, seq + 1));
      EXPECT_TRUE(TagIsSound(td, 8, seq + 2));
      EXPECT_EQ(Get32(&pvd[16]), 1u);
      EXPECT_EQ(pvd[24], 31);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pvd[25]), 31), kId31);
      EXPECT_EQ((std::vector<uint16_t>{Get16(&pvd[56]), Get16(&pvd[58]), Get16(&pvd[60]), Get16(&pvd[62])}),
                (std::vector<uint16_t>{1, 1, 1, 3}));
      EXPECT_EQ(Get32(&pvd[64]), 8u);
      EXPECT_EQ(Get32(&pvd[68]), 8u);
      EXPECT_EQ(pvd[200], 3);
      EXPECT_EQ(pvd[264], 3);
      EXPECT_EQ(std::vector<uint8_t>(pvd.begin() + 376, pvd.begin() + 388),
                (std::vector<uint8_t>{0, 0, 0xE8, 0x07, 6, 17, 13, 45, 59, 0, 0, 0}));
      EXPECT_EQ(Get32(&usd[16]), 2u);
      EXPECT_EQ(Get32(&usd[20]), 1u);
      EXPECT_EQ(Get32(&usd[24]), (n - 1024) * bps);
      EXPECT_EQ(Get32(&usd[28]), 512u);
      for (size_t i = 16; i < td.size(); ++i) ASSERT_EQ(td[i], 0) << i;
      // A 2048-byte sector holds nothing past the 512 bytes of the descriptor.
      for (size_t i = 512; i < bps; ++i) ASSERT_EQ(pvd[i] | usd[i], 0) << i;
    }
    EXPECT_EQ(std::memcmp(r.Sector(n - 600).data(), "KEEP", 4), 0);
    EXPECT_EQ(r.Sector(513)[0], 0);

    const MO_MEDIA_INFO back = r.Rescan();
    EXPECT_EQ(back.formatType, FT_NSR);
    EXPECT_EQ(back.notEditable, 0);
    EXPECT_STREQ(back.body.nsr.volumeId, kId31);
    EXPECT_EQ(back.body.nsr.mainVdsSector, 257u);
    EXPECT_EQ(back.body.nsr.reserveVdsSector, n - 512);
    EXPECT_EQ(back.body.nsr.partitionCount, 0);
    EXPECT_EQ(FreeOf(back), (std::vector<std::pair<uint32_t, uint32_t>>{{512, n - 1024}}));
  }
}

TEST(NsrNumbers, NewPartitionsTakeTheFreeNumbersInSequenceOrder) {
  struct Case {
    const char* name;
    std::vector<int> numbers;  // -1: a new partition
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {"old 0 and 2 first", {0, 2, -1, -1}, {0, 2, 3, 4}},
      {"a new one first, 0 taken", {-1, 0, 2}, {1, 0, 2}},
      {"a new one first, 0 free", {-1, 1, 2}, {0, 1, 2}},
      {"new between old ones", {0, -1, 2, -1}, {0, 1, 2, 3}},
      {"new after a high number", {5, -1, 0}, {5, 6, 0}},
      {"all new", {-1, -1, -1}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MO_NSR nsr{};
    nsr.partitionCount = static_cast<int32_t>(c.numbers.size());
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      nsr.partitions[i].state = c.numbers[i] < 0 ? ST_NEW | ST_FORMAT : ST_PRESENT;
      nsr.partitions[i].number = c.numbers[i] < 0 ? 0xFFFF : static_cast<uint16_t>(c.numbers[i]);
    }
    CNsrWriter::AssignNumbers(nsr);
    std::vector<uint16_t> got;
    for (size_t i = 0; i < c.numbers.size(); ++i) got.push_back(nsr.partitions[i].number);
    EXPECT_EQ(got, c.expected);
    // A second reflect of the same record gives the same numbers.
    CNsrWriter::AssignNumbers(nsr);
    for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(nsr.partitions[i].number, c.expected[i]);
  }
}

// A medium with two old FAT partitions numbered 0 and 2, written by the test builder.
void WriteOldMedium(Rig& r, uint32_t bps) {
  NsrLayout l;
  l.bytesPerSector = bps;
  l.volumeId = "OLD VOLUME";
  l.partitions = {{"+FDC01", 1, 0, 1024, 2048}, {"+FDC01", 1, 2, 3072, 1024}};
  l.freeExtents = {{512, 512}, {4096, 20000 - 4096 - 512}};
  WriteNsr(r.img(), l);
  FatVolume v;
  v.bytesPerSector = bps;
  v.sectors = 2048;
  v.label = "FIRST";
  WriteFatVolume(r.img(), 1024ull * bps, v);
  v.sectors = 1024;
  v.label = "SECOND";
  WriteFatVolume(r.img(), 3072ull * bps, v);
}

TEST(NsrUpdate, OldDescriptorsCopiedNewOnesBuiltAndPartitionsToFormatCleared) {
  for (uint32_t bps : {512u, 2048u}) {
    SCOPED_TRACE(bps);
    Rig r(bps, 20000);
    WriteOldMedium(r, bps);
    // Bytes the builder does not write, which a copy must keep: past the 512 bytes of the
    // descriptor (2048-byte sectors) and inside it.
    const uint32_t oldFirst = 261;  // the builder's first partition descriptor
    r.img().PutText(static_cast<uint64_t>(oldFirst) * bps + 300, "IMPLEMENTATION USE");
    if (bps == 2048) r.img().PutText(static_cast<uint64_t>(oldFirst) * bps + 1000, "TAIL");
    std::vector<uint8_t> oldDescriptor = r.Sector(oldFirst);

    r.info = r.Rescan();
    ASSERT_EQ(r.info.body.nsr.partitionCount, 2);
    ASSERT_EQ(r.info.notEditable, 0);
    CLayoutEditor ed(&r.info);
    ASSERT_EQ(ed.CreatePartition(0, Request(5000, 3000, FS_FAT, "NEWA")), 1);
    ASSERT_EQ(ed.CreatePartition(0, Request(600, 300, FS_FAT, "NEWB")), 1);
    r.img().PutText(5000ull * bps, "OLDDATA");
    r.img().PutText(600ull * bps, "OLDDATA");
    ASSERT_EQ(r.Write(), 1);

    const MO_NSR& nsr = r.info.body.nsr;
    // The editor moved the partition at 1024 to the end to put the one at 600 in its place.
    ASSERT_EQ(nsr.partitionCount, 4);
    std::vector<std::pair<uint32_t, uint16_t>> order;
    for (int i = 0; i < 4; ++i) order.push_back({nsr.partitions[i].start, nsr.partitions[i].number});
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint16_t>>{{600, 1}, {3072, 2}, {5000, 3}, {1024, 0}}));

    // Sequence at 260: primary (copied), unallocated, four partitions, terminating; no reserve.
    EXPECT_EQ(r.rec->Writes(), (std::vector<Op>{{'w', 260, 7}, {'w', 600, 1}, {'w', 5000, 1}}));
    const uint16_t ids[] = {1, 7, 5, 5, 5, 5, 8};
    const bool fresh[] = {false, true, true, false, true, false, true};
    for (uint32_t k = 0; k < 7; ++k) EXPECT_TRUE(TagIsSound(r.Sector(260 + k), ids[k], 260 + k, fresh[k])) << k;
    const std::vector<uint8_t> copied = r.Sector(260 + 5);  // the partition at 1024, now last
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + 16, copied.end()),
              std::vector<uint8_t>(oldDescriptor.begin() + 16, oldDescriptor.end()));
    const std::vector<uint8_t> built = r.Sector(260 + 4);  // the partition at 5000
    EXPECT_EQ(Get32(&built[16]), 4u);  // index 2 + 2
    EXPECT_EQ(Get16(&built[20]), 1);
    EXPECT_EQ(Get16(&built[22]), 3);
    EXPECT_EQ(built[24], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&built[25]), 6), "+FDC01");
    EXPECT_EQ(Get32(&built[184]), 3u);
    EXPECT_EQ(Get32(&built[188]), 5000u);
    EXPECT_EQ(Get32(&built[192]), 3000u);
    EXPECT_EQ(r.Sector(5000)[0], 0);
    EXPECT_EQ(r.Sector(600)[0], 0);

    const MO_MEDIA_INFO back = r.Rescan();
    EXPECT_EQ(back.notEditable, 0);
    EXPECT_STREQ(back.body.nsr.volumeId, "OLD VOLUME");
    ASSERT_EQ(back.body.nsr.partitionCount, 4);
    EXPECT_STREQ(back.body.nsr.partitions[1].label, "SECOND");
    EXPECT_STREQ(back.body.nsr.partitions[3].label, "FIRST");
    EXPECT_EQ(back.body.nsr.partitions[0].fileSystem, FS_UNFORMATTED);
    EXPECT_EQ(back.body.nsr.partitions[2].number, 3);
    EXPECT_EQ(FreeOf(back), FreeOf(r.info));
  }
}

TEST(NsrUpdate, CreateDeleteRoundTripRestoresTheFreeExtents) {
  Rig r(2048, 40000);
  r.Format("ROUND_TRIP");
  ASSERT_EQ(r.Write(), 1);
  const MO_MEDIA_INFO formatted = r.Rescan();

  r.info = formatted;
  ASSERT_EQ(CLayoutEditor(&r.info).CreatePartition(0, Request(512, 10000, FS_FAT, "A")), 1);
  ASSERT_EQ(CLayoutEditor(&r.info).CreatePartition(0, Request(20000, 5000, FS_NTFS, "B")), 1);
  ASSERT_EQ(r.Write(), 1);
  const MO_MEDIA_INFO two = r.Rescan();
  ASSERT_EQ(two.body.nsr.partitionCount, 2);
  EXPECT_EQ(FreeOf(two), (std::vector<std::pair<uint32_t, uint32_t>>{{10512, 9488}, {25000, 40000 - 512 - 25000}}));
  EXPECT_EQ(two.body.nsr.reserveVdsSector, 40000u - 512);
  // The reserve sequence was rewritten in step with the main one.
  for (uint32_t k = 0; k < 5; ++k) {
    const std::vector<uint8_t> m = r.Sector(257 + k), s = r.Sector(40000 - 512 + k);
    EXPECT_TRUE(TagIsSound(s, Get16(&m[0]), 40000 - 512 + k));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 16, m.end()), std::vector<uint8_t>(s.begin() + 16, s.end()));
  }

  r.info = two;
  ASSERT_EQ(CLayoutEditor(&r.info).DeletePartition(0), 1);
  ASSERT_EQ(CLayoutEditor(&r.info).DeletePartition(0), 1);
  ASSERT_EQ(r.Write(), 1);
  EXPECT_EQ(r.rec->Writes(), (std::vector<Op>{{'w', 257, 3}, {'w', 40000 - 512, 3}}));
  const MO_MEDIA_INFO back = r.Rescan();
  EXPECT_EQ(back.body.nsr.partitionCount, 0);
  EXPECT_EQ(FreeOf(back), FreeOf(formatted));
  EXPECT_EQ(back.notEditable, 0);
}

TEST(NsrFormat, PartitionFillingTheAreaSharesNoSectorWithTheReserveSequence) {
  const uint32_t n = 20000;
  Rig r(512, n);
  r.Format("FULL");
  ASSERT_EQ(CLayoutEditor(&r.info).CreatePartition(0, Request(512, n - 1024)), 1);
  ASSERT_EQ(r.Write(), 1);
  const MO_NSR_PARTITION& p = r.info.body.nsr.partitions[0];
  EXPECT_LE(p.start + p.sectors, r.info.body.nsr.reserveVdsSector);
  // The partition's last sector holds data; the next reflect must not touch it.
  r.img().PutText(static_cast<uint64_t>(n - 513) * 512, "LAST SECTOR OF DATA");
  r.info = r.Rescan();
  ASSERT_EQ(r.Write(), 1);
  for (const Op& o : r.rec->Writes()) EXPECT_FALSE(o.sector <= n - 513 && n - 513 < o.sector + o.count) << o.sector;
  EXPECT_EQ(std::memcmp(r.Sector(n - 513).data(), "LAST SECTOR OF DATA", 19), 0);
}

TEST(NsrWriter, AMediumNamingAnotherReserveKeepsIt) {
  // A medium written with the reserve sequence where the anchor says, one sector lower.
  const uint32_t n = 20000;
  Rig r(512, n);
  NsrLayout l;
  l.bytesPerSector = 512;
  l.mainVdsSector = 257;
  l.mainVdsSectors = 255;
  l.reserveVdsSector = n - 513;
  l.reserveVdsSectors = 255;
  l.freeExtents = {{512, n - 1024}};
  WriteNsr(r.img(), l);
  r.info = r.Rescan();
  ASSERT_EQ(r.info.body.nsr.reserveVdsSector, n - 513);
  ASSERT_EQ(r.Write(), 1);
  EXPECT_EQ(r.rec->Writes(), (std::vector<Op>{{'w', 257, 3}, {'w', n - 513, 3}}));
}

TEST(NsrWriter, FailuresBeforeAnythingIsWritten) {
  {
    // A descriptor to copy cannot be read: the sequences are left as they were.
    Rig r(512, 20000);
    WriteOldMedium(r, 512);
    r.info = r.Rescan();
    r.h.medium(0).badSectors = {262};
    EXPECT_EQ(r.Write(), 0);
    EXPECT_TRUE(r.rec->Writes().empty());
  }
  {
    // More descriptors than the work buffer holds at 2048 bytes a sector.
    Rig r(2048, 40000);
    r.Format("MANY");
    r.info.body.nsr.partitionCount = 14;
    EXPECT_EQ(r.Write(), 0);
    EXPECT_TRUE(r.rec->ops.empty());
  }
  {
    Rig r(512, 20000);
    r.Format("X");
    r.info.formatType = FT_PCAT;
    EXPECT_EQ(r.Write(), 0);
  }
}

}  // namespace
