// The backup map's parser: well-formed maps (ours, ddrescue's, hand-written) read as the
// blocks they list; damaged ones are refused with the line that is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/rescue_map.h"

namespace {

using Block = CRescueMap::Block;

const char kHead[] = "# kelvoran medium: 512-byte sectors, 16 sectors\n0x0 ?\n";

TEST(RescueMap, WellFormedMapsReadAsTheirBlocks) {
  struct Case {
    const char* name;
    std::string text;
    // Sector size handed to Parse beside the text. The ddrescue case passes 512 and still expects
    // bytesPerSector() to be 0, so the hint does not become the map's own sector size.
    uint32_t hint;
    // Expected after merging: '*' at 0x800 and '/' at 0xA00, 0x200 bytes each, both turn into '?'
    // and join as one block of 0x400.
    std::vector<Block> blocks;
    uint32_t bps;
  } cases[] = {
      {"ours", std::string(kHead) + "0x0 0x400 +\n0x400 0x200 -\n0x600 0x1A00 ?\n", 0,
       {{0, 0x400, '+'}, {0x400, 0x200, '-'}, {0x600, 0x1A00, '?'}}, 512},
      // ddrescue's blocks left to trim and scrape are read again like untried ones.
      {"ddrescue's, with trim and scrape", "# Mapfile\n0x1000 + 1\n0x0 0x800 +\n0x800 0x200 *\n0xA00 0x200 /\n0xC00 0x400 -\n",
       512, {{0, 0x800, '+'}, {0x800, 0x400, '?'}, {0xC00, 0x400, '-'}}, 0},
      {"decimal, CRLF, neighbours of one status merged",
       "# kelvoran medium: 2048-byte sectors, 3 sectors\r\n0 ?\r\n0 2048 +\r\n2048 2048 +\r\n4096 2048 -\r\n", 0,
       {{0, 4096, '+'}, {4096, 2048, '-'}}, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRescueMap map(0, 0);
    std::string error;
    // A failed ASSERT leaves the whole test, so the cases after it do not run.
    ASSERT_TRUE(CRescueMap::Parse(c.text, &map, &error, c.hint)) << error;
    EXPECT_EQ(map.blocks(), c.blocks);
    EXPECT_EQ(map.bytesPerSector(), c.bps);
  }
}

TEST(RescueMap, DamagedMapsAreRefusedWithTheirLine) {
  // The NUL is appended as a string of length 1, because inside a literal it would end the text
  // there and the status would simply be absent.
  const std::string nul = std::string(kHead) + "0x0 0x2000 " + std::string(1, '\0') + "\n";
  struct Case {
    const char* name;
    std::string text;
    uint32_t hint;
    // Part of the expected message, matched anywhere in it.
    const char* says;
  } cases[] = {
      {"block of size 0", std::string(kHead) + "0x0 0x0 ?\n0x0 0x2000 +\n", 0, "line 3 has a block of size 0"},
      {"block of part of a sector", std::string(kHead) + "0x0 0x100 +\n0x100 0x1F00 ?\n", 0,
       "line 3 has a block that is not a whole number of 512-byte sectors"},
      {"part of a sector of the medium's size, without a medium comment", "0x0 ?\n0x0 0x800 +\n0x800 0x100 ?\n", 2048,
       "line 3 has a block that is not a whole number of 2048-byte sectors"},
      {"NUL status", nul, 0, "line 3 has an unknown block status"},
      {"unknown status", std::string(kHead) + "0x0 0x2000 x\n", 0, "line 3 has an unknown block status 'x'"},
      {"gap", std::string(kHead) + "0x0 0x200 +\n0x400 0x1C00 ?\n", 0, "line 4: the blocks do not follow"},
      {"negative size", std::string(kHead) + "0x0 -0x200 +\n", 0, "line 3 is not a mapfile block"},
      {"extra word", std::string(kHead) + "0x0 0x2000 + +\n", 0, "line 3 is not a mapfile block"},
      {"no status line", "# nothing\n", 0, "no blocks"},
      {"other capacity", std::string(kHead) + "0x0 0x1000 +\n", 0, "says the medium holds 16 sectors"},
      {"medium of 0-byte sectors", "# kelvoran medium: 0-byte sectors, 16 sectors\n0x0 ?\n0x0 0x2000 +\n", 0, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRescueMap map(0, 0);
    std::string error;
    EXPECT_FALSE(CRescueMap::Parse(c.text, &map, &error, c.hint));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// What Mark and Format make reads back the same, for ddrescue too (no medium comment).
TEST(RescueMap, MarkedMapsReadBackAsWritten) {
  CRescueMap map(512, 100);
  map.Mark(512 * 10, 512 * 5, CRescueMap::kFinished);
  // Sector 12 lies inside the finished run 10 to 14 and splits it into 10-11, 12 and 13-14.
  map.Mark(512 * 12, 512, CRescueMap::kBadSector);
  // Sectors 0 to 9 touch 10-11, so the two merge into one finished block of 12 sectors.
  map.Mark(0, 512 * 10, CRescueMap::kFinished);
  EXPECT_EQ(map.blocks(), (std::vector<Block>{{0, 512 * 12, '+'}, {512 * 12, 512, '-'}, {512 * 13, 512 * 2, '+'},
                                               {512 * 15, 512 * 85, '?'}}));
  CRescueMap again(0, 0);
  std::string error;
  ASSERT_TRUE(CRescueMap::Parse(map.Format(512 * 15, false), &again, &error)) << error;
  EXPECT_EQ(again.blocks(), map.blocks());
  // Blocks are in bytes, so their equality alone would not show that the sector count came back.
  EXPECT_EQ(again.sectors(), 100u);
}

}  // namespace
