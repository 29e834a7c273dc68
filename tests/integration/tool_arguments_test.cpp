// The command line of every program: --version and --help, unknown options, options without
// their value, and contradicting answers. None of these may reach a machine, not even the
// default one, which a program creates when it first needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

using testsupport::BinPath;
using testsupport::RunCommand;

namespace {

const std::vector<std::string> kPrograms = {"kelvoran",       "kelvoran-cli",       "kelvoran-machine",
                                            "kelvoran-format", "kelvoran-installer", "kelvoran-setup"};

class ToolArguments : public ::testing::Test {
 protected:
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  Outcome Run(const std::string& program, const std::string& args) {
    Outcome o;
    const std::string errFile = dir_ / "stderr";
    o.status = RunCommand(env_ + BinPath(program) + " " + args + " 2>" + errFile + " </dev/null", &o.out);
    RunCommand("cat " + errFile, &o.err);
    return o;
  }
  bool Built(const std::string& program) { return std::filesystem::exists(BinPath(program)); }
  // Nothing was made where the default machine would live.
  void ExpectNoDefaultMachine() { EXPECT_FALSE(std::filesystem::exists(dir_ / "xdg")) << "a default machine was made"; }

  testsupport::TempDir dir_{"kelvoran-args"};
  std::string env_ = "env -u KELVORAN_MACHINE QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=" + (dir_ / "xdg") + " ";
};

TEST_F(ToolArguments, VersionAndHelpOfEveryProgram) {
  for (const std::string& p : kPrograms) {
    if (!Built(p)) continue;  // the window is an option of the build
    SCOPED_TRACE(p);
    Outcome v = Run(p, "--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, p + " " KELVORAN_VERSION "\n");
    Outcome h = Run(p, "--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: " + p, 0), 0u) << h.out;
  }
  ExpectNoDefaultMachine();
}

TEST_F(ToolArguments, UnknownOptionIsNamedOnOneLineThenTheUsage) {
  for (const std::string& p : kPrograms) {
    if (!Built(p)) continue;
    SCOPED_TRACE(p);
    Outcome o = Run(p, "--frob");
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    const size_t eol = o.err.find('\n');
    ASSERT_NE(eol, std::string::npos) << o.err;
    EXPECT_NE(o.err.substr(0, eol).find("--frob"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.compare(eol + 1, 7 + p.size(), "usage: " + p), 0) << o.err;
  }
  ExpectNoDefaultMachine();
}

// Each of these once fell back to the default machine, or to a default answer.
TEST_F(ToolArguments, BadValuesAreRefusedBeforeAnyMachineIsOpened) {
  struct Case {
    const char* program;
    const char* args;
    const char* says;
  } cases[] = {
      {"kelvoran-cli", "--machine '' list", "--machine needs a value"},
      {"kelvoran-cli", "--machine= list", "--machine needs a value"},
      {"kelvoran-cli", "list --machine", "unknown option '--machine'"},
      {"kelvoran-cli", "--machine", "--machine needs a value"},
      {"kelvoran-cli", "--machine A --machine B list", "--machine given twice"},
      {"kelvoran-cli", "--yes --no list", "--yes and --no"},
      {"kelvoran-cli", "list --all", "unknown option '--all'"},
      {"kelvoran-cli", "scan 0 --frob", "unknown option '--frob'"},
      {"kelvoran-cli", "scan --image ''", "--image needs a value"},
      {"kelvoran-cli", "scan --image", "--image needs a value"},
      {"kelvoran-cli", "eject 0 --force", "unknown option '--force'"},
      {"kelvoran-cli", "backup 0 f.img --map a.map --map b.map", "--map given twice"},
      {"kelvoran-cli", "scan --image f.img --sector-size 512 --sector-size 2048", "--sector-size given twice"},
      {"kelvoran-cli", "--machine m scan --image f.img", "leave out --machine"},
      {"kelvoran-machine", "--machine '' show", "--machine needs a value"},
      {"kelvoran-machine", "--machine", "--machine needs a value"},
      {"kelvoran-machine", "show --frob", "unknown option '--frob'"},
      {"kelvoran-machine", "insert 0 --image ''", "--image needs a value"},
      {"kelvoran-installer", "--machine", "--machine needs a value"},
      {"kelvoran-installer", "--machine ''", "--machine needs a value"},
      {"kelvoran-installer", "somewhere", "unexpected argument 'somewhere'"},
      {"kelvoran-setup", "--machine '' /i x.inf", "--machine needs a value"},
      {"kelvoran-setup", "/i", "/i needs a value"},
      {"kelvoran-setup", "", "no script"},
      {"kelvoran-format", "E: /fs:FAT /x", "Invalid parameter - /x"},
      {"kelvoran", "--machine", "--machine needs a value"},
      {"kelvoran", "somewhere", "unexpected argument 'somewhere'"},
  };
  for (const Case& c : cases) {
    if (!Built(c.program)) continue;
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    Outcome o = Run(c.program, c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("usage: "), std::string::npos) << o.err;
  }
  ExpectNoDefaultMachine();
}

// Qt's platform plugin aborts (SIGABRT, a core and its own text) when it finds no display.
TEST_F(ToolArguments, WindowWithoutDisplayExplainsOnOneLine) {
  if (!Built("kelvoran")) GTEST_SKIP() << "the window is not part of this build";
  const std::string errFile = dir_ / "stderr";
  for (const char* platform : {"", "QT_QPA_PLATFORM=xcb ", "QT_QPA_PLATFORM='wayland;xcb' "}) {
    SCOPED_TRACE(platform);
    std::string out, err;
    const int status = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KELVORAN_MACHINE " +
                                      std::string(platform) + "XDG_DATA_HOME=" + (dir_ / "xdg") + " " +
                                      BinPath("kelvoran") + " 2>" + errFile + " </dev/null",
                                  &out);
    RunCommand("cat " + errFile, &err);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.empty()) << out;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    EXPECT_NE(err.find("kelvoran-cli"), std::string::npos) << err;
  }
  ExpectNoDefaultMachine();
}

// Offscreen there is nobody to answer a box: the error goes to stderr and the program ends.
TEST_F(ToolArguments, WindowOnAMissingMachineSaysSoAndEnds) {
  if (!Built("kelvoran")) GTEST_SKIP() << "the window is not part of this build";
  const std::string missing = dir_ / "no-such-machine";
  std::filesystem::create_directories(missing);
  Outcome o = Run("kelvoran", "--machine " + missing);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kelvoran: no machine at " + missing), std::string::npos) << o.err;
}

TEST_F(ToolArguments, InstallerHelpStartsNothing) {
  // On a machine of its own: a setup run would install the driver and the files there.
  const std::string root = dir_ / "machine";
  ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + root + " init --no-driver >/dev/null"), 0);
  std::string before, after;
  RunCommand("find " + root + " -newer " + root + "/drives.conf | sort; ls -R " + root, &before);
  Outcome o = Run("kelvoran-installer", "--machine " + root + " --help");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.err.empty()) << o.err;
  RunCommand("find " + root + " -newer " + root + "/drives.conf | sort; ls -R " + root, &after);
  EXPECT_EQ(before, after);
}

}  // namespace
