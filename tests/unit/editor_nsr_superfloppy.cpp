#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "media/layout_editor.h"
#include "support/record_builders.h"

namespace {

using testsupport::AddNsrPartition;
using testsupport::NsrRecord;
using testsupport::PcAtRecord;
using testsupport::Request;
using testsupport::SuperFloppyRecord;

constexpr uint32_t kTotal = 446325;
constexpr uint32_t kMb = 2048;

using Extents = std::vector<std::pair<uint32_t, uint32_t>>;

Extents FreeExtentsOf(const MO_MEDIA_INFO& info) {
  Extents out;
  for (uint32_t i = 0; i < info.body.nsr.freeExtentCount; ++i) {
    out.emplace_back(info.body.nsr.freeExtents[i].start, info.body.nsr.freeExtents[i].sectors);
  }
  return out;
}

bool Same(const MO_MEDIA_INFO& a, const MO_MEDIA_INFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Partitions at 10, 50 and 100 MB, 20 MB each: free areas before, between and after them.
MO_MEDIA_INFO NsrWithThree() {
  MO_MEDIA_INFO info = NsrRecord(kTotal, 512, "VOLUME");
  EXPECT_TRUE(AddNsrPartition(info, 10 * kMb, 20 * kMb, 1, FS_FAT, "A"));
  EXPECT_TRUE(AddNsrPartition(info, 50 * kMb, 20 * kMb, 1, FS_FAT, "B"));
  EXPECT_TRUE(AddNsrPartition(info, 100 * kMb, 20 * kMb, 2, FS_OTHER, ""));
  return info;
}

TEST(EditorNsr, RefusedEditsChangeNothing) {
  struct Case {
    const char* name;
    std::function<MO_MEDIA_INFO()> make;
    std::function<int(CLayoutEditor&)> edit;
  };
  auto tenPartitions = [] {
    MO_MEDIA_INFO info = NsrRecord(kTotal);
    for (uint32_t i = 0; i < 10; ++i) AddNsrPartition(info, (1 + 10 * i) * kMb, 5 * kMb);
    return info;
  };
  auto thirtyOneExtents = [] {
    // 30 partitions of a tiny medium's worth leave 31 free extents; one more cut makes 32.
    MO_MEDIA_INFO info = NsrRecord(kTotal);
    for (uint32_t i = 0; i < 9; ++i) AddNsrPartition(info, (1 + 4 * i) * kMb, kMb);
    MO_NSR& nsr = info.body.nsr;
    // Scattered free extents as a medium written elsewhere may have them.
    std::memset(nsr.freeExtents, 0, sizeof nsr.freeExtents);
    nsr.freeExtentCount = 31;
    for (uint32_t i = 0; i < 31; ++i) nsr.freeExtents[i] = {(50 + 4 * i) * kMb, 2 * kMb};
    return info;
  };
  const Case cases[] = {
      {"11th partition", tenPartitions, [](CLayoutEditor& e) { return e.CreatePartition(0, Request(150 * kMb, kMb)); }},
      {"create leaving 32 free extents", thirtyOneExtents,
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(50 * kMb + 100, 100)); }},
      {"create over a partition", NsrWithThree,
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(25 * kMb, 10 * kMb)); }},
      {"create across two free extents", NsrWithThree,
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(5 * kMb, 60 * kMb)); }},
      {"create in the descriptor area", NsrWithThree,
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(256, 100)); }},
      {"delete past the last partition", NsrWithThree, [](CLayoutEditor& e) { return e.DeletePartition(3); }},
      {"delete a partition that overlaps free space", [] {
         MO_MEDIA_INFO info = NsrWithThree();
         info.body.nsr.partitions[0].sectors += kMb;  // runs into the free extent after it
         return info;
       },
       [](CLayoutEditor& e) { return e.DeletePartition(0); }},
      {"reformat past the last partition", NsrWithThree,
       [](CLayoutEditor& e) { return e.ReformatPartition(5, Request(0, 0)); }},
      {"label past the last partition", NsrWithThree,
       [](CLayoutEditor& e) { return e.SetLabel(3, Request(0, 0, FS_FAT, "X")); }},
      {"create extended", NsrWithThree, [](CLayoutEditor& e) { return e.CreateExtended(Request(kMb, kMb)); }},
      {"convert", NsrWithThree, [](CLayoutEditor& e) { return e.ConvertSuperFloppy(); }},
      {"insert link", NsrWithThree, [](CLayoutEditor& e) { return e.InsertLink(0, -1, kMb, kMb); }},
      {"create on a super-floppy", [] { return SuperFloppyRecord(kTotal, kTotal); },
       [](CLayoutEditor& e) { return e.CreatePartition(0, Request(kMb, kMb)); }},
      {"delete on a super-floppy", [] { return SuperFloppyRecord(kTotal, kTotal); },
       [](CLayoutEditor& e) { return e.DeletePartition(0); }},
      {"reformat a super-floppy", [] { return SuperFloppyRecord(kTotal, kTotal); },
       [](CLayoutEditor& e) { return e.ReformatPartition(0, Request(0, 0)); }},
      {"label on KZT", [] { return testsupport::KztRecord(kTotal, 64, kTotal - 64); },
       [](CLayoutEditor& e) { return e.SetLabel(0, Request(0, 0, FS_FAT, "X")); }},
      {"NSR format of a medium with no room between its descriptors", [] { return PcAtRecord(1024); },
       [](CLayoutEditor& e) { return e.FormatMedium(FT_NSR, 0, 0, "V"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MO_MEDIA_INFO info = c.make();
    const MO_MEDIA_INFO before = info;
    CLayoutEditor editor(&info);
    EXPECT_EQ(editor.CreatePartition(0, Request(0, 0)), 0) << "a create of nothing";
    EXPECT_EQ(c.edit(editor), 0);
    EXPECT_TRUE(Same(info, before));
  }
}

TEST(EditorNsr, CreateTakesTheAreaAndMovesThePartitionInTheWayToTheEnd) {
  MO_MEDIA_INFO info = NsrWithThree();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.CreatePartition(0, Request(35 * kMb, 10 * kMb, FS_FAT, "NEW", 1)), 1);
  const MO_NSR& nsr = info.body.nsr;
  ASSERT_EQ(nsr.partitionCount, 4);
  const MO_NSR_PARTITION& p = nsr.partitions[1];
  EXPECT_EQ(p.start, 35 * kMb);
  EXPECT_EQ(p.sectors, 10 * kMb);
  EXPECT_EQ(p.contents, 1);
  EXPECT_EQ(p.number, 0xFFFF);
  EXPECT_EQ(p.descriptorSector, 0u);
  EXPECT_EQ(p.state, ST_NEW | ST_FORMAT | ST_QUICK);
  EXPECT_STREQ(p.label, "NEW");
  EXPECT_STREQ(nsr.partitions[0].label, "A");
  EXPECT_EQ(nsr.partitions[2].start, 100 * kMb);  // not re-sorted
  EXPECT_STREQ(nsr.partitions[3].label, "B");
  EXPECT_EQ(nsr.partitions[3].start, 50 * kMb);
  EXPECT_EQ(FreeExtentsOf(info), (Extents{{512, 10 * kMb - 512},
                                          {30 * kMb, 5 * kMb},
                                          {45 * kMb, 5 * kMb},
                                          {70 * kMb, 30 * kMb},
                                          {120 * kMb, kTotal - 512 - 120 * kMb}}));
}

