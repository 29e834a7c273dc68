// The machine's bounded reader of its own text files, at the edge of each kind's limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A stamp proves a file unchanged only once its times lie beyond the file system's clock
// granularity: a file changed just before may be changed again within the same tick, keeping
// its size and times (as on FAT's two seconds, or a kernel's coarse clock), and must be read again.
TEST(MachineTextFile, OnlySettledStampsProveAFileUnchanged) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/settings.txt";
  std::ofstream(path) << "AAAA";
  const machine::FileStamp fresh = machine::StampOf(path);
  ASSERT_TRUE(fresh.present);
  EXPECT_FALSE(fresh.settled) << "a file written just now has a settled stamp";
  EXPECT_FALSE(machine::Unchanged(fresh, fresh));

  machine::FileStamp settled = fresh;
  settled.settled = true;
  EXPECT_TRUE(machine::Unchanged(settled, settled));
  const struct {
    const char* what;
    void (*change)(machine::FileStamp&);
  } changes[] = {
      {"not settled", [](machine::FileStamp& s) { s.settled = false; }},
      {"another file", [](machine::FileStamp& s) { ++s.ino; }},
      {"another file system", [](machine::FileStamp& s) { ++s.dev; }},
      {"another size", [](machine::FileStamp& s) { ++s.size; }},
      {"written", [](machine::FileStamp& s) { ++s.mtimeNs; }},
      {"its inode changed", [](machine::FileStamp& s) { ++s.ctimeNs; }},
      {"another owner", [](machine::FileStamp& s) { ++s.uid; }},
      {"gone", [](machine::FileStamp& s) { s.present = false; }},
  };
  for (const auto& c : changes) {
    machine::FileStamp other = settled;
    c.change(other);
    EXPECT_FALSE(machine::Unchanged(settled, other)) << c.what;
    EXPECT_FALSE(machine::Unchanged(other, settled)) << c.what;
  }

  // The cache reads a file whose stamp is not settled at every look.
  machine::CachedTextFile cache;
  ASSERT_TRUE(cache.Refresh(path, 64, false));
  EXPECT_EQ(cache.text(), "AAAA");
  std::ofstream(path) << "BBBB";
  ASSERT_TRUE(cache.Refresh(path, 64, false));
  EXPECT_EQ(cache.text(), "BBBB");
}

}  // namespace
