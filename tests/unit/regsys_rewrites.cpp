// A reader that runs while another writer rewrites the machine's text files a thousand
// times must only ever see whole files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"

using platform::Error;

namespace {

constexpr int kRewrites = 1000;

// The filler of version i is self-describing: "<length>#" then that many characters, so a
// torn or mixed file cannot pass for a whole one.
std::string Filler(int i) {
  int length = (i * 37) % 500;
  return std::to_string(length) + "#" + std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
}

bool WholeFiller(const std::string& s) {
  size_t hash = s.find('#');
  if (hash == std::string::npos) return false;
  size_t length = std::strtoul(s.substr(0, hash).c_str(), nullptr, 10);
  std::string rest = s.substr(hash + 1);
  return rest.size() == length && rest.find_first_not_of(rest.empty() ? 'a' : rest[0]) == std::string::npos;
}

// Runs check() on the file's content in a loop until write() has run kRewrites times.
template <typename Write, typename Check>
void RaceReader(const std::string& file, Write write, Check check) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::string firstBad;
  std::thread reader([&] {
    while (!done.load()) {
      std::string text;
      if (!machine::ReadTextFile(file, machine::kRegistryFileLimit, &text)) continue;  // not written yet
      ++reads;
      if (!check(text) && torn++ == 0) firstBad = text;
    }
  });
  for (int i = 0; i < kRewrites; ++i) ASSERT_TRUE(write(i)) << "rewrite " << i;
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 10);
  EXPECT_EQ(torn.load(), 0) << firstBad;
}

TEST(Rewrites, DosDeviceTableReaderSeesWholeTables) {
  testsupport::TempDir dir("regsys");
  machine::MachinePaths paths{dir.path()};
  auto dos = machine::MakeDosDevices(paths);
  ASSERT_EQ(dos->Define("C:", "\\Device\\Harddisk0\\Partition1"), Error::kSuccess);
  std::string previous;
  RaceReader(
      paths.DosDevices(),
      [&](int i) {
        // Alternate a long and a short table through both kinds of change.
        std::string target = "\\Device\\" + Filler(i);
        if (!previous.empty() && !platform::Ok(dos->Remove("X:", previous))) return false;
        previous = target;
        return platform::Ok(dos->Define("X:", target));
      },
      [](const std::string& text) {
        std::vector<machine::DosDeviceEntry> entries;
        if (!machine::ParseDosDeviceText(text, &entries, nullptr) || text.back() != '\n') return false;
        if (entries.empty() || entries.front().name != "C:") return false;
        for (const auto& e : entries)
          if (e.name == "X:" && !WholeFiller(e.target.substr(8))) return false;
        return true;
      });
}

TEST(Rewrites, RegistryReaderSeesWholeRegistries) {
  testsupport::TempDir dir("regsys");
  machine::MachinePaths paths{dir.path()};
  std::unique_ptr<platform::IRegKey> root, key;
  ASSERT_EQ(machine::MakeRegistry(paths)->OpenMachineKey("", platform::kKeyAllAccess, &root), Error::kSuccess);
  ASSERT_EQ(root->CreateSubKey("SYSTEM\\Test", platform::kKeyAllAccess, &key), Error::kSuccess);
  RaceReader(
      paths.Registry(),
      [&](int i) {
        std::string v = Filler(i);
        return platform::Ok(key->SetValue("Filler", platform::kRegSz, v.c_str(), static_cast<uint32_t>(v.size() + 1)));
      },
      [](const std::string& text) {
        machine::RegKeyNode tree;
        if (!machine::ParseRegistryText(text, &tree, nullptr) || text.back() != '\n') return false;
        machine::RegKeyNode* test = tree.FindSubKey("SYSTEM") ? tree.FindSubKey("SYSTEM")->FindSubKey("Test") : nullptr;
        machine::RegValue* v = test ? test->FindValue("Filler") : nullptr;
        if (!v) return test != nullptr;  // the key exists before the first value is set
        return !v->data.empty() && v->data.back() == 0 &&
               WholeFiller(std::string(v->data.begin(), v->data.end() - 1));
      });
}

}  // namespace