// Taking an area and giving it back restores the free extents exactly, merged.
TEST(EditorNsr, CreateThenDeleteRestoresFreeExtents) {
  struct Case {
    const char* where;
    uint32_t firstSector;
    uint32_t sectors;
  };
  const Case cases[] = {
      {"start of a free extent", 30 * kMb, 5 * kMb},
      {"middle of a free extent", 32 * kMb, 5 * kMb},
      {"end of a free extent", 45 * kMb, 5 * kMb},
      {"a whole free extent", 30 * kMb, 20 * kMb},
      {"the first free extent", 512, 10 * kMb - 512},
      {"after the last partition", 200 * kMb, 7 * kMb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    MO_MEDIA_INFO info = NsrWithThree();
    const Extents before = FreeExtentsOf(info);
    const MO_EXTENT blank[32] = {};
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.CreatePartition(0, Request(c.firstSector, c.sectors)), 1);
    int created = -1;
    for (int i = 0; i < info.body.nsr.partitionCount; ++i) {
      if (info.body.nsr.partitions[i].start == c.firstSector) created = i;
    }
    ASSERT_GE(created, 0);
    ASSERT_EQ(editor.DeletePartition(static_cast<uint32_t>(created)), 1);
    EXPECT_EQ(FreeExtentsOf(info), before);
    EXPECT_EQ(std::memcmp(info.body.nsr.freeExtents + before.size(), blank,
                          (32 - before.size()) * sizeof(MO_EXTENT)), 0);
    EXPECT_EQ(info.changed, 0);
  }
}

