// A super-floppy's label lives in its root directory: a relabel that finds no place there
// fails the reflect as a relabel inside a PC-AT partition does, and leaves the volume whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;

namespace {

TEST(SuperFloppyLabel, AFullRootDirectoryFailsTheRelabelAndChangesNothing) {
  REQUIRE_TOOLS("mcopy", "mlabel", "md5sum");
  TempDir dir;
  const std::string root = dir / "m", image = root + "/media/disk1.img";
  auto machine = [&](const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " " + args + " >/dev/null 2>&1");
  };
  auto cli = [&](const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root + " --yes " + args + " </dev/null 2>&1", out);
  };
  auto sum = [&] {
    std::string out;
    RunCommand("md5sum " + image, &out);
    return out.substr(0, 32);
  };
  ASSERT_EQ(machine("init"), 0);
  std::string out;
  ASSERT_EQ(cli("edit 0 format sfpd --quick reflect", &out), 0) << out;
  // Our super-floppy's root directory holds 512 entries: 512 files fill it.
  const std::string files = dir / "files";
  ASSERT_EQ(RunCommand("mkdir -p " + files), 0);
  for (int i = 0; i < 512; ++i) std::ofstream(files + "/F" + std::to_string(1000 + i) + ".TXT") << "x";
  ASSERT_EQ(RunCommand("mcopy -i " + image + " " + files + "/* ::"), 0);
  const std::string full = sum();

  EXPECT_EQ(cli("edit 0 label 0 FULLDIR reflect", &out), 1) << out;
  EXPECT_TRUE(Has(out, "(170)")) << out;
  EXPECT_EQ(sum(), full);
  EXPECT_TRUE(Has(MLabel(image), "no label")) << MLabel(image);

  // With one file gone there is room again, and the same relabel is done.
  ASSERT_EQ(RunCommand("mdel -i " + image + " ::F1000.TXT"), 0);
  EXPECT_EQ(cli("edit 0 label 0 FULLDIR reflect", &out), 0) << out;
  EXPECT_TRUE(Has(MLabel(image), "FULLDIR")) << MLabel(image);
}

}  // namespace
