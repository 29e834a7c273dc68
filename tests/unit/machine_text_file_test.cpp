// The machine's bounded reader of its own text files, at the edge of each kind's limit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

namespace {

TEST(MachineTextFile, AFileOfExactlyItsLimitIsReadAndOneByteMoreIsRefused) {
  testsupport::TempDir dir;
  const struct {
    const char* kind;
    size_t limit;
  } limits[] = {
      {"settings", machine::kSettingsFileLimit}, {"medium", machine::kMediumFileLimit},
      {"DOS devices", machine::kDosDeviceFileLimit}, {"registry", machine::kRegistryFileLimit},
      {"script", machine::kScriptFileLimit},
  };
  const std::string path = dir.path() + "/file.txt";
  for (const auto& c : limits) {
    SCOPED_TRACE(c.kind);
    const std::string full(c.limit, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << full;
    std::string content = "old", error;
    ASSERT_TRUE(machine::ReadTextFile(path, c.limit, &content, &error)) << error;
    EXPECT_EQ(content.size(), c.limit);
    EXPECT_EQ(content, full);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << full << 'y';
    error.clear();
    EXPECT_FALSE(machine::ReadTextFile(path, c.limit, &content, &error));
    EXPECT_EQ(error, path + ": larger than " + std::to_string(c.limit) + " bytes");
  }
}

}  // namespace
