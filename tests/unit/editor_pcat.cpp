#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "media/layout_editor.h"
#include "support/record_builders.h"

namespace {

using testsupport::AddExtended;
using testsupport::AddLogical;
using testsupport::AddPrimary;
using testsupport::PcAtRecord;
using testsupport::Request;
using testsupport::WalkChain;

// 230 MB medium: 512-byte sectors, 32 sectors a track, 64 tracks a cylinder.
constexpr uint32_t kTotal = 446325;
constexpr uint32_t kTrack = 32;
constexpr uint32_t kCyl = 2048;
constexpr uint32_t kMb = 2048;

bool Same(const MO_MEDIA_INFO& a, const MO_MEDIA_INFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An extended partition from cylinder 40 over 150 cylinders with one logical drive in its first record.
MO_MEDIA_INFO WithOneLogical() {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  AddPrimary(info, kTrack, 40 * kCyl - kTrack);
  AddExtended(info, 40 * kCyl, 150 * kCyl);
  AddLogical(info, 40 * kCyl, 150 * kCyl, 20 * kCyl - kTrack, 0x06, FS_FAT, "ONE");
  return info;
}

// The same with logical drives in three extended boot records at cylinders 40, 80 and 120.
MO_MEDIA_INFO WithThreeLogical() {
  MO_MEDIA_INFO info = WithOneLogical();
  AddLogical(info, 80 * kCyl, 30 * kCyl, 30 * kCyl - kTrack, 0x06, FS_FAT, "TWO");
  AddLogical(info, 120 * kCyl, 30 * kCyl, 30 * kCyl - kTrack, 0x06, FS_FAT, "THREE");
  return info;
}

// The chain from the master boot record reaches every extended boot record of the record,
// in order, and each record's region is the length its link gives.
void ExpectChainMatchesTables(const MO_MEDIA_INFO& info) {
  const MO_PC_AT& pc = info.body.pcAt;
  const auto chain = WalkChain(info);
  ASSERT_EQ(chain.size(), static_cast<size_t>(pc.tableCount - 1));
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].sector, pc.tables[i + 1].sector) << "record " << i + 1;
    EXPECT_EQ(chain[i].regionSectors, pc.tables[i + 1].regionSectors) << "record " << i + 1;
  }
}

