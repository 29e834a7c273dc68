// A long job keeps to one medium: another medium put into the drive while an edit opens the
// drive or a reflect writes it stops the job with 166, and nothing at all is written to the
// medium that came in. The moment is set by a fault that exchanges the media after K
// operations, K spread over the open and over the writing (counted first on a run without it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <iterator>
#include <memory>
#include <string>

#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

class Exchange : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Machine("init"), 0);
    ASSERT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
  }
  int Machine(const std::string& args) {
    std::string out;
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " 2>&1", &out);
  }
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " --yes " + args + " </dev/null 2>&1", out);
  }
  json Show() {
    std::string out;
    RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " show --json", &out);
    return json::parse(out);
  }
  std::string InDrive(int n) {
    const json shown = Show();
    for (const json& m : shown["media"])
      if (m["drive"].is_number() && m["drive"].get<int>() == n) return m["name"].get<std::string>();
    return "";
  }
  // How many operations a command costs on drive n's medium, the other processes' included.
  int64_t Operations(int n, const std::string& command) {
    constexpr int64_t kMany = 100000000;
    EXPECT_EQ(Machine("fault " + std::to_string(n) + " vanish-after " + std::to_string(kMany)), 0);
    std::string out;
    Cli(command, &out);
    int64_t left = kMany;
    const json shown = Show();
    for (const json& m : shown["media"])
      if (m["drive"].is_number() && m["drive"].get<int>() == n && m["faults"]["vanishAfter"].is_number())
        left = m["faults"]["vanishAfter"].get<int64_t>();
    EXPECT_EQ(Machine("fault " + std::to_string(n) + " clear"), 0);
    return kMany - left;
  }
  std::string Sum(const std::string& medium) {
    std::string out;
    RunCommand("md5sum " + root_ + "/media/" + medium + ".img", &out);
    return out.substr(0, 32);
  }
  // A used medium of the given size in the media folder, with a file system on it.
  void MakeMedium(const std::string& name, const std::string& size, uint32_t bps) {
    ASSERT_EQ(Machine("insert 2 --new " + size + " --name " + name), 0);
    ASSERT_EQ(Machine("eject 2"), 0);
    ASSERT_EQ(RunCommand("mkfs.fat -S " + std::to_string(bps) + " -n DATA " + root_ + "/media/" + name + ".img >/dev/null"),
              0);
  }
  std::string root() const { return root_; }

 private:
  TempDir dir_;
  std::string root_ = dir_ / "m";
};

struct Case {
  const char* what;
  int drive;
  const char* size;
  uint32_t bps;
  bool unformatted;  // the edit's medium has no physical format: the edit asks for one
  const char* steps;
};
constexpr Case kCases[] = {
    {"full super-floppy format", 0, "230MB", 512, false, "format sfpd"},
    {"PC-AT table and format utility", 0, "230MB", 512, false, "format pcat create 0 --size 40 --label ALPHA"},
    {"NSR descriptors and format utility", 0, "230MB", 512, false, "format nsr create 0 --size 40 --label ALPHA"},
    {"physical format of an unformatted medium", 1, "640MB", 2048, true, "format sfpd"},
};

class ExchangeDuring : public Exchange {};

