// kelvoran-cli end to end on machine folders: assign changes the DOS device table and the
// driver settings and survives a boot; eject; questions refused without an answer; the
// start-up checks stop it with the message and its number; scan --image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using nlohmann::json;

class CliTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path() + "/m"; }
  int Machine(const std::string& args, std::string* out = nullptr) {
    std::string o;
    return testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() + " " + args +
                                       " 2>&1",
                                   out ? out : &o);
  }
  // kelvoran-cli with stdin from /dev/null (no terminal), stdout and stderr together.
  int Cli(const std::string& args, std::string* out) {
    return testsupport::RunCommand(testsupport::BinPath("kelvoran-cli") + " " + args + " </dev/null 2>&1", out);
  }
  json Show() {
    std::string out;
    EXPECT_EQ(0, testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() +
                                             " show --json",
                                         &out));
    return json::parse(out);
  }
  testsupport::TempDir dir_;
};


TEST_F(CliTest, AssignChangesTheTableAndTheSettingsAndABootGivesThemBack) {
  ASSERT_EQ(0, Machine("init"));
  std::string out;
  EXPECT_EQ(0, Cli("--machine " + root() + " --yes assign 0 MEN", &out)) << out;
  EXPECT_NE(out.find("(188)"), std::string::npos) << out;
  auto check = [&](const char* when) {
    std::string show;
    Machine("show", &show);
    EXPECT_NE(show.find("M:            \\Device\\MoDisk0\\Partition1"), std::string::npos) << when << show;
    EXPECT_NE(show.find("E:            \\Device\\MoDisk0\\Partition2"), std::string::npos) << when << show;
    EXPECT_NE(show.find("N:            \\Device\\MoDisk0\\Partition3"), std::string::npos) << when << show;
    EXPECT_EQ(show.find("F:  "), std::string::npos) << when << show;
    EXPECT_NE(show.find("Mo0: Number of letter = 3, Drive letter = \"MEN\""), std::string::npos) << when << show;
  };
  check("after assign");
  ASSERT_EQ(0, Machine("boot"));
  check("after boot");
  // The next start finds the settings and the running system in agreement: no 210.
  EXPECT_EQ(0, Cli("--machine " + root() + " list", &out)) << out;
  EXPECT_EQ(out.find("(210)"), std::string::npos) << out;
}

// Message 210 names no drive; list and show do, the drives past the 32 shown too. A drive
// without a medium has nothing to assign letters to: its settings are stored by the machine
// tool instead, after which the warning is gone.
TEST_F(CliTest, ListAndShowNameTheDrivesWhoseLettersDifferFromTheirSettings) {
  ASSERT_EQ(0, Machine("init"));
  for (int i = 3; i < 34; ++i) ASSERT_EQ(0, Machine("add-drive"));
  for (int i = 3; i < 33; ++i) ASSERT_EQ(0, Machine("letters " + std::to_string(i) + " -"));
  ASSERT_EQ(0, Machine("letters 2 M"));  // L is what MO 2 has now
  std::string out;
  EXPECT_EQ(0, Cli("--machine " + root() + " list", &out)) << out;
  EXPECT_NE(out.find("(210)"), std::string::npos) << out;
  EXPECT_NE(out.find("letters differ from the driver settings: MO 2, MO 33\n"), std::string::npos) << out;
  EXPECT_EQ(0, Cli("--machine " + root() + " list --json", &out)) << out;
  EXPECT_EQ(json::parse(out.substr(out.find('{')))["lettersDiffer"], json::parse("[2, 33]"));
  EXPECT_EQ(Show()["lettersDiffer"], json::parse("[2, 33]"));
  Machine("show", &out);
  EXPECT_NE(out.find("letters differ from the driver settings: MO 2, MO 33\n"), std::string::npos) << out;

  EXPECT_EQ(1, Cli("--machine " + root() + " --yes assign 2 L", &out)) << out;
  EXPECT_NE(out.find("(166)"), std::string::npos) << out;
  EXPECT_NE(out.find("kelvoran-machine letters 2 LETTERS"), std::string::npos) << out;
  ASSERT_EQ(0, Machine("letters 2 L"));
  ASSERT_EQ(0, Machine("letters 33 -"));
  EXPECT_EQ(0, Cli("--machine " + root() + " list", &out)) << out;
  EXPECT_EQ(out.find("(210)"), std::string::npos) << out;
  EXPECT_EQ(out.find("letters differ"), std::string::npos) << out;
  EXPECT_EQ(Show()["lettersDiffer"], json::array());
}