// Each refusal, whatever its reason, leaves the whole record as it was.
TEST(EditorPcAt, RefusedEditsChangeNothing) {
  struct Case {
    const char* name;
    std::function<MO_MEDIA_INFO()> make;
    std::function<int(CLayoutEditor&)> edit;
  };
  auto fourPrimaries = [] {
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    for (uint32_t i = 0; i < 4; ++i) AddPrimary(info, i * 50 * kCyl + kTrack, 40 * kCyl);
    return info;
  };
  auto sixteenTables = [] {
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    AddExtended(info, 10 * kCyl, 200 * kCyl);
    AddLogical(info, 10 * kCyl, 200 * kCyl, kCyl);
    for (uint32_t t = 2; t < 16; ++t) AddLogical(info, (10 + 10 * t) * kCyl, 5 * kCyl, kCyl);
    return info;
  };
  auto emptyExtended = [] {
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    AddExtended(info, 10 * kCyl, 100 * kCyl);
    return info;
  };
  auto driveInSecondSlot = [emptyExtended] {
    // A first extended boot record whose only logical drive sits in slot 1.
    MO_MEDIA_INFO info = emptyExtended();
    MO_PC_ENTRY& e = info.body.pcAt.tables[1].entries[1];
    e.state = ST_PRESENT;
    e.systemId = 0x06;
    e.start = kTrack;
    e.sectors = 10 * kCyl;
    e.fileSystem = FS_FAT;
    return info;
  };
  const Case cases[] = {
      {"fifth primary", fourPrimaries, [](CLayoutEditor& e) { return e.CreatePartition(0, Request(210 * kCyl, 5 * kCyl)); }},
      {"second extended", WithOneLogical,
       [](CLayoutEditor& e) { return e.CreateExtended(Request(200 * kCyl, 10 * kCyl)); }},
      {"extended at sector 0", [] { return PcAtRecord(kTotal); },
       [](CLayoutEditor& e) { return e.CreateExtended(Request(0, 10 * kCyl)); }},
      {"extended of no length", [] { return PcAtRecord(kTotal); },
       [](CLayoutEditor& e) { return e.CreateExtended(Request(kCyl, 0)); }},
      // The scan refuses a link, or the region it gives, below 32 sectors.
      {"extended partition below sector 32", [] { return PcAtRecord(248826, 512, 25, 1); },
       [](CLayoutEditor& e) { return e.CreateExtended(Request(25, 4000 * 25)); }},
      {"extended partition of fewer than 32 sectors", [] { return PcAtRecord(kTotal); },
       [](CLayoutEditor& e) { return e.CreateExtended(Request(kCyl, 31)); }},
      {"link to a record less than 32 sectors into the extended partition", emptyExtended,
       [](CLayoutEditor& e) { return e.InsertLink(1, -1, 10 * kCyl + 31, 5 * kCyl); }},
      {"17th table", sixteenTables,
       [](CLayoutEditor& e) { return e.CreatePartition(4, Request(180 * kCyl, 5 * kCyl)); }},
      {"17th table by InsertLink", sixteenTables,
       [](CLayoutEditor& e) { return e.InsertLink(15, -1, 180 * kCyl, 5 * kCyl); }},
      {"InsertLink past the last table", WithOneLogical,
       [](CLayoutEditor& e) { return e.InsertLink(2, -1, 180 * kCyl, 5 * kCyl); }},
      {"InsertLink into a full table", fourPrimaries,
       [](CLayoutEditor& e) { return e.InsertLink(0, -1, 210 * kCyl, 5 * kCyl); }},
      {"logical drive without an extended partition", [] { return PcAtRecord(kTotal); },
       [](CLayoutEditor& e) { return e.CreatePartition(4, Request(10 * kCyl, 5 * kCyl)); }},
      {"logical drive before the first extended boot record", WithOneLogical,
       [](CLayoutEditor& e) { return e.CreatePartition(4, Request(30 * kCyl, 5 * kCyl)); }},
      {"logical drive into a record that holds one", WithThreeLogical,
       [](CLayoutEditor& e) { return e.CreatePartition(8, Request(80 * kCyl, 5 * kCyl)); }},
      {"primary that the track shift would empty", [] { return PcAtRecord(kTotal); },
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(0, kTrack)); }},
      {"delete past the last table", WithOneLogical, [](CLayoutEditor& e) { return e.DeletePartition(8); }},
      {"delete an empty slot of the master boot record", WithOneLogical,
       [](CLayoutEditor& e) { return e.DeletePartition(3); }},
      {"delete the extended partition while it holds a drive", WithOneLogical,
       [](CLayoutEditor& e) { return e.DeletePartition(5); }},
      {"delete an empty extended partition through slot 1 of its drive's record", driveInSecondSlot,
       [](CLayoutEditor& e) { return e.DeletePartition(4); }},
      {"delete the extended partition's link", WithOneLogical, [](CLayoutEditor& e) { return e.DeletePartition(1); }},
      {"delete a link between records", WithThreeLogical, [](CLayoutEditor& e) { return e.DeletePartition(5); }},
      {"reformat an empty slot", WithOneLogical,
       [](CLayoutEditor& e) { return e.ReformatPartition(2, Request(0, 0, FS_NTFS)); }},
      {"reformat a link", WithOneLogical,
       [](CLayoutEditor& e) { return e.ReformatPartition(1, Request(0, 0, FS_FAT)); }},
      {"label past the last table", WithOneLogical,
       [](CLayoutEditor& e) { return e.SetLabel(12, Request(0, 0, FS_FAT, "X")); }},
      {"convert", WithOneLogical, [](CLayoutEditor& e) { return e.ConvertSuperFloppy(); }},
      {"free extents of a PC-AT layout", WithOneLogical,
       [](CLayoutEditor& e) { return e.UpdateFreeExtents(200 * kCyl, kCyl, 1); }},
      {"format as DOS super-floppy", WithOneLogical,
       [](CLayoutEditor& e) { return e.FormatMedium(FT_SFPD_DOS, 0, 0, "X"); }},
      {"format as KZT", WithOneLogical, [](CLayoutEditor& e) { return e.FormatMedium(FT_KZT, 0, 0, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MO_MEDIA_INFO info = c.make();
    const MO_MEDIA_INFO before = info;
    CLayoutEditor editor(&info);
    EXPECT_EQ(c.edit(editor), 0);
    EXPECT_TRUE(Same(info, before));
  }
}

TEST(EditorPcAt, ChoosePartitionTypeBySizeAndFileSystem) {
  struct Case {
    uint32_t bytesPerSector;
    uint16_t fileSystem;
    uint32_t sectors;
    uint8_t type;
  };
  const Case cases[] = {
      {512, FS_FAT, 16 * kMb - 1, 0x01}, {512, FS_FAT, 16 * kMb, 0x04}, {512, FS_FAT, 32 * kMb - 1, 0x04},
      {512, FS_FAT, 32 * kMb, 0x06},     {512, FS_NTFS, 1, 0x07},       {512, FS_NTFS, 400 * kMb, 0x07},
      {512, FS_HPFS, 1, 0x07},           {2048, FS_FAT, 16 * 512 - 1, 0x01}, {2048, FS_FAT, 16 * 512, 0x04},
      {2048, FS_FAT, 32 * 512, 0x06},
  };
  for (const Case& c : cases) {
    MO_MEDIA_INFO info = PcAtRecord(kTotal, c.bytesPerSector);
    CLayoutEditor editor(&info);
    EXPECT_EQ(editor.ChoosePartitionType(c.fileSystem, c.sectors), c.type)
        << c.bytesPerSector << " " << c.fileSystem << " " << c.sectors;
  }
}

// A partition placed at its table's own sector starts one track later, one track shorter,
// and its type follows the shortened length.
TEST(EditorPcAt, PrimaryAtSectorZeroMovesOneTrack) {
  struct Case {
    uint32_t firstSector;
    uint32_t sectors;
    uint16_t fileSystem;
    uint32_t quick;
    uint32_t start;
    uint32_t length;
    uint8_t type;
  };
  const Case cases[] = {
      {0, 16 * kMb, FS_FAT, 0, kTrack, 16 * kMb - kTrack, 0x01},        // 15.98 MB after the shift
      {0, 16 * kMb + kTrack, FS_FAT, 1, kTrack, 16 * kMb, 0x04},
      {0, 32 * kMb + kTrack, FS_FAT, 0, kTrack, 32 * kMb, 0x06},
      {0, 10 * kMb, FS_NTFS, 0, kTrack, 10 * kMb - kTrack, 0x07},
      {kCyl, 16 * kMb, FS_FAT, 0, kCyl, 16 * kMb, 0x04},                // elsewhere nothing moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstSector + c.sectors);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.CreatePartition(0, Request(c.firstSector, c.sectors, c.fileSystem, "NEW_1", c.quick)), 1);
    const MO_PC_ENTRY& e = info.body.pcAt.tables[0].entries[0];
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.sectors, c.length);
    EXPECT_EQ(e.systemId, c.type);
    EXPECT_EQ(e.fileSystem, c.fileSystem);
    EXPECT_STREQ(e.label, "NEW_1");
    EXPECT_EQ(e.bootIndicator, 0);
    EXPECT_EQ(e.state, ST_NEW | ST_FORMAT | (c.quick ? ST_QUICK : 0));
    EXPECT_EQ(info.changed, 0);  // the new entry's state shows the change by itself
  }
}

