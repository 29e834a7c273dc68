#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/layout_editor.h"
#include "support/record_builders.h"

namespace {

using testsupport::AddExtended;
using testsupport::AddKztEntry;
using testsupport::AddLogical;
using testsupport::AddNsrPartition;
using testsupport::AddPrimary;
using testsupport::DescribeView;
using testsupport::GiveLetters;
using testsupport::NsrRecord;
using testsupport::PcAtRecord;
using testsupport::Request;

constexpr uint32_t kTotal = 446325;  // 230 MB
constexpr uint32_t kTrack = 32;
constexpr uint32_t kCyl = 2048;
constexpr uint32_t kMb = 2048;
constexpr uint32_t kRegion = 217 * kCyl;

MO_LAYOUT_VIEW ViewOf(const MO_MEDIA_INFO& info) {
  MO_LAYOUT_VIEW view;
  std::memset(&view, 0xA5, sizeof view);  // whatever was there before must not survive
  BuildView(info, view);
  return view;
}

std::vector<MO_LAYOUT_ITEM> FreeItems(const MO_LAYOUT_VIEW& view) {
  std::vector<MO_LAYOUT_ITEM> out;
  for (uint32_t i = 0; i < view.itemCount; ++i) {
    if (view.items[i].fileSystem == FS_FREE) out.push_back(view.items[i]);
  }
  return out;
}

const MO_LAYOUT_ITEM* ItemAt(const MO_LAYOUT_VIEW& view, uint32_t firstSector) {
  for (uint32_t i = 0; i < view.itemCount; ++i) {
    if (view.items[i].firstSector == firstSector) return &view.items[i];
  }
  return nullptr;
}

TEST(ViewPcAt, EmptyMediumIsOneFreeAreaOfWholeCylinders) {
  for (int letters : {1, 0}) {
    SCOPED_TRACE(letters);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', letters);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    ASSERT_EQ(view.itemCount, 1u) << DescribeView(view);
    const MO_LAYOUT_ITEM& item = view.items[0];
    EXPECT_EQ(item.firstSector, 0u);
    EXPECT_EQ(item.sectors, kRegion);
    EXPECT_EQ(item.fileSystem, FS_FREE);
    EXPECT_EQ(item.slot, 0u);
    EXPECT_EQ(item.logical, 0u);
    EXPECT_EQ(item.width, 0u);
    EXPECT_EQ(item.commands, letters ? CMD_CREATE | CMD_CREATE_EXTENDED : CMD_CREATE_EXTENDED);
    EXPECT_EQ(view.totalSectors, kTotal);
    EXPECT_EQ(view.bytesPerSector, 512u);
    EXPECT_EQ(view.sectorsPerTrack, 32u);
    EXPECT_EQ(view.tracksPerCylinder, 64u);
    EXPECT_EQ(view.formatType, FT_PCAT);
    EXPECT_EQ(view.notEditable, 0);
    EXPECT_EQ(view.changed, 0);
    EXPECT_STREQ(view.volumeLabel, "");
  }
}

// Which free areas are listed and what they offer, by their size after alignment: below one
// megabyte nothing, below P no Create, below Q no Create Extended.
TEST(ViewPcAt, MinimumSizesOfFreeAreas) {
  struct Case {
    uint32_t bytesPerSector;
    uint32_t tracksPerCylinder;  // 32 sectors a track
    uint32_t gap;
    bool listed;
    uint32_t commands;
  };
  // 512-byte sectors, 1-track cylinders: M = 2048, P = 2M = 4096, Q = 3M = 6144.
  // 2048-byte sectors, 64-track cylinders: M = 512, P = C = 2048, Q = 2C = 4096.
  const Case cases[] = {
      {512, 1, 2016, false, 0},
      {512, 1, 2048, true, 0},
      {512, 1, 4064, true, 0},
      {512, 1, 4096, true, CMD_CREATE},
      {512, 1, 6112, true, CMD_CREATE},
      {512, 1, 6144, true, CMD_CREATE | CMD_CREATE_EXTENDED},
      {2048, 64, 2047, false, 0},
      {2048, 64, 2048, true, CMD_CREATE},
      {2048, 64, 4095, true, CMD_CREATE},
      {2048, 64, 4096, true, CMD_CREATE | CMD_CREATE_EXTENDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << " bytes, gap " << c.gap);
    const uint32_t cyl = 32 * c.tracksPerCylinder;
    const uint32_t total = 400 * cyl;
    MO_MEDIA_INFO info = PcAtRecord(total, c.bytesPerSector, 32, c.tracksPerCylinder);
    GiveLetters(info, 'E', 3);
    const uint32_t gapStart = 100 * cyl;
    AddPrimary(info, kTrack, gapStart - kTrack);
    AddPrimary(info, gapStart + c.gap, total - gapStart - c.gap);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    const auto free = FreeItems(view);
    // The gap is the only free space: the track before the first partition is too small.
    ASSERT_EQ(free.size(), c.listed ? 1u : 0u) << DescribeView(view);
    if (!c.listed) continue;
    EXPECT_EQ(free[0].firstSector, gapStart);
    EXPECT_EQ(free[0].sectors, c.gap - c.gap % cyl);
    EXPECT_EQ(free[0].commands, c.commands);
  }
}

TEST(ViewPcAt, FreeAreasAreAlignedToCylinders) {
  struct Case {
    uint32_t gap;  // after a partition that ends 936 sectors into a cylinder
    bool listed;
    uint32_t first;
    uint32_t sectors;
    uint32_t commands;
  };
  const Case cases[] = {
      {20000, true, 3 * kCyl, 9 * kCyl, CMD_CREATE | CMD_CREATE_EXTENDED},  // 1112 sectors of padding
      {3159, false, 0, 0, 0},                                              // less than a cylinder after it
      {3160, true, 3 * kCyl, kCyl, 0},                                     // one megabyte: below P
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', 3);
    const uint32_t end = 2 * kCyl + 936;
    AddPrimary(info, kTrack, end - kTrack);
    AddPrimary(info, end + c.gap, kRegion - end - c.gap);
    const auto free = FreeItems(ViewOf(info));
    ASSERT_EQ(free.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(free[0].firstSector, c.first);
    EXPECT_EQ(free[0].sectors, c.sectors);
    EXPECT_EQ(free[0].commands, c.commands);
  }
}

// The free area of an empty first extended boot record starts at the record itself, even
// where alignment would move it, and offers Delete for the extended partition.
TEST(ViewPcAt, EmptyExtendedPartitionOffersCreateAndDeleteAtItsStart) {
  struct Case {
    uint32_t start;
    int letters;
    uint32_t commands;
    uint8_t notEditable;
  };
  const Case cases[] = {
      {10 * kCyl, 1, CMD_CREATE | CMD_DELETE, 0},
      {10 * kCyl, 0, CMD_DELETE, 0},
      {10 * kCyl + 7, 1, 0, 1},  // off a cylinder boundary: shown, not editable, nothing offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', c.letters);
    AddExtended(info, c.start, 100 * kCyl);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    EXPECT_EQ(view.notEditable, c.notEditable);
    const MO_LAYOUT_ITEM* inside = ItemAt(view, c.start);
    ASSERT_NE(inside, nullptr) << DescribeView(view);
    EXPECT_EQ(inside->sectors, 100 * kCyl);
    EXPECT_EQ(inside->logical, 1u);
    EXPECT_EQ(inside->slot, 4u);
    EXPECT_EQ(inside->commands, c.commands);
    for (const MO_LAYOUT_ITEM& item : FreeItems(view)) EXPECT_EQ(item.commands & CMD_CREATE_EXTENDED, 0u);
  }
}

TEST(ViewPcAt, NoCreateWithoutALetterForOneMoreVolume) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 2);
  AddPrimary(info, kTrack, 20 * kCyl - kTrack);
  AddPrimary(info, 50 * kCyl, 20 * kCyl);
  const MO_LAYOUT_VIEW view = ViewOf(info);
  const auto free = FreeItems(view);
  ASSERT_EQ(free.size(), 2u) << DescribeView(view);
  for (const MO_LAYOUT_ITEM& item : free) EXPECT_EQ(item.commands, CMD_CREATE_EXTENDED);
  EXPECT_EQ(view.items[0].letter, 4u);  // E
  EXPECT_EQ(ItemAt(view, 50 * kCyl)->letter, 5u);
}

