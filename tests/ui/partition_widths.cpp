#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "ui/partition_map.h"
#include "ui_test_main.h"

namespace {

std::vector<uint32_t> Widths(const std::vector<uint32_t>& sectors, int width) {
  std::vector<uint32_t> widths(sectors.size(), 12345);
  CPartitionMap::ComputeWidths(sectors.data(), widths.data(), static_cast<uint32_t>(sectors.size()), width);
  return widths;
}

struct WidthCase {
  const char* name;
  int width;
  std::vector<uint32_t> sectors;
  std::vector<uint32_t> expected;
};

TEST(PartitionWidths, SharesTheWidthAsDocumented) {
  const WidthCase cases[] = {
      {"two items, larger second", 800, {1000, 3000}, {200, 600}},
      {"three equal items: leftover pixels to the first", 800, {800, 800, 800}, {267, 267, 266}},
      {"twelve items use the whole width as minimum", 600,
       {1, 5000, 2, 90000, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<uint32_t>(12, 50)},
      {"one item takes all", 733, {42}, {733}},
      {"empty items still get the minimum", 800, {0, 0}, {400, 400}},
      {"tiny item keeps its minimum", 800, {1, 1000000}, {100, 700}},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widths(c.sectors, c.width), c.expected);
  }
}

TEST(PartitionWidths, NoItemsWritesNothing) {
  uint32_t untouched = 7;
  CPartitionMap::ComputeWidths(nullptr, &untouched, 0, 800);
  EXPECT_EQ(untouched, 7u);
}

TEST(PartitionWidths, RandomLayoutsAlwaysFillTheWidthAndKeepTheMinimum) {
  std::mt19937 random(20240611);
  for (int run = 0; run < 2000; ++run) {
    const uint32_t n = 1 + random() % 32;
    const int width = 100 + static_cast<int>(random() % 1900);
    // Sizes that add up to at most a 32-bit medium, from tiny to huge.
    std::vector<uint32_t> sectors(n);
    for (uint32_t& s : sectors) s = random() % 4 == 0 ? random() % 64 : random() % (0xFFFFFFFFu / 32);
    const std::vector<uint32_t> widths = Widths(sectors, width);
    const uint64_t sum = std::accumulate(widths.begin(), widths.end(), uint64_t{0});
    ASSERT_EQ(sum, static_cast<uint64_t>(width)) << "run " << run << " n " << n;
    const uint32_t minimum = n <= 8 ? width / 8 : width / n;
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_GE(widths[i], minimum) << "run " << run << " item " << i;
      // A larger item is never narrower than a smaller one.
      for (uint32_t j = 0; j < n; ++j) {
        if (sectors[i] > sectors[j]) {
          ASSERT_GE(widths[i], widths[j]) << "run " << run;
        }
      }
    }
  }
}

}  // namespace

KELVORAN_UI_TEST_MAIN
