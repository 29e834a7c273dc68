// kelvoran-cli verify on machine folders: bad ranges injected into simulated media are
// exactly the map's unreadable sectors as ddrescuelog reads them, a backup carries on from
// that map, and a medium that leaves during the check is reported, never called readable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loop_device.h"
#include "support/machine_rig.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;

namespace {

class VerifyRig : public testsupport::MachineRig {
 protected:
  std::string Listed(const std::string& map, uint32_t bps) {
    std::string out;
    RunCommand("ddrescuelog -l- -b " + std::to_string(bps) + " " + map + " | tr '\\n' ' '", &out);
    return out;
  }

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

namespace {

// Ctrl-C ends the check at the next range, once reading has begun: what was found so far is
// in the map, and the exit status says the check is not whole.
TEST_F(VerifyRig, CtrlCStopsAtTheNextRangeWithTheMapWritten) {
  REQUIRE_TOOLS("ddrescuelog");
  // 32 GB of holes take seconds to read, long enough to be interrupted.
  ASSERT_EQ(Machine("insert 2 --sectors 16000000 --sector-size 2048"), 0);
  ASSERT_EQ(Machine("fault 2 bad 10 2"), 0);
  const std::string map = dir_ / "stopped.map";
  std::string out;
  RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " verify 2 --map " + map + " </dev/null >" +
                 (dir_ / "out") + " 2>&1 & p=$!; "
                 "while [ \"$(awk '/^rchar/ {print $2}' /proc/$p/io 2>/dev/null || echo 0)\" -lt 268435456 ]; do "
                 "kill -0 $p 2>/dev/null || break; sleep 0.01; done; kill -INT $p; wait $p; echo rc=$?",
             &out);
  EXPECT_EQ(out, "rc=1\n");
  RunCommand("cat " + (dir_ / "out"), &out);
  EXPECT_NE(out.find("verify stopped at sector"), std::string::npos) << out;
  EXPECT_EQ(Listed(map, 2048), "10 11 ");
}

}  // namespace

namespace {

// A drive attached to a block device of 2048-byte sectors: the scan identifies the file system
// on it through the device itself, and verify checks it by the device's own verify.
TEST_F(VerifyRig, AnAttachedLoopDeviceIsIdentifiedAndVerified) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("mkudffs");
  const std::string file = dir_ / "device.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + file + " && mkudffs --blocksize=2048 --label=ARCHIVE " + file +
                       " >/dev/null"),
            0);
  LoopDevice loop(file, 2048);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  ASSERT_EQ(Machine("attach 2 " + loop.path() + " --force"), 0);
  std::string out;
  EXPECT_EQ(Cli("scan 2", &out), 0) << out;
  EXPECT_NE(out.find("identified: UDF volume \"ARCHIVE\"  first sector 0, 32768 sectors"), std::string::npos)
      << out;
  EXPECT_EQ(Cli("verify 2 --map " + (dir_ / "loop.map"), &out), 0) << out;
  EXPECT_NE(out.find("all 32768 sectors of 2048 bytes readable"), std::string::npos) << out;
  EXPECT_EQ(Listed(dir_ / "loop.map", 2048), "");
  Machine("detach 2");
}

}  // namespace