TEST(ViewPcAt, FourPrimariesLeaveNothingToCreate) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 8);
  for (uint32_t i = 0; i < 4; ++i) AddPrimary(info, i * 50 * kCyl + kTrack, 20 * kCyl);
  const MO_LAYOUT_VIEW view = ViewOf(info);
  const auto free = FreeItems(view);
  ASSERT_EQ(free.size(), 4u) << DescribeView(view);
  for (const MO_LAYOUT_ITEM& item : free) EXPECT_EQ(item.commands, 0u);
}

// Inside the extended partition Create needs room for one more table: at most 15 so far.
TEST(ViewPcAt, CreateInsideTheExtendedPartitionUpTo15Tables) {
  for (uint32_t tables : {15u, 16u}) {
    SCOPED_TRACE(tables);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', 20);
    AddExtended(info, 10 * kCyl, 200 * kCyl);
    AddLogical(info, 10 * kCyl, 200 * kCyl, kCyl);
    for (uint32_t t = 2; t < tables; ++t) AddLogical(info, (10 + 10 * t) * kCyl, 5 * kCyl, kCyl);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    EXPECT_EQ(view.notEditable, 0) << DescribeView(view);
    int logicalFree = 0;
    for (const MO_LAYOUT_ITEM& item : FreeItems(view)) {
      EXPECT_EQ(item.commands & CMD_CREATE_EXTENDED, 0u);
      if (!item.logical) {
        EXPECT_EQ(item.commands, CMD_CREATE);
        continue;
      }
      ++logicalFree;
      EXPECT_EQ(item.slot, 4u);
      EXPECT_EQ(item.commands, tables == 15 ? CMD_CREATE : 0u);
    }
    EXPECT_GT(logicalFree, 0);
  }
}

