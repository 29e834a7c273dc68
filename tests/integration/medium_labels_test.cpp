// Labels as other systems wrote them, through the volume services and both faces: a FAT label
// in the OEM code page, NTFS labels of accented and Cyrillic letters (whole, and cut at a
// character when longer than 32), and an ext4 label holding a terminal's escape sequence and
// a newline, which every face shows escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const std::string kCyrillic19 = Repeat("Ж", 19);
const std::string kCyrillic35 = Repeat("Ж", 35);
const std::string kEscape = "A\x1b[2JB\nC";

// The FAT label entry's first byte, wherever the root directory of the volume at offset is.
void PatchFatLabelByte(const std::string& image, uint64_t offset, uint8_t value) {
  const int fd = ::open(image.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t boot[512];
  ASSERT_EQ(::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)), 512);
  const uint64_t bps = boot[11] | boot[12] << 8;
  const uint64_t root = (uint64_t{boot[14]} | boot[15] << 8) + uint64_t{boot[16]} * (boot[22] | boot[23] << 8);
  uint8_t entry[32];
  for (uint64_t at = offset + root * bps;; at += 32) {
    ASSERT_EQ(::pread(fd, entry, 32, static_cast<off_t>(at)), 32);
    ASSERT_NE(entry[0], 0) << "no label entry";
    if (entry[11] == 0x08) {
      ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
      break;
    }
  }
  ::close(fd);
}

class MediumLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mkfs.ext4", "tune2fs");
    image_ = dir_ / "labels.img";
    // FAT, three NTFS and an ext4, the last two as logical drives.
    ASSERT_EQ(RunCommand("truncate -s 96M " + image_ +
                         " && printf 'start=2048,size=16384,type=6\\nstart=18432,size=16384,type=7\\n"
                         "start=34816,size=16384,type=7\\nstart=51200,type=5\\nsize=16384,type=7\\nsize=16384,type=83\\n'"
                         " | sfdisk -q " + image_),
              0);
    ASSERT_EQ(RunCommand("mkfs.fat -F 16 -s 2 --offset 2048 -n XRZTE " + image_ + " 8192 >/dev/null 2>&1"), 0);
    PatchFatLabelByte(image_, 2048ull * 512, 0x8E);  // "ÄRZTE" in code page 437
    std::string out;
    ASSERT_EQ(RunCommand("sfdisk -d " + image_ + " | sed -n 's/.*start= *\\([0-9]*\\).*/\\1/p'", &out), 0);
    std::vector<uint64_t> starts;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      starts.push_back(std::stoull(out.substr(at, end - at)));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(starts.size(), 6u) << out;
    const std::string ntfsLabels[] = {"Ärzte", kCyrillic19, kCyrillic35};
    const uint64_t ntfsStarts[] = {starts[1], starts[2], starts[4]};
    for (int i = 0; i < 3; ++i) {
      const std::string vol = dir_ / ("ntfs" + std::to_string(i));
      ASSERT_EQ(RunCommand("truncate -s 8M " + vol + " && LC_ALL=C.UTF-8 mkntfs -F -Q -q -p " +
                           std::to_string(ntfsStarts[i]) + " -L '" + ntfsLabels[i] + "' " + vol + " 2>/dev/null"),
                0);
      ASSERT_EQ(RunCommand("dd if=" + vol + " of=" + image_ + " bs=512 seek=" + std::to_string(ntfsStarts[i]) +
                           " conv=notrunc status=none"),
                0);
    }
    const std::string ext = dir_ / "ext4";
    ASSERT_EQ(RunCommand("truncate -s 8M " + ext + " && mkfs.ext4 -q -F " + ext + " && tune2fs -L \"$(printf 'A\\033[2JB\\nC')\" " +
                         ext + " >/dev/null && dd if=" + ext + " of=" + image_ + " bs=512 seek=" +
                         std::to_string(starts[5]) + " conv=notrunc status=none"),
              0);
    ASSERT_EQ(Machine("init"), 0);
    ASSERT_EQ(Machine("insert 2 --image " + image_), 0);
    ASSERT_EQ(Machine("letters 2 LMNOP"), 0);
    ASSERT_EQ(Machine("boot"), 0);
  }
  int Machine(const std::string& args) {
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " >/dev/null 2>&1");
  }
  std::string Cli(const std::string& args) {
    std::string out;
    EXPECT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>/dev/null", &out),
              0);
    return out;
  }

  TempDir dir_;
  std::string root_ = dir_ / "m";
  std::string image_;
};

