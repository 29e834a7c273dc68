// How the program names what other systems left on a medium: the phrase of warning 217 and
// the window's line, with the articles and the order a person reads.
#include "app/found_contents.h"

#include <gtest/gtest.h>

namespace {

using platform::FoundContent;
using Kind = FoundContent::Kind;

// Label and version default to empty strings, so a case spells out only what its medium would
// report; fields not assigned here keep what FoundContent itself gives them.
FoundContent Item(Kind kind, const char* type, const char* label = "", const char* version = "") {
  FoundContent c;
  c.kind = kind;
  c.type = type;
  c.label = label;
  c.version = version;
  return c;
}

// The article follows the sound of the name, not its spelling: "a UDF" but "an NTFS" and "an XFS".
// A file system's label wins over its partition's, so "Untitled" gives way to "PHOTOS 1996", while
// partitions with no file system listed are only counted. A version such as FAT12 replaces the
// type name.
TEST(FoundContents, PhrasesOfWhatWasFound) {
  const struct {
    std::vector<FoundContent> found;
    const char* phrase;
  } cases[] = {
      {{Item(Kind::kPartitionTable, "mac"), Item(Kind::kPartition, "Apple_HFS", "Untitled"),
        Item(Kind::kFileSystem, "hfs", "PHOTOS 1996")},
       "an Apple HFS volume \"PHOTOS 1996\" in an Apple partition map"},
      {{Item(Kind::kFileSystem, "udf", "ARCHIVE"), Item(Kind::kFileSystem, "iso9660", "ARCHIVE")},
       "a UDF volume \"ARCHIVE\" and an ISO 9660 volume \"ARCHIVE\""},
      {{Item(Kind::kFileSystem, "ext4"), Item(Kind::kFileSystem, "ntfs", "WIN"), Item(Kind::kFileSystem, "xfs")},
       "an ext4 volume, an NTFS volume \"WIN\" and an XFS volume"},
      {{Item(Kind::kFileSystem, "vfat", "OLD", "FAT12")}, "a FAT12 volume \"OLD\""},
      {{Item(Kind::kPartitionTable, "gpt"), Item(Kind::kPartition, "0fc63daf"), Item(Kind::kPartition, "0fc63daf")},
       "a GPT partition table with 2 partitions"},
      {{Item(Kind::kPartitionTable, "pc98", "MS-DOS 6.20")}, "a PC-98 partition table \"MS-DOS 6.20\""},
      {{Item(Kind::kFileSystem, "nilfs2")}, "a nilfs2 volume"},
      {{Item(Kind::kBlank, "")}, "blank"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeContents(c.found), c.phrase);
}

// An empty list and a blank medium both count as no data, yet their lines differ: the empty list
// reads as unexplained data, not as blank.
TEST(FoundContents, OnlyABlankMediumHoldsNoData) {
  EXPECT_FALSE(HoldsData({Item(Kind::kBlank, "")}));
  EXPECT_FALSE(HoldsData({}));
  EXPECT_TRUE(HoldsData({Item(Kind::kPartitionTable, "bsd")}));
  EXPECT_EQ(ContentsLine({Item(Kind::kFileSystem, "exfat", "CAMERA")}), "Holds an exFAT volume \"CAMERA\"");
  EXPECT_EQ(ContentsLine({}), "Holds data that no known partition table or file system explains");
  // rfind from position 0 matches only at the start, so this pins the first word and leaves the
  // rest of the line free.
  EXPECT_EQ(ContentsLine({Item(Kind::kBlank, "")}).rfind("Blank", 0), 0u);
}

}  // namespace