TEST(EditorNsr, DeleteOfAPresentPartitionMergesBothSides) {
  MO_MEDIA_INFO info = NsrWithThree();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.DeletePartition(1), 1);
  EXPECT_EQ(info.changed, 1);
  EXPECT_EQ(info.body.nsr.partitionCount, 2);
  EXPECT_EQ(info.body.nsr.partitions[1].start, 100 * kMb);
  EXPECT_EQ(FreeExtentsOf(info), (Extents{{512, 10 * kMb - 512}, {30 * kMb, 70 * kMb}, {120 * kMb, kTotal - 512 - 120 * kMb}}));
}

TEST(EditorNsr, ReformatAndLabelChangeThePartitionNotTheVolume) {
  MO_MEDIA_INFO info = NsrWithThree();
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.SetLabel(0, Request(0, 0, FS_FAT, "RENAMED")), 1);
  ASSERT_EQ(editor.ReformatPartition(1, Request(0, 0, FS_FAT, "FRESH", 1)), 1);
  const MO_NSR& nsr = info.body.nsr;
  EXPECT_STREQ(nsr.partitions[0].label, "RENAMED");
  EXPECT_EQ(nsr.partitions[0].state, ST_PRESENT | ST_RELABEL);
  EXPECT_STREQ(nsr.partitions[1].label, "FRESH");
  EXPECT_EQ(nsr.partitions[1].state, ST_PRESENT | ST_FORMAT | ST_QUICK);
  EXPECT_STREQ(nsr.volumeId, "VOLUME");
}

TEST(EditorFormat, SuperFloppyVolumeSizes) {
  struct Case {
    uint32_t bytesPerSector;
    uint32_t total;
    uint32_t volume;
  };
  const Case cases[] = {
      {512, 248826, 248800}, {512, 248832, 248800}, {512, 248833, 248825}, {512, 250010, 250000},
      {512, 446463, 446450}, {512, 446464, 446464}, {512, 446475, 446464}, {2048, 310352, 310336},
      {1024, 100001, 100000}, {512, 0, 0},           {0, 0, 0},
      {2048, 1121512, 1048512},  // 2.3 GB: what the format makes, two gigabytes less three clusters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    MO_MEDIA_INFO info = PcAtRecord(c.total, c.bytesPerSector);
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.FormatMedium(FT_SFPD_NT, 0, 1, "MO_DISK"), 1);
    const MO_SUPER_FLOPPY& sf = info.body.superFloppy;
    EXPECT_EQ(sf.volumeSectors, c.volume);
    EXPECT_EQ(sf.mediaSectors, c.total);
    EXPECT_EQ(sf.mediaBytesPerSector, c.bytesPerSector);
    EXPECT_EQ(sf.volumeBytesPerSector, c.bytesPerSector);
    EXPECT_EQ(sf.state, ST_FORMAT | ST_QUICK);
    EXPECT_EQ(sf.mediaDescriptor, 0xF0);
    EXPECT_EQ(sf.firstFatByte, 0xF0);
    EXPECT_STREQ(sf.label, "MO_DISK");
  }
}