// Create is offered exactly where the editor takes it: up to the 16th partition (the most
// the view lists), and up to the 10th NSR partition (the most an editable NSR layout holds).
// The free area must stay for the last step too, and a create there leaves the layout editable.
TEST(ViewCreate, OfferedOnlyWhileTheEditorCanTakeOneMorePartition) {
  struct Case {
    const char* what;
    uint32_t partitions;
    std::function<MO_MEDIA_INFO(uint32_t)> make;
  };
  auto pcAt = [](uint32_t partitions) {
    // Two primaries and a free slot for a third, the rest logical drives of five cylinders
    // (at most 15 tables), room for more behind them and behind the extended partition.
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', 20);
    for (uint32_t p = 0; p < 2; ++p) AddPrimary(info, p * 15 * kCyl + kTrack, 15 * kCyl - kTrack);
    AddExtended(info, 30 * kCyl, 180 * kCyl);
    AddLogical(info, 30 * kCyl, 180 * kCyl, 5 * kCyl - kTrack);
    for (uint32_t t = 2; t <= partitions - 2; ++t) AddLogical(info, (25 + 5 * t) * kCyl, 5 * kCyl, 5 * kCyl - kTrack);
    return info;
  };
  auto nsr = [](uint32_t partitions) {
    MO_MEDIA_INFO info = NsrRecord(kTotal);
    GiveLetters(info, 'E', 20);
    for (uint32_t p = 0; p < partitions; ++p) EXPECT_TRUE(AddNsrPartition(info, (1 + 6 * p) * kMb, 4 * kMb));
    return info;
  };
  const Case cases[] = {{"PC-AT", 15, pcAt}, {"PC-AT", 16, pcAt}, {"NSR", 9, nsr}, {"NSR", 10, nsr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.partitions) + " partitions");
    MO_MEDIA_INFO info = c.make(c.partitions);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    ASSERT_EQ(view.notEditable, 0) << DescribeView(view);
    const bool full = c.partitions == 16 || c.partitions == 10;
    std::vector<MO_LAYOUT_ITEM> free = FreeItems(view);
    ASSERT_FALSE(free.empty()) << DescribeView(view);
    for (const MO_LAYOUT_ITEM& item : free) {
      SCOPED_TRACE(item.firstSector);
      EXPECT_EQ((item.commands & CMD_CREATE) != 0, !full) << DescribeView(view);
      MO_MEDIA_INFO edited = info;
      MO_LAYOUT_ITEM request = item;
      request.sectors = 2 * kMb;
      request.fileSystem = FS_FAT;
      EXPECT_EQ(CLayoutEditor(&edited).CreatePartition(item.slot, request), full ? 0 : 1);
      if (!full) {
        EXPECT_EQ(ViewOf(edited).notEditable, 0) << DescribeView(ViewOf(edited));
      }
    }
  }
}