TEST(EditorPcAt, PrimaryTakesTheFirstBlankSlot) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  AddPrimary(info, kTrack, 10 * kCyl);
  AddPrimary(info, 20 * kCyl, 10 * kCyl);
  std::memset(&info.body.pcAt.tables[0].entries[0], 0, sizeof(MO_PC_ENTRY));
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.CreatePartition(0, Request(40 * kCyl, 10 * kCyl)), 1);
  EXPECT_EQ(info.body.pcAt.tables[0].entries[0].start, 40 * kCyl);
  EXPECT_EQ(info.body.pcAt.tables[0].entries[2].systemId, 0);
}

TEST(EditorPcAt, ReformatRecomputesTypeAndQuick) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  AddPrimary(info, kTrack, 20 * kMb, 0x04, FS_FAT, "OLD");
  info.body.pcAt.tables[0].entries[0].state |= ST_QUICK;
  CLayoutEditor editor(&info);
  const MO_PC_ENTRY& e = info.body.pcAt.tables[0].entries[0];

  ASSERT_EQ(editor.ReformatPartition(0, Request(0, 0, FS_NTFS, "Mixed_1", 0)), 1);
  EXPECT_EQ(e.systemId, 0x07);
  EXPECT_EQ(e.fileSystem, FS_NTFS);
  EXPECT_STREQ(e.label, "Mixed_1");
  EXPECT_EQ(e.state, ST_PRESENT | ST_FORMAT);
  EXPECT_EQ(e.sectors, 20 * kMb);

  ASSERT_EQ(editor.ReformatPartition(0, Request(0, 0, FS_FAT, "", 1)), 1);
  EXPECT_EQ(e.systemId, 0x04);
  EXPECT_EQ(e.state, ST_PRESENT | ST_FORMAT | ST_QUICK);
}

