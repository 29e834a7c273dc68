// A failed reflect on the machine names the step of its plan and the host's cause: the write
// that failed with its sector and error, or the format utility's exit code and its own words.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "platform/machine/machine.h"
#include "support/record_builders.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;

namespace {

class NoStop : public IEngineDrive {
 public:
  bool IsStopRequested() override { return false; }
  void PhysicalFormatEnded() override {}
  int SerialSeed() override { return 7; }
};

class ReflectFailureOnMachine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Tool("init"), 0); }
  int Tool(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  // A new PC-AT layout with one quick FAT partition on drive 0, reflected; the failure's text.
  std::string FailedReflect() {
    std::string error;
    auto m = machine::Machine::OpenExisting(root_, &error);
    EXPECT_TRUE(m) << error;
    if (!m) return "no machine";
    MO_MEDIA_INFO info{};
    NoStop drive;
    CMediaEngine engine(m->host(), 0, &info, &drive);
    engine.Scan(1);
    EXPECT_TRUE(engine.IsOpen());
    CLayoutEditor ed(&info);
    EXPECT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
    EXPECT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 1)), 1);
    EXPECT_EQ(engine.Reflect(), 0);
    engine.Close();
    return ReflectFailureText(engine.reflectFailure());
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

TEST_F(ReflectFailureOnMachine, TheUtilitysOwnWordsComeWithItsExitCode) {
  const std::string script = dir_ / "failing-format";
  {
    std::ofstream s(script);
    // Its reason, with a terminal's escape that must not come through.
    s << "#!/bin/sh\nprintf 'the disk is on fire\\033[2J\\nsecond line\\n' >&2\nexit 3\n";
  }
  ASSERT_EQ(RunCommand("chmod +x " + script), 0);
  ASSERT_EQ(Tool("config program.format.com " + script), 0);
  EXPECT_EQ(FailedReflect(),
            "Partition 1: FAT volume 'DATA' (quick format), sectors 32-204799 (99 MB): the format utility ended with exit "
            "code 3: the disk is on fire[2J");
}

TEST_F(ReflectFailureOnMachine, AFailedWriteNamesItsSectorAndTheHostsError) {
  // The clearing's three writes and the master boot record come first.
  for (const auto& [k, text] : {std::pair<int, const char*>{1, "Old layout cleared: zeros at sectors 0-15, 64-79, "
                                                                  "256-271: the write of sectors 0-15 failed"},
                                std::pair<int, const char*>{4, "Master boot record: partition table, sector 0: the "
                                                                  "write of sector 0 failed"}}) {
    SCOPED_TRACE(k);
    ASSERT_EQ(Tool("fault 0 fail-write " + std::to_string(k)), 0);
    const std::string failure = FailedReflect();
    EXPECT_TRUE(Has(failure, text)) << failure;
    EXPECT_TRUE(Has(failure, "failed: write fault (29)")) << failure;
    ASSERT_EQ(Tool("fault 0 clear"), 0);
  }
}

}  // namespace
