#pragma once
// A test on a fresh machine folder (dir_/m, made by kelvoran-machine init), driven through the
// project's programs: kelvoran-machine with its output dropped, kelvoran-cli without a terminal
// with standard output and error together.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace testsupport {

class MachineRig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Machine("init"), 0); }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1", out);
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
};

}  // namespace testsupport