TEST(EditorPcAt, SetLabelMarksTheVolume) {
  MO_MEDIA_INFO info = WithOneLogical();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.SetLabel(4, Request(0, 0, FS_FAT, "RENAMED")), 1);
  const MO_PC_ENTRY& e = info.body.pcAt.tables[1].entries[0];
  EXPECT_STREQ(e.label, "RENAMED");
  EXPECT_EQ(e.state, ST_PRESENT | ST_RELABEL);
  EXPECT_EQ(e.systemId, 0x06);
}

TEST(EditorPcAt, CreateExtendedAddsLinkAndEmptyRecord) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  AddPrimary(info, kTrack, 10 * kCyl - kTrack);
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.CreateExtended(Request(10 * kCyl, 100 * kCyl)), 1);
  const MO_PC_AT& pc = info.body.pcAt;
  EXPECT_EQ(pc.tableCount, 2);
  EXPECT_EQ(pc.extendedStart, 10 * kCyl);
  EXPECT_EQ(pc.extendedSectors, 100 * kCyl);
  const MO_PC_ENTRY& link = pc.tables[0].entries[1];
  EXPECT_EQ(link.systemId, 5);
  EXPECT_EQ(link.start, 10 * kCyl);  // absolute in the master boot record
  EXPECT_EQ(link.sectors, 100 * kCyl);
  EXPECT_EQ(link.state, ST_NEW);
  EXPECT_EQ(pc.tables[1].state, ST_NEW);
  EXPECT_EQ(pc.tables[1].sector, 10 * kCyl);
  EXPECT_EQ(pc.tables[1].regionSectors, 100 * kCyl);
  for (const MO_PC_ENTRY& e : pc.tables[1].entries) EXPECT_EQ(e.systemId, 0);
  ExpectChainMatchesTables(info);
}

// Logical drives placed before, between and after the existing ones: each lands in its own
// record at its first sector, one track in, and the chain runs through every record in order.
TEST(EditorPcAt, LogicalDrivesAreChainedInOrder) {
  struct Case {
    const char* name;
    std::function<MO_MEDIA_INFO()> make;
    uint32_t firstSector;
    int table;  // where the new drive must land
  };
  auto firstRecordEmptied = [] {
    // The first record's drive was deleted on an earlier visit: only its link is left.
    MO_MEDIA_INFO info = WithThreeLogical();
    CLayoutEditor editor(&info);
    EXPECT_EQ(editor.DeletePartition(4), 1);
    return info;
  };
  const Case cases[] = {
      {"before the others, in the emptied first record", firstRecordEmptied, 40 * kCyl, 1},
      {"between the first and second", WithThreeLogical, 65 * kCyl, 2},
      {"between the second and third", WithThreeLogical, 110 * kCyl, 3},
      {"after the last", WithThreeLogical, 160 * kCyl, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MO_MEDIA_INFO info = c.make();
    const int tablesBefore = info.body.pcAt.tableCount;
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.CreatePartition(4, Request(c.firstSector, 8 * kCyl, FS_FAT, "NEW")), 1);
    const MO_PC_AT& pc = info.body.pcAt;
    const bool reused = c.table == 1;
    EXPECT_EQ(pc.tableCount, tablesBefore + (reused ? 0 : 1));
    const MO_PC_TABLE& table = pc.tables[c.table];
    EXPECT_EQ(table.sector, c.firstSector);
    EXPECT_EQ(table.state, reused ? ST_PRESENT | ST_TABLE_CHANGED : ST_NEW);
    const MO_PC_ENTRY& drive = table.entries[0];
    EXPECT_EQ(drive.start, kTrack);
    EXPECT_EQ(drive.sectors, 8 * kCyl - kTrack);
    EXPECT_STREQ(drive.label, "NEW");
    ExpectChainMatchesTables(info);
    if (!reused) {
      EXPECT_EQ(table.regionSectors, 8 * kCyl);
    }
    // Every record but the last links on; the last does not.
    for (int t = 1; t < pc.tableCount; ++t) {
      int links = 0;
      for (const MO_PC_ENTRY& e : pc.tables[t].entries) links += (e.systemId & 0x3F) == 5;
      EXPECT_EQ(links, t + 1 < pc.tableCount ? 1 : 0) << "record " << t;
    }
  }
}

TEST(EditorPcAt, DeletingInTheMiddleOfTheChainRelinksIt) {
  MO_MEDIA_INFO info = WithThreeLogical();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.DeletePartition(8), 1);
  const MO_PC_AT& pc = info.body.pcAt;
  ASSERT_EQ(pc.tableCount, 3);
  EXPECT_EQ(pc.tables[1].sector, 40 * kCyl);
  EXPECT_EQ(pc.tables[2].sector, 120 * kCyl);
  EXPECT_STREQ(pc.tables[2].entries[0].label, "THREE");
  ExpectChainMatchesTables(info);
  EXPECT_EQ(info.changed, 1);
  // The slot the last record moved out of is left blank.
  const MO_PC_TABLE blank{};
  EXPECT_EQ(std::memcmp(&pc.tables[3], &blank, sizeof blank), 0);
}

