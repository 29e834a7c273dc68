// kelvoran-cli verify on machine folders: bad ranges injected into simulated media are
// exactly the map's unreadable sectors as ddrescuelog reads them, a backup carries on from
// that map, and a medium that leaves during the check is reported, never called readable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;

namespace {

class VerifyRig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Machine("init"), 0); }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1", out);
  }
  std::string Listed(const std::string& map, uint32_t bps) {
    std::string out;
    RunCommand("ddrescuelog -l- -b " + std::to_string(bps) + " " + map + " | tr '\\n' ' '", &out);
    return out;
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

TEST_F(VerifyRig, InjectedBadRangesAreExactlyTheMapsAtBothSectorSizes) {
  REQUIRE_TOOLS("ddrescuelog");
  struct Case {
    uint32_t bps, sectors;
    std::vector<std::pair<uint32_t, uint32_t>> bad;  // start, count
    const char* listed;
  };
  // 8192 sectors of 2048 bytes and 32768 of 512 make one verify range: the third range
  // of each case crosses that boundary.
  const Case cases[] = {
      {512, 100000, {{0, 2}, {1000, 3}, {32766, 4}, {99999, 1}},
       "0 1 1000 1001 1002 32766 32767 32768 32769 99999 "},
      {2048, 30000, {{5, 1}, {8191, 2}, {29998, 2}}, "5 8191 8192 29998 29999 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    ASSERT_EQ(Machine("eject 0"), 0);
    ASSERT_EQ(Machine("insert 0 --sectors " + std::to_string(c.sectors) + " --sector-size " + std::to_string(c.bps)),
              0);
    for (const auto& [start, count] : c.bad)
      ASSERT_EQ(Machine("fault 0 bad " + std::to_string(start) + " " + std::to_string(count)), 0);
    const std::string map = dir_ / ("verify-" + std::to_string(c.bps) + ".map");
    std::string out;
    EXPECT_EQ(Cli("verify 0 --map " + map, &out), 1) << out;
    EXPECT_EQ(Listed(map, c.bps), c.listed) << out;
    EXPECT_NE(out.find("unreadable"), std::string::npos) << out;

    // The backup reads the readable sectors into a new image first, and lists the same ones.
    const std::string image = dir_ / ("copy-" + std::to_string(c.bps) + ".img");
    EXPECT_EQ(Cli("backup 0 " + image + " --map " + map, &out), 1) << out;
    EXPECT_EQ(Listed(map, c.bps), c.listed) << out;
    std::string finished;
    RunCommand("ddrescuelog -l? -b " + std::to_string(c.bps) + " " + map + " | wc -l", &finished);
    EXPECT_EQ(finished, "0\n") << "sectors left untried";

    // Once healed, the medium reads whole.
    ASSERT_EQ(Machine("fault 0 clear"), 0);
    EXPECT_EQ(Cli("verify 0 --map " + map, &out), 0) << out;
    EXPECT_NE(out.find("readable"), std::string::npos) << out;
    EXPECT_EQ(Listed(map, c.bps), "");
  }
}

TEST_F(VerifyRig, AVanishingMediumIsReportedNeverAsSuccess) {
  // Before the first range, after some, and in the narrowing of a bad one.
  const struct {
    const char* after;
    bool during;
  } cases[] = {{"0", false}, {"10", true}, {"20", true}};
  for (const auto& [after, during] : cases) {
    SCOPED_TRACE(after);
    Machine("eject 0");
    ASSERT_EQ(Machine("insert 0 --sectors 200000 --sector-size 512"), 0);
    ASSERT_EQ(Machine("fault 0 bad 150000 1"), 0);
    ASSERT_EQ(Machine(std::string("fault 0 vanish-after ") + after), 0);
    std::string out;
    EXPECT_EQ(Cli("verify 0", &out), 1) << out;
    EXPECT_EQ(out.find("readable"), std::string::npos) << out;
    if (during) EXPECT_NE(out.find("the medium left MO 0 at sector"), std::string::npos) << out;
    EXPECT_NE(out.find("(166)"), std::string::npos) << out;
  }
}

TEST_F(VerifyRig, RefusesWhatItCannotCheck) {
  std::string out;
  EXPECT_EQ(Cli("verify", &out), 2) << out;
  EXPECT_EQ(Cli("verify 0 --bogus", &out), 2) << out;
  EXPECT_EQ(Cli("verify 2", &out), 1) << out;  // no medium
  EXPECT_EQ(Cli("verify 1", &out), 1) << out;  // no physical format
  EXPECT_NE(out.find("no physical format"), std::string::npos) << out;
}

}  // namespace