TEST_P(ExchangeDuring, TheOpenOrTheReflectStopsItWithNothingOnTheNewMedium) {
  REQUIRE_TOOLS("mkfs.fat");
  const Case& c = kCases[GetParam()];
  SCOPED_TRACE(c.what);
  {
    const std::string other = "other";
    MakeMedium(other, c.size, c.bps);
    const std::string d = std::to_string(c.drive);
    const std::string mine = InDrive(c.drive);
    const std::string image = root() + "/media/" + mine + ".img";
    const std::string pristine = root() + "/pristine.img";
    ASSERT_EQ(RunCommand("cp --sparse=always " + image + " " + pristine), 0);
    auto putBack = [&] {
      Machine("eject " + d + " --force");
      ASSERT_EQ(RunCommand("cp --sparse=always " + pristine + " " + image), 0);
      ASSERT_EQ(Machine("insert " + d + " --medium " + mine), 0);
      if (c.unformatted) ASSERT_EQ(Machine("set " + d + " unformatted"), 0);
    };
    // The open alone (an edit that ends without reflecting), the edit with its reflect, and
    // the scan that reads the new layout again after it.
    const int64_t open = Operations(c.drive, "edit " + d + " " + c.steps);
    const int64_t whole = Operations(c.drive, "edit " + d + " " + c.steps + " reflect");
    const int64_t rescan = Operations(c.drive, "scan " + d);  // of the layout just written
    const int64_t written = whole - rescan;
    ASSERT_GT(open, 2);
    ASSERT_GT(written, open + 3) << "open " << open << ", whole " << whole << ", rescan " << rescan;
    putBack();
    const std::string otherSum = Sum(other);
    for (int64_t k : {int64_t{1}, open / 2, open + 1, open + (written - open) / 4, open + (written - open) / 2,
                      written - 2}) {
      SCOPED_TRACE("exchanged after " + std::to_string(k) + " of " + std::to_string(whole) + " operations");
      ASSERT_EQ(Machine("fault " + d + " exchange-after " + std::to_string(k) + " " + other), 0);
      std::string out;
      EXPECT_EQ(Cli("edit " + d + " " + c.steps + " reflect", &out), 1) << out;
      EXPECT_TRUE(Has(out, "(166)")) << out;
      EXPECT_EQ(InDrive(c.drive), other);
      EXPECT_EQ(Sum(other), otherSum);
      // Nor is the new medium taken for one without a physical format, or a protected one.
      if (k <= open) {
        EXPECT_FALSE(Has(out, "(211)")) << out;
        EXPECT_FALSE(Has(out, "(165)")) << out;
        EXPECT_FALSE(Has(out, "reflect started")) << out;
      }
      ASSERT_EQ(Machine("eject " + d + " --force"), 0);
      putBack();
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"FullSuperFloppyFormat", "PcAt", "Nsr", "PhysicalFormat"};
  return kNames[info.param];
}
INSTANTIATE_TEST_SUITE_P(Reflects, ExchangeDuring, ::testing::Range(0, static_cast<int>(std::size(kCases))), CaseName);

// An attached drive is a device, not a name: a loop device cleared and bound to another file
// (the kernel gives /dev/sdX names to the next drive the same way) is not the drive's device.
// It is not shown ready, and nothing is written to it; bound to its own file again, it is.
TEST_F(Exchange, AnAttachedNameGivenToAnotherDeviceIsNotTheDrive) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("losetup", "md5sum");
  const std::string mine = root() + "/../mine.img", foreign = root() + "/../foreign.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + mine + " " + foreign), 0);
  auto loop = std::make_unique<LoopDevice>(mine, 512);
  ASSERT_FALSE(loop->path().empty()) << loop->error();
  const std::string dev = loop->path();
  ASSERT_EQ(Machine("attach 2 " + dev + " --force"), 0);
  auto state = [&] { return Show()["drives"][2]["state"].get<std::string>(); };
  EXPECT_EQ(state(), "ready");
  std::string out;
  ASSERT_EQ(Cli("edit 2 format pcat create 0 --size 10 --label MINE reflect", &out), 0) << out;
  const std::string mineSum = [&] {
    std::string o;
    RunCommand("md5sum < " + mine, &o);
    return o;
  }();

  // The same name, another file behind it. A neighbour may take the device in between: then
  // it is theirs, and the test writes nothing to it either way.
  loop.reset();
  if (RunCommand("losetup --sector-size 512 " + dev + " " + foreign + " 2>/dev/null") != 0)
    GTEST_SKIP() << dev << " was taken by another test before it could be bound again";
  struct Unbind {
    std::string dev;
    ~Unbind() { RunCommand("losetup -d " + dev + " 2>/dev/null"); }
  } unbind{dev};
  std::string foreignSum;
  RunCommand("md5sum < " + foreign, &foreignSum);
  EXPECT_NE(state(), "ready");
  Cli("scan 2", &out);
  EXPECT_TRUE(Has(out, "message 166")) << out;
  EXPECT_EQ(Cli("edit 2 format pcat create 0 --size 20 --label OTHER reflect", &out), 1) << out;
  EXPECT_FALSE(Has(out, "reflect started")) << out;
  std::string now;
  RunCommand("md5sum < " + foreign, &now);
  EXPECT_EQ(now, foreignSum);

  // Its own file again: the drive is back, as it was left.
  ASSERT_EQ(RunCommand("losetup -d " + dev), 0);
  if (RunCommand("losetup --sector-size 512 " + dev + " " + mine + " 2>/dev/null") != 0)
    GTEST_SKIP() << dev << " was taken by another test before it could be bound again";
  EXPECT_EQ(state(), "ready");
  EXPECT_EQ(Cli("scan 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "MINE")) << out;
  RunCommand("md5sum < " + mine, &now);
  EXPECT_EQ(now, mineSum);
}

}  // namespace
