// The start-up checks on real machine folders: their messages in their order, the single
// instance per machine and its counter, the device count, and the letter comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kelvoran_app.h"
#include "app/string_table.h"
#include "device/drive_letter_settings.h"
#include "platform/machine/machine.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

// One running copy of the program: its own view of the machine (as another process would
// have), its own boxes.
struct Copy {
  explicit Copy(const std::string& root) {
    std::string error;
    machine = machine::Machine::OpenExisting(root, &error);
    // A fatal failure here only leaves the constructor: throwing ends the test itself, with
    // the reason, where going on would dereference the missing machine.
    if (!machine) throw std::runtime_error("cannot open the machine " + root + ": " + error);
    host = machine->host();
    host.ui = &ui;
    app = std::make_unique<CKELVORANApp>(host);
  }
  std::vector<std::string> Boxes() const { return ui.BoxTexts(); }
  std::unique_ptr<machine::Machine> machine;
  platform::Host host;
  testsupport::ScriptedUserInterface ui;
  std::unique_ptr<CKELVORANApp> app;
};

class StartupTest : public ::testing::Test {
 protected:
  std::string Machine(const std::string& name, const std::string& commands) {
    const std::string root = dir_.path() + "/" + name;
    const std::string tool = testsupport::BinPath("kelvoran-machine") + " --machine " + root + " ";
    std::string script, out;
    size_t start = 0;
    while (start < commands.size()) {
      size_t end = commands.find(';', start);
      if (end == std::string::npos) end = commands.size();
      script += (script.empty() ? "" : " && ") + tool + commands.substr(start, end - start);
      start = end + 1;
    }
    EXPECT_EQ(0, testsupport::RunCommand("(" + script + ") 2>&1", &out)) << out;
    return root;
  }
  static std::string Text(uint32_t n) { return std::string(CStringTable::Load(n)); }
  testsupport::TempDir dir_;
};

// 161 as a copy of this process sees it while a window of this process holds the machine.
std::string HeldByThisWindow() {
  const std::string pid = std::to_string(::getpid());
  return std::string(CStringTable::Load(161)) + "\r\nThe KELVORAN window (process " + pid +
         ") has this machine: switch to it and close it, or end it with kill " + pid + ".";
}