TEST(ViewPcAt, PartitionItemsAndTheirCommands) {
  struct Case {
    uint8_t systemId;
    uint16_t fileSystem;
    bool letter;
    uint32_t commands;
  };
  const Case cases[] = {
      {0x06, FS_FAT, true, CMD_DELETE | CMD_REFORMAT | CMD_LABEL},
      {0x01, FS_FAT, true, CMD_DELETE | CMD_REFORMAT | CMD_LABEL},
      {0x04, FS_UNFORMATTED, true, CMD_DELETE | CMD_REFORMAT},
      {0x07, FS_NTFS, true, CMD_DELETE | CMD_REFORMAT | CMD_LABEL},
      {0x07, FS_HPFS, true, CMD_DELETE | CMD_REFORMAT},
      {0x07, FS_FAT, true, CMD_DELETE | CMD_REFORMAT},
      {0x46, FS_FAT, true, CMD_DELETE | CMD_REFORMAT | CMD_LABEL},  // high bits are masked off
      {0x83, FS_UNKNOWN, true, CMD_DELETE},
      {0x0B, FS_FAT, true, CMD_DELETE},
      {0x06, FS_FAT, false, CMD_DELETE},
      {0x07, FS_NTFS, false, CMD_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.systemId} << " " << std::dec << c.fileSystem);
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'G', c.letter ? 2 : 0);
    AddPrimary(info, kCyl, 20 * kCyl, c.systemId, c.fileSystem, "VOL");
    const MO_LAYOUT_VIEW view = ViewOf(info);
    const MO_LAYOUT_ITEM* item = ItemAt(view, kCyl);
    ASSERT_NE(item, nullptr) << DescribeView(view);
    EXPECT_EQ(item->commands, c.commands);
    EXPECT_EQ(item->letter, c.letter ? 6u : 0u);
    EXPECT_EQ(item->fileSystem, c.fileSystem);
    EXPECT_EQ(item->sectors, 20 * kCyl);
    EXPECT_STREQ(item->label, "VOL");
  }
}

TEST(ViewPcAt, LogicalDrivesCarryTheirSlotAndPendingFormat) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 4);
  AddPrimary(info, kTrack, 10 * kCyl - kTrack);
  AddExtended(info, 10 * kCyl, 100 * kCyl);
  AddLogical(info, 10 * kCyl, 100 * kCyl, 20 * kCyl - kTrack);
  AddLogical(info, 40 * kCyl, 30 * kCyl, 30 * kCyl - kTrack, 0x07, FS_NTFS, "NT");
  info.body.pcAt.tables[2].entries[0].state |= ST_FORMAT | ST_QUICK;
  const MO_LAYOUT_VIEW view = ViewOf(info);
  const MO_LAYOUT_ITEM* second = ItemAt(view, 40 * kCyl + kTrack);
  ASSERT_NE(second, nullptr) << DescribeView(view);
  EXPECT_EQ(second->slot, 8u);
  EXPECT_EQ(second->logical, 1u);
  EXPECT_EQ(second->letter, 6u);  // the third volume: G
  EXPECT_EQ(second->quick, 1u);
  EXPECT_EQ(view.changed, 1);
  // The free space between the two records and after the last one, inside the extended partition.
  const MO_LAYOUT_ITEM* between = ItemAt(view, 30 * kCyl);
  ASSERT_NE(between, nullptr);
  EXPECT_EQ(between->sectors, 10 * kCyl);
  EXPECT_EQ(between->logical, 1u);
  const MO_LAYOUT_ITEM* after = ItemAt(view, 70 * kCyl);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->sectors, 40 * kCyl);
  EXPECT_EQ(after->commands, CMD_CREATE);
  for (uint32_t i = 1; i < view.itemCount; ++i) EXPECT_LE(view.items[i - 1].firstSector, view.items[i].firstSector);
}

