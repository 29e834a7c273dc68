#pragma once
// Checks of media by the independent tools: sfdisk and fdisk for the tables, fsck.fat and
// mlabel for FAT volumes. Each takes an image file or a block device.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace testsupport {

bool Has(const std::string& out, const std::string& text);
// fsck.fat -n finds nothing to mend; allowLabelNotice lets a super-floppy's label notice pass.
void ExpectFsckClean(const std::string& image, bool allowLabelNotice = false);
std::string MLabel(const std::string& image);
// The partitions (start, sectors) of the tables, extended partitions left out: sfdisk for
// 512-byte sectors, fdisk -b 2048 for 2048-byte ones.
std::set<std::pair<uint32_t, uint32_t>> TablePartitions(const std::string& image, uint32_t bps);

}  // namespace testsupport

#define REQUIRE_TOOLS(...)               \
  for (const char* tool : {__VA_ARGS__}) \
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