TEST_F(StartupTest, EachCheckGivesItsMessageInOrder) {
  struct Case {
    const char* what;
    std::string commands;
    bool runningCopy;  // another copy holds the claim first
    int expected;      // the message, 0 for none
    int startsUp;
  };
  const Case cases[] = {
      {"ready", "init", false, 0, 1},
      {"not NT, no driver, a copy running", "init --empty;config windows_nt 0", true, 162, 0},
      {"no device 0, a copy running", "init --empty", true, 160, 0},
      {"a second copy", "init", true, 161, 0},
      {"a non-administrator", "init;config admins nobody-else", false, 163, 0},
      {"a second copy of a non-administrator", "init;config admins nobody-else", true, 161, 0},
      {"settings key of MO 1 missing", "init;letters 1 -", false, 210, 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string root = Machine("m" + std::to_string(k++), c.commands);
    std::unique_ptr<Copy> first;
    if (c.runningCopy) {
      first = std::make_unique<Copy>(root);
      ASSERT_EQ(1, first->app->ClaimSingleInstance(0)) << c.what;
    }
    Copy copy(root);
    if (std::string(c.what) == "settings key of MO 1 missing") {
      CDriveLetterSettings(*copy.host.registry).DeleteDriveKey(1);
    }
    EXPECT_EQ(copy.app->RunStartupChecks(), c.startsUp) << c.what;
    const std::vector<std::string> expected =
        c.expected == 161 ? std::vector<std::string>{HeldByThisWindow()}
        : c.expected      ? std::vector<std::string>{Text(c.expected)}
                          : std::vector<std::string>{};
    EXPECT_EQ(copy.Boxes(), expected) << c.what;
    for (const auto& box : copy.ui.Boxes()) {
      EXPECT_EQ(box.caption, "KELVORAN") << c.what;
      const uint32_t icon = c.expected == 210 ? platform::kMbIconInformation : platform::kMbIconStop;
      EXPECT_EQ(box.style, platform::kMbOk | icon) << c.what;
    }
    if (c.startsUp == 0) {
      EXPECT_EQ(copy.app->failedMessage(), c.expected) << c.what;
    }
  }
}

TEST_F(StartupTest, ASecondCopyGivesItsClaimBackAndBringsTheFirstForward) {
  const std::string root = Machine("m", "init");
  Copy first(root);
  ASSERT_EQ(1, first.app->RunStartupChecks());
  EXPECT_TRUE(first.Boxes().empty());
  // No main window yet: the second copy shows 161 and brings nothing forward.
  {
    Copy second(root);
    EXPECT_EQ(0, second.app->RunStartupChecks());
    EXPECT_TRUE(second.ui.ForegroundWindows().empty());
  }
  first.app->SetSharedMainWindow(4711);
  for (int i = 0; i < 2; ++i) {  // a third copy behaves the same way
    Copy again(root);
    EXPECT_EQ(0, again.app->RunStartupChecks());
    EXPECT_EQ(again.Boxes(), std::vector<std::string>{HeldByThisWindow()});
    EXPECT_EQ(again.ui.ForegroundWindows(), std::vector<platform::WindowId>{4711});
  }
  // The counter is back where it was: one more copy would see 1 after its increment.
  EXPECT_EQ(first.host.instance->Increment(), 1);
  first.host.instance->Decrement();
  // Another machine is another instance.
  Copy elsewhere(Machine("other", "init"));
  EXPECT_EQ(1, elsewhere.app->RunStartupChecks());
}

TEST_F(StartupTest, AfterTheRunningCopyEndsANewCopyRuns) {
  const std::string root = Machine("m", "init");
  {
    Copy first(root);
    ASSERT_EQ(1, first.app->RunStartupChecks());
  }
  Copy next(root);
  EXPECT_EQ(1, next.app->RunStartupChecks());
  EXPECT_TRUE(next.Boxes().empty());
}

TEST_F(StartupTest, TheDeviceCountEndsAtTheFirstGapAndIsProbedAgainWhileZero) {
  const std::string root = Machine("m", "init");
  Copy copy(root);
  ASSERT_EQ(platform::Error::kSuccess, copy.host.dosDevices->Remove("PhysicalMo1", "\\Device\\MoDisk1\\Partition0"));
  EXPECT_EQ(copy.app->CountMoDevices(), 1);
  ASSERT_EQ(platform::Error::kSuccess, copy.host.dosDevices->Remove("PhysicalMo0", "\\Device\\MoDisk0\\Partition0"));
  EXPECT_EQ(copy.app->CountMoDevices(), 1);  // cached

  Copy none(root);
  EXPECT_EQ(none.app->CountMoDevices(), 0);
  copy.host.dosDevices->Define("PhysicalMo0", "\\Device\\MoDisk0\\Partition0");
  EXPECT_EQ(none.app->CountMoDevices(), 1);  // 0 is not kept
}

TEST_F(StartupTest, TheLetterComparison) {
  const std::string root = Machine("m", "init");
  Copy copy(root);
  ASSERT_EQ(copy.app->LettersMatchSettings(3), 1);
  auto store = [&](int drive, uint32_t count, const std::string& raw) {
    std::unique_ptr<platform::IRegKey> key;
    ASSERT_EQ(platform::Error::kSuccess,
              copy.host.registry->OpenMachineKey(std::string(CDriveLetterSettings::kServiceKey) + "\\Parameters\\Mo" +
                                                     std::to_string(drive),
                                                 platform::kKeyAllAccess, &key));
    key->SetValue("Number of letter", platform::kRegDword, &count, 4);
    key->SetValue("Drive letter", platform::kRegSz, raw.data(), static_cast<uint32_t>(raw.size()));
  };
  struct Case {
    const char* what;
    uint32_t count;
    std::string text;
    int matches;
  };
  const Case cases[] = {
      {"as booted", 4, std::string("EFGH\0", 5), 1},
      {"another count", 3, std::string("EFGH\0", 5), 0},
      {"another order", 4, std::string("EGFH\0", 5), 0},
      {"a fifth letter", 4, std::string("EFGHX\0", 6), 0},
      {"only the 31st character differs", 4, std::string("EFGH") + std::string(26, '\0') + "X", 1},
  };
  for (const Case& c : cases) {
    store(0, c.count, c.text);
    EXPECT_EQ(copy.app->LettersMatchSettings(3), c.matches) << c.what;
  }
  store(0, 4, std::string("EFGH\0", 5));
  CDriveLetterSettings(*copy.host.registry).DeleteDriveKey(2);
  EXPECT_EQ(copy.app->LettersMatchSettings(2), 1);  // drives 0 and 1 only
  EXPECT_EQ(copy.app->LettersMatchSettings(3), 0);
}

}  // namespace