// Layouts that break the rules are shown but not edited.
TEST(ViewPcAt, BrokenLayoutsAreNotEditable) {
  struct Case {
    const char* name;
    std::function<MO_MEDIA_INFO()> make;
    uint32_t partitionItems;
  };
  const Case cases[] = {
      {"overlapping primaries",
       [] {
         MO_MEDIA_INFO info = PcAtRecord(kTotal);
         AddPrimary(info, kTrack, 20 * kCyl);
         AddPrimary(info, 10 * kCyl, 20 * kCyl);
         return info;
       },
       2},
      {"a primary past the cylinder-rounded end",
       [] {
         MO_MEDIA_INFO info = PcAtRecord(kTotal);
         AddPrimary(info, kTrack, kTotal - kTrack);
         return info;
       },
       1},
      {"extended partition off a cylinder boundary",
       [] {
         MO_MEDIA_INFO info = PcAtRecord(kTotal);
         AddExtended(info, 10 * kCyl + kTrack, 50 * kCyl);
         AddLogical(info, 10 * kCyl + kTrack, 50 * kCyl, 10 * kCyl);
         return info;
       },
       1},
      {"a link beyond the extended partition",
       [] {
         MO_MEDIA_INFO info = PcAtRecord(kTotal);
         AddExtended(info, 10 * kCyl, 50 * kCyl);
         AddLogical(info, 10 * kCyl, 50 * kCyl, 10 * kCyl);
         AddLogical(info, 55 * kCyl, 10 * kCyl, 5 * kCyl);
         return info;
       },
       2},
      {"17 partitions",
       [] {
         MO_MEDIA_INFO info = PcAtRecord(kTotal);
         for (uint32_t i = 0; i < 3; ++i) AddPrimary(info, i * 5 * kCyl + kTrack, 4 * kCyl);
         AddExtended(info, 20 * kCyl, 150 * kCyl);
         AddLogical(info, 20 * kCyl, 150 * kCyl, kCyl);
         for (uint32_t t = 2; t < 15; ++t) AddLogical(info, (20 + 5 * t) * kCyl, 5 * kCyl, kCyl);
         return info;
       },
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MO_LAYOUT_VIEW view = ViewOf(c.make());
    EXPECT_EQ(view.notEditable, 1) << DescribeView(view);
    EXPECT_EQ(view.itemCount - FreeItems(view).size(), c.partitionItems) << DescribeView(view);
  }
}

TEST(ViewPcAt, ChangedFollowsPendingStateBits) {
  struct Case {
    uint16_t tableState;
    uint16_t entryState;
    uint8_t recordChanged;
    uint8_t changed;
  };
  const Case cases[] = {
      {ST_PRESENT, ST_PRESENT, 0, 0},
      {ST_PRESENT, ST_PRESENT | ST_RELABEL, 0, 1},
      {ST_PRESENT | ST_TABLE_CHANGED, ST_PRESENT, 0, 1},
      {ST_PRESENT, ST_PRESENT, 1, 1},
      {ST_PRESENT, 0x000F, 0, 0},
  };
  for (const Case& c : cases) {
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    AddPrimary(info, kTrack, 20 * kCyl);
    info.body.pcAt.tables[0].state = c.tableState;
    info.body.pcAt.tables[0].entries[0].state = c.entryState;
    info.changed = c.recordChanged;
    EXPECT_EQ(ViewOf(info).changed, c.changed) << c.tableState << " " << c.entryState;
  }
}

// The view of an edited record: the new partition appears where the editor put it and the
// free space after it starts at the next cylinder; a new extended partition offers its start.
TEST(ViewPcAt, FollowsEdits) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 3);
  MO_LAYOUT_VIEW view;
  CLayoutEditor editor(&info, &view);
  editor.BuildView();
  ASSERT_EQ(view.itemCount, 1u);
  MO_LAYOUT_ITEM request = Request(view.items[0], FS_FAT, "FIRST", 1);
  request.sectors = 20 * kCyl;
  ASSERT_EQ(editor.CreatePartition(request.slot, request), 1);
  editor.BuildView();
  ASSERT_EQ(view.itemCount, 2u) << DescribeView(view);
  EXPECT_EQ(view.changed, 1);
  const MO_LAYOUT_ITEM& created = view.items[0];
  EXPECT_EQ(created.firstSector, kTrack);
  EXPECT_EQ(created.sectors, 20 * kCyl - kTrack);
  EXPECT_EQ(created.letter, 4u);
  EXPECT_EQ(created.quick, 1u);
  EXPECT_EQ(created.commands, CMD_DELETE | CMD_REFORMAT | CMD_LABEL);
  EXPECT_STREQ(created.label, "FIRST");
  const MO_LAYOUT_ITEM& rest = view.items[1];
  EXPECT_EQ(rest.firstSector, 20 * kCyl);
  EXPECT_EQ(rest.sectors, kRegion - 20 * kCyl);
  EXPECT_EQ(rest.commands, CMD_CREATE | CMD_CREATE_EXTENDED);

  ASSERT_EQ(editor.CreateExtended(Request(rest)), 1);
  editor.BuildView();
  ASSERT_EQ(view.itemCount, 2u) << DescribeView(view);
  EXPECT_EQ(view.items[1].firstSector, 20 * kCyl);
  EXPECT_EQ(view.items[1].logical, 1u);
  EXPECT_EQ(view.items[1].commands, CMD_CREATE | CMD_DELETE);

  ASSERT_EQ(editor.CreatePartition(view.items[1].slot, Request(view.items[1], FS_NTFS, "SECOND")), 1);
  editor.BuildView();
  ASSERT_EQ(view.itemCount, 2u) << DescribeView(view);
  EXPECT_EQ(view.items[1].firstSector, 20 * kCyl + kTrack);
  EXPECT_EQ(view.items[1].slot, 4u);
  EXPECT_EQ(view.items[1].letter, 5u);
  EXPECT_EQ(view.items[1].commands, CMD_DELETE | CMD_REFORMAT | CMD_LABEL);
}

