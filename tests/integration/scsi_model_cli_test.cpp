// Attached drives whose SCSI commands go to the drive model (kelvoran-cli-model routes them
// there; reads and writes go to a loop device), each kind of drive through the whole path a
// user takes: the physical format with its progress rising on a terminal and the tables
// written only after it ended, checked by fsck.fat on the device; the eject past the
// kernel's prevent; a medium exchanged in the middle of an edit; a drive that never answers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/loop_device.h"
#include "support/scsi_drive_model.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;

namespace {

constexpr uint64_t kMediumBytes = 248826ull * 512;  // 128 MB

class ModelRig {
 public:
  ModelRig() {
    EXPECT_EQ(Machine("init"), 0);
    EXPECT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(kMediumBytes) + " " + image_), 0);
    loop_ = std::make_unique<LoopDevice>(image_, 512);
  }
  bool Ready(std::string* why) {
    if (loop_->path().empty()) {
      *why = loop_->error();
      return false;
    }
    std::string out;
    if (Machine("attach 2 " + loop_->path() + " --force", &out) != 0 || Machine("letters 2 LM") != 0 ||
        Machine("boot") != 0) {
      *why = out;
      return false;
    }
    return true;
  }
  int Machine(const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " 2>&1", out ? out : &ignored);
  }
  // kelvoran-cli-model with the drive model on the loop device; on a terminal (script gives
  // one) where asked.
  int Cli(const std::string& model, const std::string& args, std::string* out, bool terminal = false) {
    const std::string env = "KELVORAN_SCSI_MODEL='" + model + " device=" + loop_->path() + " log=" + log_ + "' ";
    const std::string cli = BinPath("kelvoran-cli-model") + " --machine " + root_ + " " + args;
    if (terminal) return RunCommand(env + "script -qec \"" + cli + "\" /dev/null </dev/null", out);
    return RunCommand(env + cli + " </dev/null 2>&1", out);
  }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Index(const std::string& line) {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) - log.begin();
  }
  const std::string& device() const { return loop_->path(); }

 private:
  TempDir dir_{"kelvoran-model"};
  std::string root_ = dir_ / "m";
  std::string image_ = dir_ / "medium.img";
  std::string log_ = dir_ / "drive.log";
  std::unique_ptr<LoopDevice> loop_;
};

#define REQUIRE_RIG(rig)                      \
  REQUIRE_LOOP_DEVICES();                     \
  ModelRig rig;                               \
  if (std::string why; !rig.Ready(&why)) FAIL() << why

// The percents a terminal was shown, in order.
std::vector<int> PercentsShown(const std::string& out) {
  std::vector<int> seen;
  const std::regex shown("In physical formatting\\. ([0-9]+) percent completed\\.");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), shown); it != std::sregex_iterator(); ++it)
    seen.push_back(std::stoi((*it)[1]));
  return seen;
}

class EachDrive : public ::testing::TestWithParam<ScsiDriveProfile> {};

TEST_P(EachDrive, PhysicalFormatAndSuperFloppyFromTheCommandLine) {
  REQUIRE_TOOLS("script", "fsck.fat", "mlabel");
  REQUIRE_RIG(rig);
  std::string out;
  ASSERT_EQ(rig.Cli(std::string("profile=") + GetParam().name + " unformatted format-ms=3500",
                    "--yes edit 2 format sfpd --physical --volume-id photos reflect", &out, true),
            0)
      << out;
  const std::vector<int> seen = PercentsShown(out);
  ASSERT_GE(seen.size(), 2u) << out;
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << out;
  EXPECT_LT(seen.front(), seen.back()) << out;
  EXPECT_TRUE(Has(out, "physical format ended")) << out;
  EXPECT_LT(rig.Index("FORMAT UNIT fov immed"), rig.Index("format ended"));
  // The drive blanks the medium when its format ends: a table written before would be gone.
  ExpectFsckClean(rig.device(), true);
  EXPECT_TRUE(Has(MLabel(rig.device()), "PHOTOS"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EachDrive, ::testing::ValuesIn(ScsiDriveProfiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelDrive, EjectPassesTheKernelsPrevent) {
  REQUIRE_RIG(rig);
  std::string out;
  ASSERT_EQ(rig.Cli("profile=KernelPrevents", "--yes eject 2", &out), 0) << out;
  EXPECT_LT(rig.Index("PREVENT ALLOW allow"), rig.Index("START STOP UNIT eject")) << out;
}

TEST(ModelDrive, AMediumExchangedMidEditStopsItAt166WithNothingWritten) {
  REQUIRE_RIG(rig);
  std::string out;
  EXPECT_NE(rig.Cli("profile=Spc4 unformatted format-ms=300 exchange-after-format",
                    "--yes edit 2 format sfpd --physical --volume-id photos reflect", &out),
            0)
      << out;
  EXPECT_TRUE(Has(out, "(166)")) << out;
  EXPECT_FALSE(Has(out, "(170)")) << out;
  EXPECT_LT(rig.Index("format ended"), rig.Index("medium exchanged"));
  // Nothing reached the new medium: it is as blank as the format left the old one.
  EXPECT_EQ(RunCommand("cmp -s -n 1048576 " + rig.device() + " /dev/zero"), 0);
}

TEST(ModelDrive, ADriveThatNeverAnswersIsShownNotReady) {
  REQUIRE_RIG(rig);
  std::string out;
  // The scan ends, and says what the row would show.
  ASSERT_EQ(rig.Cli("profile=HangsOnLongModeSense mode-sense-hangs", "scan 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "NON INSERT")) << out;
  EXPECT_TRUE(Has(out, "message 166")) << out;
  EXPECT_TRUE(Has(rig.Log().empty() ? "" : rig.Log().back(), "MODE SENSE")) << out;
}

}  // namespace
