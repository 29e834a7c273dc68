// The layout view of media partitioned by the system's own tools, read back the way a scan
// reads a PC-AT medium, then edited.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/layout_editor.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"

namespace {

using testsupport::DescribeView;
using testsupport::GiveLetters;
using testsupport::PcAtRecordFromImage;
using testsupport::Request;
using testsupport::TempDir;

std::string Tool(const std::string& name) {
  const std::string sbin = "/usr/sbin/" + name;
  return std::filesystem::exists(sbin) ? sbin : name;
}

struct Expected {
  uint32_t firstSector;
  uint32_t sectors;
  uint32_t fileSystem;
  uint32_t logical;
  uint32_t commands;
};

void ExpectItems(const MO_LAYOUT_VIEW& view, const std::vector<Expected>& expected) {
  ASSERT_EQ(view.itemCount, expected.size()) << DescribeView(view);
  for (size_t i = 0; i < expected.size(); ++i) {
    const MO_LAYOUT_ITEM& item = view.items[i];
    const Expected& e = expected[i];
    EXPECT_EQ(item.firstSector, e.firstSector) << i << "\n" << DescribeView(view);
    EXPECT_EQ(item.sectors, e.sectors) << i << "\n" << DescribeView(view);
    EXPECT_EQ(item.fileSystem, e.fileSystem) << i;
    EXPECT_EQ(item.logical, e.logical) << i;
    EXPECT_EQ(item.commands, e.commands) << i << "\n" << DescribeView(view);
  }
}

constexpr uint32_t kDR = CMD_DELETE | CMD_REFORMAT;

// sfdisk on a 230 MB medium: two primaries, an extended partition with two logical drives.
// sfdisk keeps a megabyte before each logical drive, so the first extended boot record's
// first cylinder shows as a free megabyte, unaligned, too small to create in.
TEST(ViewRealImages, SfdiskLayoutOf230MegabyteMedium) {
  if (!testsupport::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
  TempDir dir("view-sfdisk");
  const std::string image = dir / "mo.img";
  const std::string script =
      "label: dos\nunit: sectors\n"
      "start=2048, size=40960, type=6\n"
      "start=43008, size=40960, type=7\n"
      "start=86016, size=262144, type=5\n"
      "start=88064, size=40960, type=6\n"
      "start=133120, size=61440, type=6\n";
  ASSERT_EQ(testsupport::RunCommand("truncate -s " + std::to_string(446325ull * 512) + " " + image), 0);
  ASSERT_EQ(testsupport::RunCommand("printf '" + script + "' | " + Tool("sfdisk") + " -q " + image + " >/dev/null 2>&1"), 0);

  MO_MEDIA_INFO info;
  ASSERT_TRUE(PcAtRecordFromImage(image, 512, 32, 64, &info));
  ASSERT_EQ(info.body.pcAt.tableCount, 3);
  GiveLetters(info, 'E', 5);
  MO_LAYOUT_VIEW view;
  CLayoutEditor editor(&info, &view);
  editor.BuildView();
  EXPECT_EQ(view.notEditable, 0);
  EXPECT_EQ(view.changed, 0);
  ExpectItems(view, {
                        {0, 2048, FS_FREE, 0, 0},
                        {2048, 40960, FS_UNFORMATTED, 0, kDR},
                        {43008, 40960, FS_UNFORMATTED, 0, kDR},
                        {83968, 2048, FS_FREE, 0, 0},
                        {86016, 2048, FS_FREE, 1, 0},
                        {88064, 40960, FS_UNFORMATTED, 1, kDR},
                        {129024, 2048, FS_FREE, 1, 0},
                        {133120, 61440, FS_UNFORMATTED, 1, kDR},
                        {194560, 153600, FS_FREE, 1, CMD_CREATE},
                        {348160, 96256, FS_FREE, 0, CMD_CREATE},
                    });
  EXPECT_EQ(view.items[7].slot, 8u);
  EXPECT_EQ(view.items[7].letter, 7u);  // the fourth volume: H

  // A logical drive in the free space at the end of the extended partition.
  ASSERT_EQ(editor.CreatePartition(view.items[8].slot, Request(view.items[8], FS_FAT, "ADDED")), 1);
  editor.BuildView();
  EXPECT_EQ(info.body.pcAt.tableCount, 4);
  EXPECT_EQ(info.body.pcAt.tables[3].sector, 194560u);
  EXPECT_EQ(testsupport::WalkChain(info).size(), 3u);
  ASSERT_EQ(view.itemCount, 10u) << DescribeView(view);
  EXPECT_EQ(view.items[8].firstSector, 194560u + 32);
  EXPECT_EQ(view.items[8].sectors, 153600u - 32);
  EXPECT_EQ(view.items[8].letter, 8u);
  EXPECT_EQ(view.items[8].commands, kDR | CMD_LABEL);
  EXPECT_EQ(view.changed, 1);

  // Deleting sfdisk's second logical drive frees its record's whole region, now one free area.
  ASSERT_EQ(editor.DeletePartition(8), 1);
  editor.BuildView();
  EXPECT_EQ(info.body.pcAt.tableCount, 3);
  EXPECT_EQ(testsupport::WalkChain(info).size(), 2u);
  EXPECT_EQ(info.changed, 1);
  ExpectItems(view, {
                        {0, 2048, FS_FREE, 0, 0},
                        {2048, 40960, FS_UNFORMATTED, 0, kDR},
                        {43008, 40960, FS_UNFORMATTED, 0, kDR},
                        {83968, 2048, FS_FREE, 0, 0},
                        {86016, 2048, FS_FREE, 1, 0},
                        {88064, 40960, FS_UNFORMATTED, 1, kDR},
                        {129024, 65536, FS_FREE, 1, CMD_CREATE},
                        {194560 + 32, 153600 - 32, FS_FAT, 1, kDR | CMD_LABEL},
                        {348160, 96256, FS_FREE, 0, CMD_CREATE},
                    });
}

// fdisk with 2048-byte sectors on a 640 MB medium: cylinders of 2048 sectors (4 MB), while
// fdisk aligns to 512 sectors; the free space is moved to whole cylinders.
TEST(ViewRealImages, FdiskLayoutOf640MegabyteMediumWith2048ByteSectors) {
  if (!testsupport::HaveTool("fdisk")) GTEST_SKIP() << "fdisk is not installed";
  TempDir dir("view-fdisk");
  const std::string image = dir / "mo.img";
  ASSERT_EQ(testsupport::RunCommand("truncate -s " + std::to_string(310352ull * 2048) + " " + image), 0);
  const std::string answers =
      "o\\nn\\np\\n1\\n512\\n+20479\\nn\\ne\\n2\\n22528\\n+99999\\nn\\nl\\n23040\\n+10239\\n"
      "t\\n1\\n6\\nt\\n5\\n7\\nw\\n";
  ASSERT_EQ(testsupport::RunCommand("printf '" + answers + "' | " + Tool("fdisk") + " -b 2048 " + image +
                                    " >/dev/null 2>&1"),
            0);

  MO_MEDIA_INFO info;
  ASSERT_TRUE(PcAtRecordFromImage(image, 2048, 32, 64, &info));
  ASSERT_EQ(info.body.pcAt.tableCount, 2);
  ASSERT_EQ(info.body.pcAt.extendedStart, 22528u);
  GiveLetters(info, 'E', 3);
  info.body.pcAt.tables[1].entries[0].fileSystem = FS_NTFS;
  const MO_LAYOUT_VIEW view = [&] {
    MO_LAYOUT_VIEW v;
    BuildView(info, v);
    return v;
  }();
  EXPECT_EQ(view.notEditable, 0);
  ExpectItems(view, {
                        {512, 20480, FS_UNFORMATTED, 0, kDR},
                        {23040, 10240, FS_NTFS, 1, kDR | CMD_LABEL},
                        {34816, 86016, FS_FREE, 1, CMD_CREATE},
                        {122880, 186368, FS_FREE, 0, CMD_CREATE},
                    });
}

}  // namespace