TEST(ViewNsr, PartitionsByContentsAndFreeExtentsBySize) {
  MO_MEDIA_INFO info = NsrRecord(kTotal, 512, "VOLUME_ID");
  ASSERT_TRUE(AddNsrPartition(info, 100 * kMb, 10 * kMb, 1, FS_FAT, "FAT_ONE"));
  ASSERT_TRUE(AddNsrPartition(info, 10 * kMb, 10 * kMb, 2, FS_OTHER, "IGNORED"));
  ASSERT_TRUE(AddNsrPartition(info, 21 * kMb - 1, kMb - 1, 0, FS_FAT, ""));  // leaves 1 MB - 1 free before it
  ASSERT_TRUE(AddNsrPartition(info, 40 * kMb, 20 * kMb, 1, FS_NTFS, "NT_ONE"));
  ASSERT_TRUE(AddNsrPartition(info, 62 * kMb - 1, kMb, 1, FS_FAT, ""));           // 60..62-1: 2 MB - 1
  GiveLetters(info, 'E', 4);
  // Free: [512, 10M), [20M, 21M-1), [22M-2, 40M), [60M, 62M-1), [63M-1, 100M), [110M, end).
  const MO_LAYOUT_VIEW view = ViewOf(info);
  EXPECT_STREQ(view.volumeLabel, "VOLUME_ID");
  EXPECT_EQ(view.changed, 0);

  const MO_LAYOUT_ITEM* fat = ItemAt(view, 100 * kMb);
  ASSERT_NE(fat, nullptr) << DescribeView(view);
  EXPECT_EQ(fat->commands, CMD_DELETE | CMD_REFORMAT | CMD_LABEL);
  EXPECT_EQ(fat->slot, 0u);
  EXPECT_EQ(fat->letter, 4u);
  EXPECT_STREQ(fat->label, "FAT_ONE");
  const MO_LAYOUT_ITEM* other = ItemAt(view, 10 * kMb);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->fileSystem, FS_OTHER);
  EXPECT_EQ(other->commands, 0u);
  EXPECT_STREQ(other->label, "");
  EXPECT_EQ(ItemAt(view, 21 * kMb - 1)->fileSystem, FS_UNKNOWN);
  EXPECT_EQ(ItemAt(view, 21 * kMb - 1)->commands, 0u);
  // Unknown contents take no number, as with the driver: the fourth partition is volume 3 (G:).
  EXPECT_EQ(ItemAt(view, 21 * kMb - 1)->letter, 0u);
  EXPECT_EQ(ItemAt(view, 40 * kMb)->commands, CMD_DELETE | CMD_REFORMAT);
  EXPECT_EQ(ItemAt(view, 40 * kMb)->letter, 6u);

  EXPECT_EQ(ItemAt(view, 20 * kMb), nullptr);  // 1 MB - 1 sector: not listed
  EXPECT_EQ(ItemAt(view, 22 * kMb - 2)->commands, 0u) << "no letter for a fifth volume";
  GiveLetters(info, 'E', 5);
  const MO_LAYOUT_VIEW lettered = ViewOf(info);
  EXPECT_EQ(ItemAt(lettered, 22 * kMb - 2)->commands, CMD_CREATE);
  EXPECT_EQ(ItemAt(lettered, 60 * kMb)->commands, 0u) << "below 2 MB";
  EXPECT_EQ(ItemAt(lettered, 60 * kMb)->sectors, 2 * kMb - 1);
  EXPECT_EQ(ItemAt(lettered, 512)->sectors, 10 * kMb - 512);  // free extents are not aligned
  for (uint32_t i = 1; i < lettered.itemCount; ++i) {
    EXPECT_LT(lettered.items[i - 1].firstSector, lettered.items[i].firstSector);
  }
}