// An entry whose type byte is not 0 keeps its record in the chain even when the low six
// bits of that byte are 0: only blank bytes and links make a record removable.
TEST(EditorPcAt, ARecordWithANonBlankTypeByteStaysInTheChain) {
  MO_MEDIA_INFO info = WithThreeLogical();
  MO_PC_ENTRY& odd = info.body.pcAt.tables[2].entries[2];
  odd.state = ST_PRESENT;
  odd.systemId = 0x80;
  odd.start = 25 * kCyl;
  odd.sectors = kCyl;
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.DeletePartition(8), 1);
  const MO_PC_AT& pc = info.body.pcAt;
  ASSERT_EQ(pc.tableCount, 4);
  EXPECT_EQ(pc.tables[2].sector, 80 * kCyl);
  EXPECT_EQ(pc.tables[2].entries[0].systemId, 0x05);  // the link moved into entry 0
  EXPECT_EQ(pc.tables[2].entries[1].systemId, 0);
  EXPECT_EQ(pc.tables[2].entries[2].systemId, 0x80);
  ExpectChainMatchesTables(info);
}

TEST(EditorPcAt, DeletingTheOnlyLogicalDriveKeepsTheFirstRecordWhichThenGoes) {
  MO_MEDIA_INFO info = WithOneLogical();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.DeletePartition(4), 1);
  MO_PC_AT& pc = info.body.pcAt;
  ASSERT_EQ(pc.tableCount, 2);
  EXPECT_EQ(pc.tables[1].state, ST_PRESENT | ST_TABLE_CHANGED);
  for (const MO_PC_ENTRY& e : pc.tables[1].entries) EXPECT_EQ(e.systemId, 0);
  EXPECT_EQ(info.changed, 1);

  // The empty extended partition is deleted through the free area of its record.
  ASSERT_EQ(editor.DeletePartition(4), 1);
  EXPECT_EQ(pc.tableCount, 1);
  EXPECT_EQ(pc.extendedStart, 0u);
  EXPECT_EQ(pc.extendedSectors, 0u);
  EXPECT_EQ(pc.tables[0].entries[1].systemId, 0);
  EXPECT_EQ(pc.tables[0].state, ST_PRESENT | ST_TABLE_CHANGED);
  EXPECT_EQ(pc.tables[0].entries[0].systemId, 0x06);  // the primary stays
}

TEST(EditorPcAt, DeletingANewPartitionLeavesNoTrace) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  const MO_MEDIA_INFO before = info;
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.CreateExtended(Request(10 * kCyl, 100 * kCyl)), 1);
  ASSERT_EQ(editor.DeletePartition(4), 1);
  EXPECT_TRUE(Same(info, before));
}

// Creating, deleting and creating again gives the record that a single create gives.
TEST(EditorPcAt, CreateDeleteCreateEqualsOneCreate) {
  struct Case {
    const char* name;
    std::function<MO_MEDIA_INFO()> make;
    uint32_t slot;
    MO_LAYOUT_ITEM request;
    uint32_t createdSlot;
  };
  auto emptyExtended = [] {
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    AddExtended(info, 10 * kCyl, 100 * kCyl);
    return info;
  };
  const Case cases[] = {
      {"primary at sector 0", [] { return PcAtRecord(kTotal); }, 0, Request(0, 30 * kCyl, FS_FAT, "P"), 0},
      {"logical in an empty first record", emptyExtended, 4, Request(10 * kCyl, 30 * kCyl, FS_NTFS, "L"), 4},
      {"logical after the last", WithOneLogical, 4, Request(170 * kCyl, 10 * kCyl, FS_FAT, "L", 1), 8},
      {"logical between two", WithThreeLogical, 4, Request(65 * kCyl, 10 * kCyl), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MO_MEDIA_INFO once = c.make();
    MO_MEDIA_INFO thrice = once;
    CLayoutEditor single(&once);
    ASSERT_EQ(single.CreatePartition(c.slot, c.request), 1);
    CLayoutEditor editor(&thrice);
    ASSERT_EQ(editor.CreatePartition(c.slot, c.request), 1);
    ASSERT_EQ(editor.DeletePartition(c.createdSlot), 1);
    ASSERT_EQ(editor.CreatePartition(c.slot, c.request), 1);
    EXPECT_TRUE(Same(once, thrice));
  }
}

}  // namespace
