// A medium once a super-floppy of a larger medium, then partitioned: sfdisk keeps bytes 0-445
// of sector 0, so the sector is both a FAT boot sector claiming more sectors than the medium
// has and a partition table. The table rules. The scan, the driver's partitions and the
// letters must all read it so, or a reformat of partition 1 would lay a super-floppy over
// the whole medium.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/factories.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<machine::PartitionRegion> DriverPartitions(const std::string& image, uint32_t bps) {
  const std::vector<uint8_t> bytes = ReadAll(image);
  return machine::FindPartitions(
      [&](uint32_t s, uint8_t* buf) {
        if ((uint64_t{s} + 1) * bps > bytes.size()) return false;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(uint64_t{s} * bps), bps, buf);
        return true;
      },
      bps, static_cast<uint32_t>(bytes.size() / bps));
}

class SuperFloppyRemnant : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SuperFloppyRemnant, TableRulesAndAReformatChangesOnlyItsPartition) {
  REQUIRE_TOOLS("sfdisk", "fdisk", "mkfs.fat", "fsck.fat", "mlabel");
  const uint32_t bps = GetParam();
  const uint32_t mib = (1u << 20) / bps;  // sectors of a MiB
  TempDir dir;
  const std::string image = dir / "mo.img", larger = dir / "larger.img", root = dir / "m";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image + " && truncate -s 128M " + larger), 0);
  ASSERT_EQ(RunCommand("mkfs.fat -S " + std::to_string(bps) + " " + larger + " >/dev/null"), 0);
  ASSERT_EQ(RunCommand("dd if=" + larger + " of=" + image + " bs=" + std::to_string(bps) +
                       " count=1 conv=notrunc status=none"),
            0);
  // sfdisk counts the numbers it is given as they stand; on a file it takes 512-byte
  // sectors, so at 2048 bytes the numbers are simply what the table will say.
  const uint32_t p1 = mib, p2 = 21 * mib, size = 20 * mib;
  ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=" + std::to_string(p1) + ",size=" + std::to_string(size) +
                       ",type=6\\nstart=" + std::to_string(p2) + ",size=" + std::to_string(size) +
                       ",type=6\\n' | sfdisk -q --wipe never " + image + " >/dev/null 2>&1"),
            0);
  {
    const std::vector<uint8_t> s0 = ReadAll(image);
    ASSERT_EQ(s0[0], 0xEB);  // the old boot sector is still there, under the table
  }
  const std::set<std::pair<uint32_t, uint32_t>> table{{p1, size}, {p2, size}};
  ASSERT_EQ(TablePartitions(image, bps), table);

  const std::string machine = BinPath("kelvoran-machine") + " --machine " + root + " ";
  ASSERT_EQ(RunCommand(machine + "init >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand(machine + "config program.format.com " + BinPath("kelvoran-format") + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand(machine + "insert 2 --image " + image + " --sector-size " + std::to_string(bps) +
                       " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(RunCommand(machine + "letters 2 LMN >/dev/null 2>&1 && " + machine + "boot >/dev/null 2>&1"), 0);
  const std::string cli = BinPath("kelvoran-cli") + " --machine " + root + " ";

  // The scan, the driver and the letters: partition k under letter k, both on the table.
  std::string out;
  ASSERT_EQ(RunCommand(cli + "scan 2 --json </dev/null 2>/dev/null", &out), 0);
  const json scan = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(scan["mediaInfo"]["formatType"], 152) << out;
  std::vector<std::pair<uint32_t, uint32_t>> shown;
  int firstItem = -1;
  for (size_t i = 0; i < scan["layoutView"]["items"].size(); ++i) {
    const json& it = scan["layoutView"]["items"][i];
    if (it["fileSystem"] == 140) continue;
    if (firstItem < 0) firstItem = static_cast<int>(i);
    shown.emplace_back(it["firstSector"], it["sectors"]);
    EXPECT_EQ(it["letter"], 'L' - 'A' + static_cast<int>(shown.size()) - 1) << it;
  }
  EXPECT_EQ(shown, (std::vector<std::pair<uint32_t, uint32_t>>{{p1, size}, {p2, size}}));
  const std::vector<machine::PartitionRegion> driver = DriverPartitions(image, bps);
  ASSERT_EQ(driver.size(), 3u);
  EXPECT_EQ(std::make_pair(driver[1].start, driver[1].sectors), std::make_pair(p1, size));
  EXPECT_EQ(std::make_pair(driver[2].start, driver[2].sectors), std::make_pair(p2, size));
  ASSERT_GE(firstItem, 0);

  // Partition 1 reformatted through its letter: nothing outside it changes.
  const std::vector<uint8_t> before = ReadAll(image);
  ASSERT_EQ(RunCommand(cli + "--yes edit 2 reformat " + std::to_string(firstItem) +
                           " --fs FAT --label X reflect --wait </dev/null 2>&1",
                       &out),
            0)
      << out;
  std::vector<uint8_t> after = ReadAll(image);
  ASSERT_EQ(after.size(), before.size());
  // Partition 1's own table entry may take the type of its new file system; the rest of
  // sector 0 (the old boot sector's bytes, the other entry) and every sector outside the
  // partition stay as they were.
  std::copy_n(before.begin() + 446, 16, after.begin() + 446);
  const size_t from = size_t{p1} * bps, to = size_t{p1 + size} * bps;
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + from, after.begin())) << "changed before partition 1";
  EXPECT_TRUE(std::equal(before.begin() + to, before.end(), after.begin() + to)) << "changed after partition 1";
  EXPECT_FALSE(std::equal(before.begin() + from, before.begin() + to, after.begin() + from));
  EXPECT_EQ(TablePartitions(image, bps), table);
  const std::string volume = dir / "p1.img";
  ASSERT_EQ(RunCommand("dd if=" + image + " of=" + volume + " bs=" + std::to_string(bps) + " skip=" +
                       std::to_string(p1) + " count=" + std::to_string(size) + " status=none"),
            0);
  ExpectFsckClean(volume);
  EXPECT_TRUE(Has(MLabel(volume), "X")) << MLabel(volume);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SuperFloppyRemnant, ::testing::Values(512u, 2048u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Bps" + std::to_string(info.param);
                         });

}  // namespace