// With more than 32 items the smallest free areas give way; partitions always stay.
TEST(ViewNsr, SmallestFreeAreasGiveWayBeyond32Items) {
  const uint32_t total = 2000000;
  MO_MEDIA_INFO info = NsrRecord(total);
  GiveLetters(info, 'E', 11);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(AddNsrPartition(info, (1 + 10 * i) * kMb, 2 * kMb));
  MO_NSR& nsr = info.body.nsr;
  std::memset(nsr.freeExtents, 0, sizeof nsr.freeExtents);
  nsr.freeExtentCount = 30;
  // Sizes out of address order, with two of the same size where the cut falls.
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 30; ++i) sizes.push_back(2 * kMb + ((i * 7) % 30) * 100);
  sizes[3] = sizes[4] = 2 * kMb + 800;
  for (uint32_t i = 0; i < 30; ++i) nsr.freeExtents[i] = {(200 + 20 * i) * kMb, sizes[i]};

  const MO_LAYOUT_VIEW view = ViewOf(info);
  ASSERT_EQ(view.itemCount, 32u);
  EXPECT_EQ(view.itemCount - FreeItems(view).size(), 10u);
  std::vector<uint32_t> kept;
  for (const MO_LAYOUT_ITEM& item : FreeItems(view)) kept.push_back(item.sectors);
  std::vector<uint32_t> largest = sizes;
  std::sort(largest.begin(), largest.end(), std::greater<>());
  largest.resize(22);
  std::sort(kept.begin(), kept.end(), std::greater<>());
  EXPECT_EQ(kept, largest);
  for (uint32_t i = 1; i < view.itemCount; ++i) EXPECT_LT(view.items[i - 1].firstSector, view.items[i].firstSector);
}