TEST_F(CliTest, QuestionsAreRefusedWithoutAnAnswerAndArgumentsAreChecked) {
  ASSERT_EQ(0, Machine("init"));
  std::string out;
  EXPECT_EQ(1, Cli("--machine " + root() + " assign 0 MN", &out)) << out;  // 188 refused
  EXPECT_NE(out.find("(188)"), std::string::npos) << out;
  EXPECT_EQ(1, Cli("--machine " + root() + " --no assign 0 MN", &out)) << out;
  std::string show;
  Machine("show", &show);
  EXPECT_EQ(show.find("M:  "), std::string::npos) << show;

  struct Case {
    const char* args;
    int status;
  };
  for (Case c : {Case{"assign 0 ABC", 2}, Case{"assign 0 EFGHIJKLM", 2}, Case{"assign 0 EE", 2},
                 Case{"assign 9 E", 2}, Case{"eject x", 2}, Case{"frobnicate", 2},
                 Case{"--yes assign 0 EI", 1}}) {  // I: belongs to MO 1
    EXPECT_EQ(c.status, Cli("--machine " + root() + " " + c.args, &out)) << c.args << "\n" << out;
  }
}

TEST_F(CliTest, EjectAsksAndTheDriveShowsNoMedium) {
  ASSERT_EQ(0, Machine("init"));
  std::string out;
  EXPECT_EQ(0, Cli("--machine " + root() + " --yes eject 0", &out)) << out;
  EXPECT_NE(out.find("(183)"), std::string::npos) << out;
  EXPECT_TRUE(Show()["drives"][0]["medium"].is_null() || Show()["drives"][0]["medium"] == "") << Show().dump();
  EXPECT_EQ(0, Cli("--machine " + root() + " list --json", &out)) << out;
  json list = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(list["drives"][0]["formatName"], "NON INSERT");
  // Nothing to eject now: not ready, Retry refused, exit 1 with the message.
  EXPECT_EQ(1, Cli("--machine " + root() + " --yes eject 0", &out)) << out;
  EXPECT_NE(out.find("(166)"), std::string::npos) << out;
}

// A medium that vanishes during the eject: the eject fails (172) and the exit status says so,
// whatever the rescan after it finds. Where in the request the medium goes depends on how
// many operations come first, so every count is tried until one hits the eject itself.
TEST_F(CliTest, AFailedEjectExitsNonZero) {
  ASSERT_EQ(0, Machine("init"));
  int failures = 0;
  for (int k = 1; k <= 60 && failures == 0; ++k) {
    std::string out;
    Machine("eject 0");  // what a vanished medium leaves behind
    ASSERT_EQ(0, Machine("insert 0 --medium disk1"));
    ASSERT_EQ(0, Machine("fault 0 vanish-after " + std::to_string(k)));
    const int rc = Cli("--machine " + root() + " --yes eject 0", &out);
    if (out.find("(172)") == std::string::npos) continue;
    ++failures;
    EXPECT_EQ(1, rc) << "vanish-after " << k << "\n" << out;
    EXPECT_EQ(out.find("ejected"), std::string::npos) << out;
  }
  EXPECT_EQ(1, failures) << "no count made the eject itself fail";
}

