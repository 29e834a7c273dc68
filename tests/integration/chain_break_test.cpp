// A PC-AT medium whose extended chain breaks at its third extended boot record still reads as
// an unknown format, and kelvoran-cli scan says where it broke and which partitions lie
// before the break, with the letters that open them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"

using namespace testsupport;
using nlohmann::json;

namespace {

uint32_t Le32At(const std::string& image, uint64_t offset) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

TEST(ChainBreak, ScanSaysWhereTheChainBrokeAndWhatLiesBefore) {
  TempDir dir;
  const std::string root = dir / "m", machine = BinPath("kelvoran-machine") + " --machine " + root;
  ASSERT_EQ(RunCommand(machine + " init >/dev/null"), 0);
  const std::string image = root + "/media/disk1.img";
  // A primary and three logical drives: extended boot records at the extended start and
  // before each later logical drive.
  ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=43008, size=300000, type=5\\n"
                       "start=45056, size=40960, type=6\\nstart=88064, size=40960, type=7\\nstart=131072, size=40960, type=6\\n' | "
                       "sfdisk --no-tell-kernel -q " + image + " >/dev/null 2>&1"),
            0);
  const uint32_t extended = Le32At(image, 446 + 16 + 8);
  const uint32_t second = extended + Le32At(image, uint64_t{extended} * 512 + 446 + 16 + 8);
  const uint32_t third = extended + Le32At(image, uint64_t{second} * 512 + 446 + 16 + 8);
  ASSERT_GT(third, second);

  struct Case {
    const char* name;
    std::string damage;
    const char* reason;
  } cases[] = {
      {"unreadable", machine + " fault 0 bad " + std::to_string(third) + " 1 >/dev/null", "unreadable"},
      {"no signature",
       "printf '\\0\\0' | dd of=" + image + " bs=1 seek=" + std::to_string(uint64_t{third} * 512 + 510) +
           " conv=notrunc status=none",
       "no boot signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunCommand(c.damage), 0);
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root + " scan 0 --json 2>/dev/null", &out), 0);
    const json j = json::parse(out);
    EXPECT_EQ(j["mediaInfo"]["formatType"], 158) << out;  // still an unknown format
    ASSERT_TRUE(j.contains("chainBreak")) << out;
    EXPECT_EQ(j["chainBreak"]["sector"], third);
    EXPECT_EQ(j["chainBreak"]["reason"], c.reason);
    // The primary and the first two logical drives, numbered and lettered as the driver does.
    const json& parts = j["chainBreak"]["partitions"];
    ASSERT_EQ(parts.size(), 3u) << out;
    EXPECT_EQ(parts[0]["number"], 1);
    EXPECT_EQ(parts[0]["letter"], "E");
    EXPECT_EQ(parts[0]["start"], 2048);
    EXPECT_EQ(parts[2]["number"], 3);
    EXPECT_EQ(parts[2]["letter"], "G");
    EXPECT_EQ(parts[2]["systemId"], 7);
    EXPECT_GT(parts[2]["start"].get<uint32_t>(), second);

    ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root + " scan 0 2>/dev/null", &out), 0);
    EXPECT_NE(out.find("the extended chain breaks at sector " + std::to_string(third) + " (" + c.reason +
                       "); 3 partitions found before the break:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    G:  partition 3 "), std::string::npos) << out;
    RunCommand(machine + " fault 0 clear >/dev/null");
  }

  // An intact chain says nothing of the kind.
  ASSERT_EQ(RunCommand("printf '\\125\\252' | dd of=" + image + " bs=1 seek=" + std::to_string(uint64_t{third} * 512 + 510) +
                       " conv=notrunc status=none"),
            0);
  std::string out;
  ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root + " scan 0 --json 2>/dev/null", &out), 0);
  const json j = json::parse(out);
  EXPECT_EQ(j["mediaInfo"]["formatType"], 152) << out;
  EXPECT_FALSE(j.contains("chainBreak"));
}

}  // namespace
