// What every kelvoran-cli command keeps to, whatever it does: a bad command line (an unknown
// option, a drive that does not exist) is exit 2 with nothing on standard output; --json
// prints one JSON document and nothing else, or, on a command without a JSON form, is refused
// as a bad command line; a question answered No is exit 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_runner.h"

namespace {

using testsupport::Tool;
using testsupport::ToolResult;
using Args = std::vector<std::string>;

std::string Show(const Args& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

class CliContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, machine_.Run({"init"}).status);
    // MO 0: a PC-AT medium with a FAT volume, so that every command has something to work on.
    const ToolResult made = cli_.Run({"--yes", "edit", "0", "format", "pcat", "create", "0", "--size", "20", "reflect"});
    ASSERT_EQ(0, made.status) << made.out << made.err;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  testsupport::TempDir dir_{"cli-contract"};
  Tool machine_{"kelvoran-machine", dir_ / "m"};
  Tool cli_{"kelvoran-cli", dir_ / "m"};
};

TEST_F(CliContract, ABadCommandLineIsExitTwoWithNothingOnStandardOutput) {
  const std::vector<Args> cases = {
      // a drive that does not exist, in every command that names one
      {"scan", "9"},
      {"eject", "9"},
      {"assign", "9", "E"},
      {"edit", "9", "format", "pcat"},
      {"backup", "9", Path("b.img")},
      {"restore", Path("b.img"), "9"},
      {"verify", "9"},
      // an option a command does not take
      {"list", "--bogus"},
      {"scan", "0", "--bogus"},
      {"eject", "0", "--bogus"},
      {"assign", "0", "E", "--bogus"},
      {"backup", "0", Path("c.img"), "--bogus"},
      {"verify", "0", "--bogus"},
      {"edit", "0", "bogus-step"},
      // a command that does not exist, a value missing
      {"frobnicate"},
      {"verify", "0", "--map"},
  };
  for (const Args& args : cases) {
    const ToolResult r = cli_.Run(args);
    EXPECT_EQ(r.status, 2) << Show(args) << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << Show(args);
    EXPECT_NE(r.err, "") << Show(args) << ": a refusal says why";
  }
}

TEST_F(CliContract, JsonIsOneDocumentOrRefused) {
  ASSERT_EQ(0, cli_.Run({"backup", "0", Path("json.img")}).status);
  const std::vector<Args> documents = {
      {"list"},
      {"scan", "0"},
      {"scan", "1"},
      {"scan", "0", "--edit"},
      {"--yes", "edit", "0", "delete", "0", "cancel"},
      {"--yes", "edit", "0", "format", "sfpd", "reflect"},
  };
  for (const Args& args : documents) {
    Args with = args;
    with.insert(with.begin(), "--json");
    const ToolResult r = cli_.Run(with);
    EXPECT_EQ(r.status, 0) << Show(with) << "\n" << r.err;
    EXPECT_NO_THROW((void)nlohmann::json::parse(r.out)) << Show(with) << " printed:\n" << r.out;
  }
  const std::vector<Args> refused = {
      {"eject", "2"},
      {"assign", "0", "E"},
      {"verify", "0"},
      {"backup", "0", Path("other.img")},
      {"restore", Path("json.img"), "0"},
  };
  for (const Args& args : refused) {
    Args with = args;
    with.insert(with.begin(), "--json");
    const ToolResult r = cli_.Run(with);
    EXPECT_EQ(r.status, 2) << Show(with) << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << Show(with);
  }
  // Nothing was done by a refused command line.
  EXPECT_FALSE(std::filesystem::exists(Path("other.img")));
}

TEST_F(CliContract, AQuestionAnsweredNoIsExitOneAndChangesNothing) {
  const std::string before = cli_.Run({"--json", "scan", "0"}).out;
  ASSERT_EQ(0, cli_.Run({"backup", "0", Path("no.img")}).status);
  const std::vector<Args> cases = {
      {"--no", "edit", "0", "format", "sfpd", "reflect"},
      {"--no", "edit", "0", "delete", "0", "reflect"},
      {"--no", "assign", "0", "M"},
      {"--no", "restore", Path("no.img"), "0"},
  };
  for (const Args& args : cases) {
    const ToolResult r = cli_.Run(args);
    EXPECT_EQ(r.status, 1) << Show(args) << "\n" << r.out << r.err;
  }
  EXPECT_EQ(cli_.Run({"--json", "scan", "0"}).out, before);
}

}  // namespace