// Two copies that format within the same second draw different serial numbers; the number
// keeps its form, the random half above the seconds.
TEST_F(CliTest, MediaFormattedInTheSameSecondGetDifferentSerialNumbers) {
  const std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  const std::string tool = testsupport::BinPath("kelvoran-machine"), cli = testsupport::BinPath("kelvoran-cli");
  auto serial = [](const std::string& machine) {
    std::string out;
    // The super-floppy's volume serial number: four bytes at 39 of its boot sector.
    testsupport::RunCommand("od -An -tx4 -j39 -N4 " + machine + "/media/disk1.img", &out);
    return out;
  };
  bool sameSecond = false;
  for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
    std::string out;
    ASSERT_EQ(0, testsupport::RunCommand("rm -rf " + a + " " + b + " && " + tool + " --machine " + a + " init && " +
                                             tool + " --machine " + b + " init",
                                         &out));
    const std::string edit = " --yes edit 0 format sfpd --quick reflect </dev/null >/dev/null 2>&1";
    ASSERT_EQ(0, testsupport::RunCommand("date +%s; " + cli + " --machine " + a + edit + " & " + cli + " --machine " +
                                             b + edit + " & wait; date +%s",
                                         &out));
    std::istringstream seconds(out);
    long before = 0, after = -1;
    seconds >> before >> after;
    sameSecond = before == after;
    if (!sameSecond) continue;
    const std::string first = serial(a), second = serial(b);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << first;
  }
  if (!sameSecond) GTEST_SKIP() << "the two formats never ran within one second";
}

TEST_F(CliTest, StartUpFailuresStopWithTheMessageAndItsNumber) {
  ASSERT_EQ(0, Machine("init --empty"));
  std::string out;
  EXPECT_EQ(1, Cli("--machine " + root() + " list", &out)) << out;
  EXPECT_NE(out.find("KELVORAN: Driver initialization failed. (160)"), std::string::npos) << out;
  ASSERT_EQ(0, Machine("add-drive"));
  ASSERT_EQ(0, Machine("config admins nobody-else"));
  EXPECT_EQ(1, Cli("--machine " + root() + " list", &out)) << out;
  EXPECT_NE(out.find("(163)"), std::string::npos) << out;
}

TEST_F(CliTest, ScanOfAnImageRunsOnItsOwnMachineAndLeavesTheImageAlone) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is missing";
  const std::string image = dir_.path() + "/sf.img";
  std::string out;
  ASSERT_EQ(0, testsupport::RunCommand("truncate -s 128M " + image + " && mkfs.fat -I -S 512 -n PHOTOS " + image +
                                           " >/dev/null 2>&1 && md5sum " + image,
                                       &out));
  const std::string sum = out.substr(0, 32);
  EXPECT_EQ(0, Cli("scan --image " + image + " --json", &out)) << out;
  json doc = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(doc["result"], 1);
  EXPECT_EQ(doc["mediaInfo"]["formatType"], 150);
  EXPECT_EQ(doc["mediaInfo"]["superFloppy"]["label"], "PHOTOS");
  EXPECT_EQ(out.find("(210)"), std::string::npos) << out;
  // Read-only is how the image is opened, not a write protection of the user's file.
  EXPECT_EQ(doc["errorMessage"], 0);
  EXPECT_EQ(doc["readOnly"], true);
  testsupport::RunCommand("md5sum " + image, &out);
  EXPECT_EQ(out.substr(0, 32), sum);
  EXPECT_EQ(0, Cli("scan --image " + image, &out)) << out;
  EXPECT_NE(out.find("S-FPD-NT"), std::string::npos) << out;
  EXPECT_EQ(out.find("165"), std::string::npos) << out;
  EXPECT_NE(out.find("the image is only read"), std::string::npos) << out;

  // While a copy of the program runs on the user's machine, that machine refuses another
  // (161); the image's scan needs no claim on it and runs.
  ASSERT_EQ(0, Machine("init"));
  // The holder keeps its claim until its standard input closes.
  FILE* holder = ::popen((testsupport::BinPath("regsys-instance") + " hold " + root() + " >/dev/null").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::string refused;
  for (int i = 0; i < 100 && refused.find("(161)") == std::string::npos; ++i)
    Cli("--machine " + root() + " list", &refused);
  const int rc = testsupport::RunCommand("KELVORAN_MACHINE=" + root() + " " + testsupport::BinPath("kelvoran-cli") +
                                             " scan --image " + image + " </dev/null 2>&1",
                                         &out);
  ::pclose(holder);
  EXPECT_NE(refused.find("(161)"), std::string::npos) << refused;
  EXPECT_EQ(0, rc) << out;
  EXPECT_NE(out.find("S-FPD-NT"), std::string::npos) << out;
}

}  // namespace
