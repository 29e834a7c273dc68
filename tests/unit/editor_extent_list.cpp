#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "media/extent_list.h"

namespace {

using Extents = std::vector<std::pair<uint32_t, uint32_t>>;

Extents FreeOf(const CExtentList& list) {
  Extents out;
  uint32_t first = 0;
  uint32_t length = 0;
  for (int i = 0; list.GetFree(i, &first, &length); ++i) out.emplace_back(first, length);
  return out;
}

TEST(ExtentList, AllocateSplitsAndFreeMergesBothNeighbours) {
  CExtentList list(100, 1000);
  ASSERT_EQ(list.Allocate(300, 100, 7), 1);
  ASSERT_EQ(list.Allocate(400, 100, 8), 1);
  ASSERT_EQ(list.Allocate(500, 100, 9), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{100, 200}, {600, 500}}));
  // Freeing the outer two first leaves them merged with the free space beside them.
  ASSERT_EQ(list.Free(300, 100, 7), 1);
  ASSERT_EQ(list.Free(500, 0, -1), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{100, 300}, {500, 600}}));
  // The middle one joins both sides into the whole range again.
  ASSERT_EQ(list.Free(400, 100, 8), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{100, 1000}}));
  EXPECT_EQ(list.Error(), 0);
}

TEST(ExtentList, ReleaseFreesAPieceOfAUsedExtent) {
  CExtentList list(0, 1000);
  ASSERT_EQ(list.Allocate(0, 1000, 0), 1);
  ASSERT_EQ(list.Release(200, 100, 0), 1);
  ASSERT_EQ(list.Release(600, 50, 0), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{200, 100}, {600, 50}}));
  // Releasing what lies next to a free extent merges with it.
  ASSERT_EQ(list.Release(300, 300, 0), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{200, 450}}));
  EXPECT_EQ(list.Error(), 0);
}

// Each failing call sets the error flag and changes nothing; the flag stays set until Reset.
TEST(ExtentList, FailuresSetTheErrorFlagUntilReset) {
  struct Case {
    const char* name;
    int (*operation)(CExtentList&);
  };
  // The list below: free [100, 400), used [400, 500) with tag 3, free [500, 1100).
  const Case cases[] = {
      {"allocate spanning both free extents", [](CExtentList& l) { return l.Allocate(300, 300, 0); }},
      {"allocate crossing into the used extent", [](CExtentList& l) { return l.Allocate(350, 100, 0); }},
      {"allocate inside the used extent", [](CExtentList& l) { return l.Allocate(420, 10, 0); }},
      {"allocate before the range", [](CExtentList& l) { return l.Allocate(50, 10, 0); }},
      {"allocate past the end", [](CExtentList& l) { return l.Allocate(1050, 100, 0); }},
      {"allocate nothing", [](CExtentList& l) { return l.Allocate(200, 0, 0); }},
      {"free of a free extent", [](CExtentList& l) { return l.Free(100, 0, -1); }},
      {"free where no extent starts", [](CExtentList& l) { return l.Free(410, 0, -1); }},
      {"free with another length", [](CExtentList& l) { return l.Free(400, 99, -1); }},
      {"free with another tag", [](CExtentList& l) { return l.Free(400, 0, 4); }},
      {"release of free space", [](CExtentList& l) { return l.Release(150, 10, 0); }},
      {"release across used and free", [](CExtentList& l) { return l.Release(450, 100, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CExtentList list(100, 1000);
    ASSERT_EQ(list.Allocate(400, 100, 3), 1);
    const Extents before = FreeOf(list);
    EXPECT_EQ(c.operation(list), 0);
    EXPECT_EQ(list.Error(), 1);
    EXPECT_EQ(list.OutOfMemory(), 0);
    EXPECT_EQ(FreeOf(list), before);
    EXPECT_EQ(list.Free(400, 100, 3), 1);
    EXPECT_EQ(list.Error(), 1);
    EXPECT_EQ(list.Reset(0, 10), 1);
    EXPECT_EQ(list.Error(), 0);
  }
}

TEST(ExtentList, GetFreeCountsOnlyFreeExtentsAndEndsWithZero) {
  CExtentList list(0, 100);
  ASSERT_EQ(list.Allocate(0, 10, 0), 1);
  ASSERT_EQ(list.Allocate(50, 10, 0), 1);
  uint32_t first = 1;
  uint32_t length = 1;
  ASSERT_EQ(list.GetFree(1, &first, &length), 1);
  EXPECT_EQ(first, 60u);
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(list.GetFree(2, &first, &length), 0);
  EXPECT_EQ(list.GetFree(-1, &first, &length), 0);
  EXPECT_EQ(first, 60u);
  EXPECT_EQ(list.Error(), 0);

  CExtentList empty(500, 0);
  EXPECT_EQ(empty.GetFree(0, &first, &length), 0);
  EXPECT_EQ(empty.Allocate(500, 1, 0), 0);
}

TEST(ExtentList, RangeReachingTheLastSectorOfA32BitMedium) {
  CExtentList list(0xFFFFFF00u, 0x100);
  ASSERT_EQ(list.Allocate(0xFFFFFF80u, 0x80, 0), 1);
  EXPECT_EQ(FreeOf(list), (Extents{{0xFFFFFF00u, 0x80}}));
  EXPECT_EQ(list.Allocate(0xFFFFFFF0u, 0x20, 0), 0);
}

}  // namespace