// Format replaces the layout whole: the header keeps the medium's facts, the body starts over.
TEST(EditorFormat, ReplacesTheLayoutAndKeepsTheMediumFacts) {
  MO_MEDIA_INFO scanned = NsrWithThree();
  scanned.notEditable = 1;
  scanned.ntfsPresent = 1;
  testsupport::GiveLetters(scanned, 'E', 3);

  struct Case {
    uint32_t type;
    int physical;
  };
  for (const Case c : {Case{FT_SFPD_NT, 1}, Case{FT_PCAT, 0}, Case{FT_NSR, 1}}) {
    SCOPED_TRACE(c.type);
    MO_MEDIA_INFO info = scanned;
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.FormatMedium(c.type, c.physical, 0, "NEW_ID"), 1);
    EXPECT_EQ(info.formatType, c.type);
    EXPECT_EQ(info.notEditable, 0);
    EXPECT_EQ(info.newLayout, 1);
    EXPECT_EQ(info.changed, 1);
    EXPECT_EQ(info.physicalFormat, c.physical);
    EXPECT_EQ(info.ntfsPresent, 1);
    EXPECT_EQ(info.totalSectors, kTotal);
    EXPECT_EQ(info.sectorsPerTrack, 32u);
    EXPECT_EQ(info.tracksPerCylinder, 64u);
    EXPECT_EQ(std::memcmp(info.driveLetters, scanned.driveLetters, sizeof info.driveLetters), 0);
  }

  MO_MEDIA_INFO pcat = scanned;
  CLayoutEditor(&pcat).FormatMedium(FT_PCAT, 0, 1, "IGNORED");
  const MO_PC_AT& pc = pcat.body.pcAt;
  EXPECT_EQ(pc.tableCount, 1);
  EXPECT_EQ(pc.unitSectors, 32u);
  EXPECT_EQ(pc.usableSectors, kTotal - kTotal % 2048);
  EXPECT_EQ(pc.bytesPerSector, 512u);
  EXPECT_EQ(pc.extendedStart, 0u);
  EXPECT_EQ(pc.tables[0].state, ST_NEW);
  EXPECT_EQ(pc.tables[0].regionSectors, 217u * 2048);
  for (const MO_PC_ENTRY& e : pc.tables[0].entries) EXPECT_EQ(e.systemId, 0);

  MO_MEDIA_INFO nsrInfo = scanned;
  CLayoutEditor(&nsrInfo).FormatMedium(FT_NSR, 0, 0, "NEW_ID");
  const MO_NSR& nsr = nsrInfo.body.nsr;
  EXPECT_EQ(nsr.state, ST_NEW);
  EXPECT_STREQ(nsr.volumeId, "NEW_ID");
  EXPECT_EQ(nsr.areaStart, 512u);
  EXPECT_EQ(nsr.areaSectors, kTotal - 1024);
  EXPECT_EQ(nsr.mainVdsSector, 257u);
  EXPECT_EQ(nsr.reserveVdsSector, kTotal - 512);
  EXPECT_EQ(nsr.partitionCount, 0);
  EXPECT_EQ(FreeExtentsOf(nsrInfo), (Extents{{512, kTotal - 1024}}));
  const MO_NSR_PARTITION blank[32] = {};
  EXPECT_EQ(std::memcmp(nsr.partitions, blank, sizeof blank), 0);
}

TEST(EditorFormat, UnformattedMediumStaysMarked) {
  MO_MEDIA_INFO info = testsupport::BlankRecord(FT_UNFORMATTED, 0, 0, 0, 0);
  info.unformatted = 1;
  info.notEditable = 1;
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.FormatMedium(FT_SFPD_NT, 1, 0, ""), 1);
  EXPECT_EQ(info.unformatted, 1);
  EXPECT_EQ(info.notEditable, 0);
  EXPECT_EQ(info.body.superFloppy.volumeSectors, 0u);
}

TEST(EditorSuperFloppy, ConvertTwiceRestoresTheRecord) {
  for (uint32_t type : {FT_SFPD_NT, FT_SFPD_DOS}) {
    MO_MEDIA_INFO info = SuperFloppyRecord(kTotal, kTotal, type, 512, "DISK");
    const MO_MEDIA_INFO before = info;
    CLayoutEditor editor(&info);
    ASSERT_EQ(editor.ConvertSuperFloppy(), 1);
    EXPECT_EQ(info.formatType, type == FT_SFPD_NT ? FT_SFPD_DOS : FT_SFPD_NT);
    EXPECT_EQ(info.body.superFloppy.state, ST_PRESENT | ST_CONVERT);
    ASSERT_EQ(editor.ConvertSuperFloppy(), 1);
    EXPECT_TRUE(Same(info, before));
  }
}

TEST(EditorSuperFloppy, SetLabelMarksTheVolume) {
  MO_MEDIA_INFO info = SuperFloppyRecord(kTotal, kTotal, FT_SFPD_DOS, 512, "OLD");
  CLayoutEditor editor(&info);
  ASSERT_EQ(editor.SetLabel(0, Request(0, 0, FS_FAT, "NEW_LABEL")), 1);
  EXPECT_STREQ(info.body.superFloppy.label, "NEW_LABEL");
  EXPECT_EQ(info.body.superFloppy.state, ST_PRESENT | ST_RELABEL);
  // A label longer than the field holds is cut, never run past it.
  MO_LAYOUT_ITEM longLabel = Request(0, 0);
  std::memset(longLabel.label, 'X', sizeof longLabel.label);
  ASSERT_EQ(editor.SetLabel(0, longLabel), 1);
  EXPECT_EQ(std::strlen(info.body.superFloppy.label), sizeof info.body.superFloppy.label - 1);
}

}  // namespace