TEST_F(MediumLabels, EachFaceShowsTheLabelAsItsSystemMeantIt) {
  const std::string cut = Repeat("Ж", 31) + "?";
  struct Case {
    const char* root;
    std::string label;  // as the volume services give it; empty: not a volume they read
    std::string shown;  // in the scan's text and JSON
    uint32_t fileSystem;
  } cases[] = {
      {"L:\\", "ÄRZTE", "ÄRZTE", 141},
      {"M:\\", "Ärzte", "Ärzte", 143},
      {"N:\\", kCyrillic19, kCyrillic19, 143},
      {"O:\\", kCyrillic35, cut, 143},
  };

  std::string error;
  auto m = machine::Machine::OpenExisting(root_, &error);
  ASSERT_TRUE(m) << error;
  const json scan = json::parse(Cli("scan 2 --json"));
  const json& items = scan["layoutView"]["items"];
  const std::string text = Cli("scan 2");
  size_t item = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    std::string label, fs;
    ASSERT_EQ(m->host().volumes->GetVolumeInformation(c.root, &label, &fs), platform::Error::kSuccess);
    EXPECT_EQ(label, c.label);
    while (item < items.size() && items[item]["fileSystem"] == 140) ++item;
    ASSERT_LT(item, items.size()) << items.dump(1);
    EXPECT_EQ(items[item]["fileSystem"], c.fileSystem);
    EXPECT_EQ(items[item]["label"], c.shown);
    ++item;
    // The text column: the label, then padding to 32 characters, not bytes.
    const size_t at = text.find(" " + c.shown + " ");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string line = text.substr(lineStart, text.find('\n', at) - lineStart);
    const size_t fsAt = line.find(c.fileSystem == 141 ? " FAT " : " NTFS ", at - lineStart + c.shown.size());
    ASSERT_NE(fsAt, std::string::npos) << line;
    EXPECT_EQ(Characters(line.substr(at - lineStart + 1, fsAt - (at - lineStart + 1))), 32u) << line;
  }

  // The ext4 volume's label is another system's text: escaped in text, JSON and the warning.
  bool found = false;
  for (const json& c : scan["contents"])
    if (c["type"] == "ext4") {
      found = true;
      EXPECT_EQ(c["label"], "A\\x1b[2JB\\x0aC");
    }
  EXPECT_TRUE(found) << scan["contents"].dump(1);
  EXPECT_NE(text.find("ext4 volume \"A\\x1b[2JB\\x0aC\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "an escape reached the terminal";
  std::string warned;
  RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " --no edit 2 format pcat reflect </dev/null 2>&1", &warned);
  EXPECT_EQ(warned.find('\x1b'), std::string::npos) << warned;
}

// The OEM code page is the machine's: 866 reads the same byte as a Cyrillic letter; a page the
// program cannot convert is refused.
TEST_F(MediumLabels, TheMachinesCodePageReadsFatLabels) {
  ASSERT_EQ(Machine("config oem_codepage 866"), 0);
  const json scan = json::parse(Cli("scan 2 --json"));
  bool found = false;
  for (const json& item : scan["layoutView"]["items"])
    if (item["fileSystem"] == 141) found = item["label"] == "ОRZTE";  // 8E is U+041E in 866
  EXPECT_TRUE(found) << scan["layoutView"].dump(1);
  std::string label, fs, error;
  auto m = machine::Machine::OpenExisting(root_, &error);
  ASSERT_TRUE(m) << error;
  ASSERT_EQ(m->host().volumes->GetVolumeInformation("L:\\", &label, &fs), platform::Error::kSuccess);
  EXPECT_EQ(label, "ОRZTE");
  EXPECT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " config oem_codepage 1252 >/dev/null 2>&1"),
            2);
}

}  // namespace
