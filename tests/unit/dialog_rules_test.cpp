// The dialogs' rules without windows: size ranges, the moved start of Create Extended,
// label and size checks with their messages, and the Format dialog's enabling rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/dialog_rules.h"
#include "app/string_table.h"
#include "support/scripted_ui.h"

using namespace testsupport;

namespace {

MO_LAYOUT_VIEW View(uint32_t formatType, uint32_t bps = 512) {
  MO_LAYOUT_VIEW v{};
  v.formatType = formatType;
  v.bytesPerSector = bps;
  v.sectorsPerTrack = 32;
  v.tracksPerCylinder = 64;
  v.totalSectors = 446325;
  return v;
}

MO_LAYOUT_ITEM Free(uint32_t first, uint32_t sectors) {
  MO_LAYOUT_ITEM i{};
  i.fileSystem = FS_FREE;
  i.firstSector = first;
  i.sectors = sectors;
  return i;
}

TEST(CreatePartitionRules, RangeAndSizes) {
  // PC-AT, C = M = 2048: 20000 sectors hold nine whole cylinders.
  MO_LAYOUT_VIEW v = View(FT_PCAT);
  MO_SIZE_RANGE r = CDialogRules::CreatePartitionRange(v, Free(0, 20000));
  EXPECT_EQ(r.minimumMegabytes, 2u);
  EXPECT_EQ(r.maximumMegabytes, 9u);
  EXPECT_EQ(r.maximumSectors, 9u * 2048);
  // 2048-byte sectors: a cylinder is 4 MB, so that is the minimum.
  MO_LAYOUT_VIEW v2 = View(FT_PCAT, 2048);
  EXPECT_EQ(CDialogRules::CreatePartitionRange(v2, Free(0, 100000)).minimumMegabytes, 4u);
  // Not PC-AT: no cylinder rounding, the minimum always 2 MB.
  MO_SIZE_RANGE n = CDialogRules::CreatePartitionRange(View(FT_NSR, 2048), Free(512, 1000));
  EXPECT_EQ(n.minimumMegabytes, 2u);
  EXPECT_EQ(n.maximumSectors, 1000u);
  EXPECT_EQ(n.maximumMegabytes, 1u);

  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  struct Case {
    const char* size;
    int ok;
    uint32_t sectors;
  } cases[] = {{"9", 1, 9 * 2048}, {"8", 1, 8 * 2048}, {" 2 ", 1, 2 * 2048}, {"1", 0, 0},
               {"10", 0, 0},       {"", 0, 0},         {"4x", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ui.Clear();
    MO_LAYOUT_ITEM item = Free(0, 20000);
    int failed = 0;
    EXPECT_EQ(CDialogRules::AcceptCreatePartition(h, v, r, FS_FAT, "fat_disk", c.size, 1, &item, &failed), c.ok);
    if (c.ok) {
      EXPECT_EQ(item.sectors, c.sectors);
      EXPECT_STREQ(item.label, "FAT_DISK");
      EXPECT_EQ(item.quick, 1u);
      EXPECT_EQ(ui.BoxCount(), 0u);
    } else {
      EXPECT_EQ(failed, 1029);
      ASSERT_EQ(ui.BoxCount(), 1u);
      EXPECT_EQ(ui.Boxes()[0].text, "Invalid size.");
    }
  }
}

// The format utility makes FAT up to 2048 MB: anything larger is refused before it is edited.
TEST(CreatePartitionRules, FatEndsAtTwoGigabytes) {
  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  struct Case {
    const char* name;
    uint32_t formatType, bps, area;
    uint16_t fs;
    const char* size;
    uint32_t sectors;  // 0: refused
  } cases[] = {
      {"FAT of 2048 MB", FT_PCAT, 512, 3000u * 2048, FS_FAT, "2048", 2048u * 2048},
      {"FAT of 2049 MB", FT_PCAT, 512, 3000u * 2048, FS_FAT, "2049", 0},
      {"NTFS of 2049 MB", FT_PCAT, 512, 3000u * 2048, FS_NTFS, "2049", 2049u * 2048},
      {"2048 MB taking the rest of the area", FT_NSR, 512, 2048u * 2048 + 1000, FS_FAT, "2048", 0},
      {"2.3 GB medium, FAT of 2048 MB", FT_NSR, 2048, 1121512, FS_FAT, "2048", 2048u * 512},
      {"2.3 GB medium, FAT of 2049 MB", FT_NSR, 2048, 1121512, FS_FAT, "2049", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.Clear();
    const MO_LAYOUT_VIEW v = View(c.formatType, c.bps);
    MO_LAYOUT_ITEM item = Free(0, c.area);
    const MO_SIZE_RANGE r = CDialogRules::CreatePartitionRange(v, item);
    int failed = 0;
    EXPECT_EQ(CDialogRules::AcceptCreatePartition(h, v, r, c.fs, "", c.size, 1, &item, &failed), c.sectors ? 1 : 0);
    if (c.sectors) {
      EXPECT_EQ(item.sectors, c.sectors);
      EXPECT_EQ(ui.BoxCount(), 0u);
    } else {
      EXPECT_EQ(failed, 1029);
      EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"A FAT volume can be at most 2048 MB."});
    }
  }
  // Reformat: the partition's length is given; FAT is refused above 2048 MB, NTFS is not.
  const MO_LAYOUT_VIEW v = View(FT_PCAT);
  for (uint32_t sectors : {2048u * 2048, 2048u * 2048 + 1}) {
    for (uint16_t fs : {FS_FAT, FS_NTFS}) {
      SCOPED_TRACE(testing::Message() << sectors << " fs " << fs);
      ui.Clear();
      MO_LAYOUT_ITEM item = Free(0, sectors);
      int failed = 0;
      const int refused = fs == FS_FAT && sectors > 2048u * 2048;
      EXPECT_EQ(CDialogRules::AcceptReformat(h, v, fs, "DATA", 1, &item, &failed), refused ? 0 : 1);
      EXPECT_EQ(ui.BoxCount(), refused ? 1u : 0u);
      if (refused) {
        EXPECT_EQ(failed, 1009);
      }
    }
  }
}

TEST(CreatePartitionRules, LabelIsCheckedBeforeTheSize) {
  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  MO_LAYOUT_VIEW v = View(FT_PCAT);
  MO_SIZE_RANGE r = CDialogRules::CreatePartitionRange(v, Free(0, 20000));
  struct Case {
    uint16_t fs;
    const char* label;
    int ok;
    const char* stored;
  } cases[] = {
      {FS_FAT, "fat_disk", 1, "FAT_DISK"},  {FS_NTFS, "fat_disk", 1, "fat_disk"},
      {FS_FAT, "   ", 1, ""},               {FS_FAT, "two words", 0, ""},
      {FS_FAT, "TWELVE_CHARS", 0, ""},      {FS_NTFS, "TWELVE_CHARS_AND_MORE_UP_TO_32_", 1, "TWELVE_CHARS_AND_MORE_UP_TO_32_"},
      {FS_FAT, "bad-dash", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui.Clear();
    MO_LAYOUT_ITEM item = Free(0, 20000);
    int failed = 0;
    EXPECT_EQ(CDialogRules::AcceptCreatePartition(h, v, r, c.fs, c.label, "99999", 0, &item, &failed), 0);
    if (c.ok) {
      EXPECT_EQ(failed, 1029);  // the label passed; the size is what failed
      EXPECT_STREQ(item.label, c.stored);
    } else {
      EXPECT_EQ(failed, 1011);
      ASSERT_EQ(ui.BoxCount(), 1u);
      EXPECT_EQ(ui.Boxes()[0].text, "Volume label syntax error.");
    }
  }
  EXPECT_EQ(CDialogRules::CutLabel("ABCDEFGHIJKLMNOPQRST", FS_FAT), "ABCDEFGHIJK");
  EXPECT_EQ(CDialogRules::CutLabel("ABCDEFGHIJKLMNOPQRST", FS_NTFS), "ABCDEFGHIJKLMNOPQRST");
}

TEST(CreateExtendedRules, StartMovesToACylinderAndSizesAreWholeCylinders) {
  MO_LAYOUT_VIEW v = View(FT_PCAT);
  struct Case {
    uint32_t first, sectors, movedTo, maximum;
  } cases[] = {
      {0, 20 * 2048, 2048, 19 * 2048},              // sector 0 gives up its first cylinder
      {5 * 2048, 20 * 2048, 5 * 2048, 20 * 2048},   // aligned: stays
      {5 * 2048 + 100, 20 * 2048, 6 * 2048, 19 * 2048},  // unaligned: up to the next boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    MO_LAYOUT_ITEM item = Free(c.first, c.sectors);
    MO_SIZE_RANGE r = CDialogRules::CreateExtendedRange(v, &item);
    EXPECT_EQ(item.firstSector, c.movedTo);
    EXPECT_EQ(r.maximumSectors, c.maximum);
    EXPECT_EQ(r.minimumMegabytes, 3u);
  }
  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  MO_LAYOUT_ITEM item = Free(0, 20 * 2048 + 1000);
  MO_SIZE_RANGE r = CDialogRules::CreateExtendedRange(v, &item);
  ASSERT_EQ(CDialogRules::AcceptCreateExtended(h, v, r, "7", &item), 1);
  EXPECT_EQ(item.sectors, 7u * 2048);
  ASSERT_EQ(CDialogRules::AcceptCreateExtended(h, v, r, "19", &item), 1);
  EXPECT_EQ(item.sectors, 19u * 2048);  // within a megabyte of the maximum: the maximum, whole cylinders
  EXPECT_EQ(CDialogRules::AcceptCreateExtended(h, v, r, "2", &item), 0);
  EXPECT_EQ(ui.BoxTexts().back(), "Invalid size.");
  // 2048-byte sectors: two cylinders are 8 MB.
  MO_LAYOUT_ITEM big = Free(2048, 100 * 2048);
  EXPECT_EQ(CDialogRules::CreateExtendedRange(View(FT_PCAT, 2048), &big).minimumMegabytes, 8u);
}

// The scan refuses an extended partition that starts below sector 32, so on media whose
// cylinders are shorter the start goes on to the first boundary at or past it.
TEST(CreateExtendedRules, StartIsNeverBelowTheShortestLinkTheScanAccepts) {
  struct Case {
    uint32_t sectorsPerTrack, tracks, first, movedTo;
  } cases[] = {
      {25, 1, 0, 50}, {25, 1, 25, 25 + 25}, {16, 1, 0, 32}, {7, 3, 0, 42}, {7, 3, 10, 42},
      {32, 1, 0, 32}, {25, 1, 75, 75},      {1, 1, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorsPerTrack) + "x" + std::to_string(c.tracks) + " at " +
                 std::to_string(c.first));
    MO_LAYOUT_VIEW v = View(FT_PCAT);
    v.sectorsPerTrack = c.sectorsPerTrack;
    v.tracksPerCylinder = c.tracks;
    const uint32_t cylinder = c.sectorsPerTrack * c.tracks;
    MO_LAYOUT_ITEM item = Free(c.first, 10000 * cylinder);
    const MO_SIZE_RANGE r = CDialogRules::CreateExtendedRange(v, &item);
    EXPECT_EQ(item.firstSector, c.movedTo);
    EXPECT_EQ(item.firstSector % cylinder, 0u);
    const uint32_t left = 10000 * cylinder - (c.movedTo - c.first);
    EXPECT_EQ(r.maximumSectors, left - left % cylinder);
  }
}

TEST(ReformatAndLabelRules, LabelsByFileSystem) {
  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  MO_LAYOUT_ITEM item = Free(0, 0);
  ASSERT_EQ(CDialogRules::AcceptReformat(h, View(FT_PCAT), FS_FAT, "data_1", 1, &item), 1);
  EXPECT_STREQ(item.label, "DATA_1");
  EXPECT_EQ(item.fileSystem, FS_FAT);
  ASSERT_EQ(CDialogRules::AcceptReformat(h, View(FT_PCAT), FS_NTFS, "data_1", 0, &item), 1);
  EXPECT_STREQ(item.label, "data_1");
  EXPECT_EQ(item.quick, 0u);
  EXPECT_EQ(CDialogRules::AcceptReformat(h, View(FT_PCAT), FS_FAT, "a b", 0, &item), 0);
  std::string label;
  item.fileSystem = FS_FAT;
  ASSERT_EQ(CDialogRules::AcceptLabel(h, item, "data_1", &label), 1);
  EXPECT_EQ(label, "DATA_1");
  item.fileSystem = FS_NTFS;
  ASSERT_EQ(CDialogRules::AcceptLabel(h, item, "data_1", &label), 1);
  EXPECT_EQ(label, "data_1");
  ASSERT_EQ(CDialogRules::AcceptLabel(h, item, "  ", &label), 1);
  EXPECT_EQ(label, "");
  EXPECT_FALSE(CDialogRules::OffersNtfs(View(FT_NSR)));
  EXPECT_TRUE(CDialogRules::OffersNtfs(View(FT_PCAT)));
}

TEST(FormatRules, OpeningAndSelection) {
  MO_LAYOUT_VIEW unformatted = View(FT_UNFORMATTED);
  unformatted.wasUnformatted = 1;
  MO_FORMAT_CHOICE c = CDialogRules::OpenFormat(unformatted);
  EXPECT_TRUE(c.onlySuperFloppy);
  EXPECT_EQ(c.physicalFormat, 1);
  EXPECT_EQ(c.formatType, FT_SFPD_NT);
  EXPECT_TRUE(c.quickEnabled);
  EXPECT_TRUE(c.identifierEnabled);
  CDialogRules::SelectFormatType(&c, FT_PCAT);
  EXPECT_EQ(c.formatType, FT_SFPD_NT);  // nothing else is offered

  MO_LAYOUT_VIEW sfpd = View(FT_SFPD_NT);
  std::strcpy(sfpd.volumeLabel, "SOME_LABEL");
  sfpd.quickFormat = 1;
  c = CDialogRules::OpenFormat(sfpd);
  EXPECT_EQ(c.formatType, FT_SFPD_NT);
  EXPECT_EQ(c.quickFormat, 1);
  EXPECT_EQ(c.identifierLimit, 11);
  CDialogRules::SelectFormatType(&c, FT_PCAT);
  EXPECT_FALSE(c.identifierEnabled);
  EXPECT_EQ(c.volumeId, "");
  EXPECT_FALSE(c.quickEnabled);
  EXPECT_EQ(c.quickFormat, 0);
  ScriptedUserInterface ui;
  CMessageHelper h(ui);
  EXPECT_EQ(CDialogRules::AcceptFormat(h, &c), 1);
  EXPECT_EQ(ui.BoxCount(), 0u);

  CDialogRules::SelectFormatType(&c, FT_NSR);
  EXPECT_TRUE(c.identifierEnabled);
  EXPECT_FALSE(c.quickEnabled);
  EXPECT_EQ(c.identifierLimit, 31);
  c.volumeId = "ABCDEFGHIJ_KLMNOPQRS";  // 20 characters
  CDialogRules::SelectFormatType(&c, FT_SFPD_NT);
  EXPECT_EQ(c.volumeId, "ABCDEFGHIJ_");
  EXPECT_TRUE(c.quickEnabled);

  struct Case {
    const char* id;
    int ok;
    const char* stored;
  } cases[] = {{"vol_1", 1, "VOL_1"}, {"   ", 1, ""}, {"vol 1", 0, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    ui.Clear();
    c.volumeId = k.id;
    EXPECT_EQ(CDialogRules::AcceptFormat(h, &c), k.ok);
    if (k.ok) EXPECT_EQ(c.volumeId, k.stored);
    else EXPECT_EQ(ui.BoxTexts().back(), "Volume ID syntax error.");
  }
  MO_LAYOUT_VIEW pcat = View(FT_PCAT);
  EXPECT_EQ(CDialogRules::OpenFormat(pcat).formatType, FT_PCAT);
  MO_LAYOUT_VIEW kzt = View(FT_KZT);
  EXPECT_EQ(CDialogRules::OpenFormat(kzt).formatType, FT_SFPD_NT);
}

}  // namespace
