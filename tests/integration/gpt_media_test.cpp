// Layouts of other tools that the program shows but does not edit, made by sfdisk: a GPT
// behind its protective master boot record on a medium of whole cylinders, the same with a
// hybrid master boot record, and a PC-AT table that uses the whole disk. Each says why it is
// not editable; nothing is offered over a GPT's partitions, and no Create or Delete reaches
// the medium.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/machine_rig.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

constexpr uint32_t kExt4Start = 43008;     // partition 2 of the GPT, after 20 MiB at 2048
constexpr uint32_t kExt4Sectors = 81920;  // 40 MiB

void PutEntry(std::fstream& f, int slot, uint8_t type, uint32_t start, uint32_t sectors) {
  uint8_t e[16] = {0, 0xFF, 0xFF, 0xFF, type, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  f.seekp(446 + 16 * slot);
  f.write(reinterpret_cast<const char*>(e), 16);
}

class ForeignLayouts : public testsupport::MachineRig {
 protected:
  std::string Md5(const std::string& what) {
    std::string out;
    RunCommand(what + " | md5sum", &out);
    return out.substr(0, 32);
  }
  std::string Ext4Sum() {
    return Md5("dd if=" + image_ + " bs=512 skip=" + std::to_string(kExt4Start) + " count=" +
               std::to_string(kExt4Sectors) + " status=none");
  }
  void Insert() {
    ASSERT_EQ(Machine("eject 0"), 0);
    ASSERT_EQ(Machine("insert 0 --image " + image_ + " --sector-size 512"), 0);
  }
  // A GPT of a FAT and an ext4 partition on 64 MiB, 32 whole cylinders of 2048 sectors.
  void MakeGpt() {
    ASSERT_EQ(RunCommand("rm -f " + image_ + " && truncate -s 64M " + image_ +
                         " && printf 'label: gpt\\n,20M,U\\n,40M,L\\n' | sfdisk -q " + image_ +
                         " && mkfs.fat --offset=2048 -n EFI " + image_ + " 20480 >/dev/null" +
                         " && mkfs.ext4 -q -F -L home -E offset=" + std::to_string(kExt4Start * 512ull) + " " +
                         image_ + " 40M"),
              0);
  }

  std::string image_ = dir_ / "medium.img";
};

TEST_F(ForeignLayouts, AGptIsShownNotEditedAndNoCreateOrDeleteReachesIt) {
  REQUIRE_TOOLS("sfdisk", "mkfs.ext4", "mkfs.fat");
  for (const bool hybrid : {false, true}) {
    SCOPED_TRACE(hybrid ? "hybrid master boot record" : "protective master boot record");
    MakeGpt();
    if (hybrid) {
      // As hybrid-MBR tools write it: the GPT's first partition as type 0C, the EE entry
      // guarding only the GPT's own sectors before it.
      std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
      PutEntry(f, 0, 0xEE, 1, 2047);
      PutEntry(f, 1, 0x0C, 2048, 40960);
    }
    Insert();
    const std::string ext4 = Ext4Sum();
    const std::string whole = Md5("cat " + image_);

    std::string out;
    ASSERT_EQ(Cli("scan 0 --json", &out), 0) << out;
    const json scan = json::parse(out);
    EXPECT_EQ(scan["mediaInfo"]["formatType"], 152);
    EXPECT_EQ(scan["layoutView"]["notEditable"], 1);
    const std::string reason = scan.value("notEditableReason", "");
    EXPECT_NE(reason.find("GPT partition table"), std::string::npos) << reason;
    EXPECT_NE(reason.find("an ext4 volume \"home\""), std::string::npos) << reason;
    const json& items = scan["layoutView"]["items"];
    ASSERT_FALSE(items.empty());
    for (const json& item : items) {
      EXPECT_NE(item["fileSystem"], 140) << "free space offered over the GPT: " << item.dump();
      EXPECT_EQ(item["commands"], 0) << item.dump();
    }
    ASSERT_EQ(Cli("scan 0", &out), 0);
    EXPECT_TRUE(Has(out, "not editable: the medium has a GPT partition table holding")) << out;

    for (size_t i = 0; i < items.size(); ++i) {
      for (const std::string step : {"create " + std::to_string(i) + " --size 5", "delete " + std::to_string(i)}) {
        SCOPED_TRACE(step);
        EXPECT_NE(Cli("--yes edit 0 " + step + " reflect --wait", &out), 0) << out;
        EXPECT_FALSE(Has(out, "reflect started")) << out;
      }
    }
    EXPECT_EQ(Ext4Sum(), ext4);
    EXPECT_EQ(Md5("cat " + image_), whole);
  }
}

// sfdisk's whole-disk layout runs into the medium's last partial cylinder.
TEST_F(ForeignLayouts, AWholeDiskLayoutSaysWhichPartitionBreaksWhichRule) {
  REQUIRE_TOOLS("sfdisk");
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(446325ull * 512) + " " + image_ +
                       " && printf 'label: dos\\n,20M,L\\n,,L\\n' | sfdisk -q " + image_),
            0);
  Insert();
  std::string out;
  ASSERT_EQ(Cli("scan 0", &out), 0) << out;
  EXPECT_TRUE(Has(out, "not editable: partition 2 ends past the last whole cylinder")) << out;
  ASSERT_EQ(Cli("scan 0 --json", &out), 0) << out;
  EXPECT_EQ(json::parse(out)["notEditableReason"], "partition 2 ends past the last whole cylinder");
}

}  // namespace