TEST(ViewAddFreeItem, AFullListKeepsTheLargerAreas) {
  MO_LAYOUT_VIEW view;
  std::memset(&view, 0, sizeof view);
  for (uint32_t i = 0; i < 32; ++i) AddFreeItem(view, i * 1000, i < 2 ? 50 : 100 + i, 0, 0, 0);
  ASSERT_EQ(view.itemCount, 32u);
  // Not larger than the smallest: dropped.
  AddFreeItem(view, 99000, 50, 0, 0, 0);
  EXPECT_EQ(view.items[31].firstSector, 31000u);
  // Of two equal smallest ones the first gives way; the new one goes last.
  AddFreeItem(view, 99000, 51, 0, CMD_CREATE, 1);
  EXPECT_EQ(view.items[0].firstSector, 1000u);
  EXPECT_EQ(view.items[31].firstSector, 99000u);
  EXPECT_EQ(view.items[31].commands, CMD_CREATE);
  EXPECT_EQ(view.items[31].logical, 1u);
  EXPECT_EQ(view.items[31].fileSystem, FS_FREE);
  // Partition items never give way.
  for (uint32_t i = 0; i < 32; ++i) view.items[i].fileSystem = FS_FAT;
  AddFreeItem(view, 123000, 1u << 30, 0, 0, 0);
  EXPECT_EQ(view.itemCount, 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_NE(view.items[i].firstSector, 123000u);
}

TEST(ViewKzt, IsShownButNeverEdited) {
  MO_MEDIA_INFO info = testsupport::KztRecord(kTotal, 100, kTotal - 100);
  GiveLetters(info, 'E', 3);
  AddKztEntry(info, 0x06, 50 * kMb, 20 * kMb, FS_FAT, "KZ_ONE");
  AddKztEntry(info, 0x01, 100, 10 * kMb, FS_FAT, "KZ_TWO");
  AddKztEntry(info, 0x07, 100 * kMb, 10 * kMb, FS_NTFS, "KZ_NT");
  const MO_LAYOUT_VIEW view = ViewOf(info);
  EXPECT_EQ(view.notEditable, 1);
  EXPECT_EQ(view.formatType, FT_KZT);
  for (uint32_t i = 0; i < view.itemCount; ++i) EXPECT_EQ(view.items[i].commands, 0u);
  ASSERT_GE(view.itemCount, 3u) << DescribeView(view);
  // In build order, not sorted.
  EXPECT_EQ(view.items[0].firstSector, 50 * kMb);
  EXPECT_STREQ(view.items[0].label, "KZ_ONE");
  EXPECT_EQ(view.items[0].letter, 4u);
  EXPECT_EQ(view.items[1].fileSystem, FS_FAT);
  EXPECT_EQ(view.items[2].fileSystem, FS_UNKNOWN);
  EXPECT_STREQ(view.items[2].label, "");
  // Free: [100 + 10M, 50M), [70M, 100M), [110M, end).
  const auto free = FreeItems(view);
  ASSERT_EQ(free.size(), 3u) << DescribeView(view);
  EXPECT_EQ(free[0].firstSector, 100 + 10 * kMb);

  // A free area of exactly one megabyte is not listed.
  MO_MEDIA_INFO tight = testsupport::KztRecord(kTotal, 0, 3 * kMb);
  AddKztEntry(tight, 0x06, kMb, 2 * kMb);
  EXPECT_EQ(FreeItems(ViewOf(tight)).size(), 0u);
}

TEST(ViewSuperFloppy, VolumeAndUnusedTail) {
  struct Case {
    uint32_t volume;
    uint8_t unformatted;
    int letters;
    uint16_t state;
    bool tail;
    uint32_t commands;
    uint8_t quick;
    uint8_t changed;
  };
  const Case cases[] = {
      {kTotal, 0, 1, ST_PRESENT, false, CMD_LABEL | CMD_CONVERT, 0, 0},
      {kTotal - kMb, 0, 1, ST_PRESENT, false, CMD_LABEL | CMD_CONVERT, 0, 0},  // within one megabyte
      {kTotal - kMb - 1, 0, 1, ST_PRESENT, true, CMD_LABEL | CMD_CONVERT, 0, 0},
      {kTotal - kMb - 1, 1, 1, ST_FORMAT, false, CMD_LABEL | CMD_CONVERT, 0, 1},
      {kTotal, 0, 0, ST_FORMAT | ST_QUICK, false, 0, 1, 1},
      {kTotal, 0, 1, ST_PRESENT | ST_CONVERT, false, CMD_LABEL | CMD_CONVERT, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.state);
    MO_MEDIA_INFO info = testsupport::SuperFloppyRecord(kTotal, c.volume, FT_SFPD_DOS, 512, "FLOPPY");
    info.unformatted = c.unformatted;
    info.body.superFloppy.state = c.state;
    GiveLetters(info, 'E', c.letters);
    const MO_LAYOUT_VIEW view = ViewOf(info);
    ASSERT_EQ(view.itemCount, c.tail ? 2u : 1u) << DescribeView(view);
    EXPECT_EQ(view.items[0].fileSystem, FS_FAT);
    EXPECT_EQ(view.items[0].sectors, c.volume);
    EXPECT_EQ(view.items[0].commands, c.commands);
    EXPECT_STREQ(view.items[0].label, "FLOPPY");
    EXPECT_STREQ(view.volumeLabel, "FLOPPY");
    EXPECT_EQ(view.quickFormat, c.quick);
    EXPECT_EQ(view.changed, c.changed);
    EXPECT_EQ(view.wasUnformatted, c.unformatted);
    if (c.tail) {
      EXPECT_EQ(view.items[1].fileSystem, FS_FREE);
      EXPECT_EQ(view.items[1].sectors, kTotal - c.volume);
      EXPECT_EQ(view.items[1].firstSector, c.volume);
      EXPECT_EQ(view.items[1].commands, 0u);
    }
  }
}

TEST(ViewOtherTypes, NoItemsAndNotEditable) {
  struct Case {
    uint32_t type;
    uint32_t shown;
  };
  const Case cases[] = {{FT_UNFORMATTED, FT_UNFORMATTED}, {FT_NO_MEDIA, FT_NO_MEDIA}, {FT_UNKNOWN, FT_UNKNOWN},
                        {FT_OFFLINE, FT_OFFLINE},         {0, FT_OFFLINE},           {999, FT_OFFLINE}};
  for (const Case& c : cases) {
    MO_MEDIA_INFO info = testsupport::BlankRecord(c.type, 0, 0, 0, 0);
    info.unformatted = c.type == FT_UNFORMATTED;
    info.physicalFormat = 1;
    const MO_LAYOUT_VIEW view = ViewOf(info);
    EXPECT_EQ(view.itemCount, 0u);
    EXPECT_EQ(view.formatType, c.shown);
    EXPECT_EQ(view.notEditable, 1);
    EXPECT_EQ(view.physicalFormat, 1);
    EXPECT_EQ(view.wasUnformatted, c.type == FT_UNFORMATTED);
  }
}

}  // namespace
