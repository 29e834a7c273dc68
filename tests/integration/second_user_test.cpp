// What a second user of the same computer can do to a machine, tried as that user would:
// through the machine's act_as setting, and as a real unprivileged user where the suite runs
// as root. Every refusal names what is wrong, exits non-zero, and leaves everything outside
// the machine as it was (the checksums of the targets).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/machine/text_file.h"
#include "support/loop_device.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/tool_checks.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::OtherUser;
using testsupport::RunCommand;
using testsupport::ShellQuote;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Checksum(const std::string& path) {
  std::string out;
  RunCommand("sha256sum " + ShellQuote(path) + " 2>&1", &out);
  return out.substr(0, 64);
}

// A machine of root's in a folder the other user may enter, and files beside it that are not
// the machine's: what an attack would make root write, lock or run.
class World {
 public:
  World() {
    ::chmod(dir_.path().c_str(), 0755);
    EXPECT_EQ(0, Tool("init")) << output;
    std::ofstream(Target()) << "not the machine's\n";
    ::chmod(Target().c_str(), 0644);
    fs::create_directory(Outside());
    target_ = Checksum(Target());
  }
  std::string root() const { return dir_.path() + "/machine"; }
  std::string Target() const { return dir_.path() + "/target"; }
  std::string Outside() const { return dir_.path() + "/outside"; }
  // Nothing outside the machine changed: the target's checksum, and an empty outside folder.
  void ExpectOutsideUnchanged() const {
    EXPECT_EQ(target_, Checksum(Target()));
    EXPECT_TRUE(fs::is_empty(Outside())) << "something was made in " << Outside();
  }
  // Runs a tool of ours on the machine, as root, cut off should it hang.
  int Tool(const std::string& args, const std::string& tool = "kelvoran-machine") {
    return RunCommand("timeout 20 " + testsupport::BinPath(tool) + " --machine " + root() + " " + args + " </dev/null 2>&1",
                      &output);
  }
  int Cli(const std::string& args) { return Tool(args, "kelvoran-cli"); }
  void SetConfig(const std::string& line) {
    std::string conf;
    ASSERT_TRUE(machine::ReadTextFile(root() + "/machine.conf", machine::kSettingsFileLimit, &conf));
    ASSERT_TRUE(machine::WriteTextFileAtomic(root() + "/machine.conf", conf + line + "\n"));
  }

  // Every file of the machine but run/'s with its checksum; an image by its size, allocation
  // and time of change, which any write moves.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      const std::string rel = e.path().string().substr(root().size());
      if (!e.is_regular_file() || rel.rfind("/run/", 0) == 0) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out[rel] = e.path().extension() == ".img" ? std::to_string(st.st_size) + "/" + std::to_string(st.st_blocks) + "/" +
                                                      std::to_string(st.st_mtim.tv_sec) + "." +
                                                      std::to_string(st.st_mtim.tv_nsec)
                                                : Checksum(e.path().string());
    }
    return out;
  }

  std::string output;

 private:
  testsupport::TempDir dir_{"kelvoran-user"};
  std::string target_;
};

#define NEED_OTHER_USER()                                              \
  const OtherUser& other = OtherUser::Get();                           \
  if (!other.usable()) GTEST_SKIP() << other.why();

// ---------------------------------------------------------------------------------------
// Links and foreign folders among the machine's files.

TEST(SecondUser, LinksInTheRunFolderAreRefusedAndNeverFollowed) {
  NEED_OTHER_USER();
  struct Case {
    const char* what;
    std::function<void(World&)> give;  // as root: what makes the attack possible
    std::string attack;                // as the other user, in the machine folder; TARGET, OUTSIDE
    const char* names;                 // what root is told
  };
  const Case cases[] = {
      {"run/ belongs to the other user, its generation is a link to a file outside",
       [&](World& w) { other.Own(w.root() + "/run", true); },
       "rm -f run/generation && ln -s TARGET run/generation", "run: another user may change it: it belongs to kelvoran-other"},
      {"run/ is writable by everyone, its lock files are links to one file",
       [](World& w) { ::chmod((w.root() + "/run").c_str(), 0777); },
       "for f in state.lock sharing.lock dosdevices.lock registry.lock generation; do rm -f run/$f; ln -s TARGET run/$f; done",
       "run: another user may change it: everyone may write it"},
      {"the machine folder is writable by everyone, run/ is a link to a folder outside",
       [&](World& w) {
         ::chmod(w.root().c_str(), 0777);
         other.Own(w.Outside());
       },
       "mv run run.old && ln -s OUTSIDE run", "the machine folder: another user may change it: everyone may write it"},
      {"the machine folder belongs to the other user",
       [&](World& w) { other.Own(w.root(), true); },
       "ln -s TARGET run/state.lock.new && mv run/state.lock.new run/state.lock",
       "the machine folder: another user may change it: it belongs to kelvoran-other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    ASSERT_EQ(0, w.Cli("list")) << w.output;  // run/ holds its files
    c.give(w);
    std::string attack = c.attack, out;
    for (auto [word, value] : {std::pair{"TARGET", w.Target()}, {"OUTSIDE", w.Outside()}})
      for (size_t at; (at = attack.find(word)) != std::string::npos;) attack.replace(at, std::string(word).size(), value);
    ASSERT_EQ(0, other.Run("cd " + w.root() + " && " + attack + " 2>&1", &out)) << out;
    for (const char* command : {"list", "--yes edit 0 format pcat reflect --wait"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(1, w.Cli(command)) << w.output;  // not 124: nothing hangs on a lock
      EXPECT_TRUE(Has(w.output, c.names)) << w.output;
    }
    EXPECT_EQ(1, w.Tool("check")) << w.output;
    EXPECT_TRUE(Has(w.output, c.names)) << w.output;
    EXPECT_TRUE(Has(w.output, "repair: ")) << w.output;
    w.ExpectOutsideUnchanged();
  }
}

// The files themselves are opened without following a final link, whoever put it there.
TEST(SecondUser, TheMachinesFilesAreNeverOpenedThroughALink) {
  World w;
  ASSERT_EQ(0, w.Cli("list")) << w.output;
  for (const char* file : {"run/generation", "run/sharing.lock", "drives.conf"}) {
    SCOPED_TRACE(file);
    World v;
    const std::string path = v.root() + "/" + file;
    fs::remove(path);
    fs::create_symlink(v.Target(), path);
    EXPECT_EQ(1, v.Cli("--yes edit 0 format pcat reflect --wait")) << v.output;
    EXPECT_TRUE(Has(v.output, std::string(file) + ": ")) << v.output;
    EXPECT_TRUE(Has(v.output, "symbolic link")) << v.output;
    v.ExpectOutsideUnchanged();
  }
  // Below the checks: a lock taken through a link takes nothing, a write replaces the link.
  const std::string link = w.root() + "/run/linked.lock";
  fs::create_symlink(w.Target(), link);
  EXPECT_FALSE(machine::FileLock(link, true).locked());
  std::string text, error;
  EXPECT_FALSE(machine::ReadTextFile(link, 100, &text, &error));
  EXPECT_TRUE(Has(error, "symbolic link")) << error;
  ASSERT_TRUE(machine::WriteTextFileAtomic(link, "mine\n"));
  EXPECT_FALSE(fs::is_symlink(link));
  w.ExpectOutsideUnchanged();
}

// ---------------------------------------------------------------------------------------
// Programs the machine names run with the rights of the user who starts them.

TEST(SecondUser, AProgramAnotherUserMayChangeIsNotRun) {
  NEED_OTHER_USER();
  struct Case {
    const char* what;
    // as root: puts the script (which marks that it ran) where the case says, gives what the case gives
    std::function<std::string(World&, const std::string& script)> place;
    const char* names;  // "" when the program runs
  };
  const Case cases[] = {
      {"root's own script in root's folder runs", [](World&, const std::string& s) { return s; }, ""},
      {"the script belongs to the other user",
       [&](World&, const std::string& s) {
         other.Own(s);
         return s;
       },
       "may be changed by another user: it belongs to kelvoran-other"},
      {"the script is writable by everyone",
       [](World&, const std::string& s) {
         ::chmod(s.c_str(), 0777);
         return s;
       },
       "may be changed by another user: everyone may write it"},
      {"the script lies in a folder of the other user's",
       [&](World& w, const std::string& s) {
         const std::string folder = w.root() + "/../theirs";
         fs::create_directory(folder);
         fs::rename(s, folder + "/format.sh");
         other.Own(folder);
         return folder + "/format.sh";
       },
       "a folder above"},
      {"root's script runs an interpreter that belongs to the other user",
       [&](World& w, const std::string& s) {
         const std::string shell = w.root() + "/../their-sh";
         fs::copy_file("/bin/sh", shell);
         other.Own(shell);
         ::chmod(shell.c_str(), 0755);
         std::string text;
         EXPECT_TRUE(machine::ReadTextFile(s, 1 << 20, &text));
         EXPECT_TRUE(machine::WriteTextFileAtomic(s, "#!" + shell + text.substr(text.find('\n'))));
         ::chmod(s.c_str(), 0755);
         return s;
       },
       "runs the interpreter"},
      {"the script names a relative interpreter",
       [&](World&, const std::string& s) {
         std::string text;
         EXPECT_TRUE(machine::ReadTextFile(s, 1 << 20, &text));
         EXPECT_TRUE(machine::WriteTextFileAtomic(s, "#!sh" + text.substr(text.find('\n'))));
         ::chmod(s.c_str(), 0755);
         return s;
       },
       "which is no absolute path"},
      {"the machine names it through a link the other user may repoint to their own",
       [&](World& w, const std::string& s) {
         const std::string mine = w.root() + "/../their-format.sh";
         fs::copy_file(s, mine);
         other.Own(mine);
         fs::create_symlink(mine, w.root() + "/../link.sh");
         return w.root() + "/../link.sh";
       },
       "it belongs to kelvoran-other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const std::string script = w.root() + "/../format.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch " << w.Outside() << "/ran\nexec "
                          << testsupport::BinPath("kelvoran-format") << " \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    const std::string program = c.place(w, script);
    // Set by an administrator as the other user, through act_as; run by root.
    w.SetConfig("act_as = kelvoran-other\nadmins = kelvoran-other,root");
    ASSERT_EQ(0, w.Tool("config program.format.com " + program)) << w.output;
    ASSERT_EQ(0, w.Tool("config act_as root")) << w.output;
    const int rc = w.Cli("--yes edit 0 format pcat create 0 --size 40 --label alpha reflect --wait");
    if (!*c.names) {
      EXPECT_EQ(0, rc) << w.output;
      EXPECT_TRUE(fs::exists(w.Outside() + "/ran"));
      continue;
    }
    EXPECT_EQ(1, rc) << w.output;
    EXPECT_TRUE(Has(w.output, "not running ")) << w.output;
    EXPECT_TRUE(Has(w.output, c.names)) << w.output;
    w.ExpectOutsideUnchanged();
  }
}

// A program the machine names by a relative path would be found from each caller's folder:
// the setting takes none, and one written into machine.conf by hand is not run.
TEST(SecondUser, AProgramNamedByARelativePathIsNotRun) {
  World w;
  const std::string caller = fs::path(w.root()).parent_path().string();
  std::ofstream(caller + "/format.sh") << "#!/bin/sh\ntouch " << w.Outside() << "/ran\n";
  ::chmod((caller + "/format.sh").c_str(), 0755);
  EXPECT_EQ(2, w.Tool("config program.format.com format.sh")) << w.output;
  EXPECT_TRUE(Has(w.output, "takes an absolute path")) << w.output;
  w.SetConfig("program.format.com = format.sh");
  EXPECT_EQ(1, testsupport::RunCommand("cd " + caller + " && timeout 20 " + testsupport::BinPath("kelvoran-cli") +
                                           " --machine " + w.root() +
                                           " --yes edit 0 format pcat create 0 --size 40 reflect --wait </dev/null 2>&1",
                                       &w.output))
      << w.output;
  EXPECT_TRUE(Has(w.output, "is no absolute path")) << w.output;
  w.ExpectOutsideUnchanged();
}

// ---------------------------------------------------------------------------------------
// Drives and media decide where the next administrator's edit writes.

TEST(SecondUser, HardwareAndMediaCommandsNeedAnAdministrator) {
  // A device the commands would point the machine at; never touched (no loop device is bound).
  const char* kDevice = "/dev/loop0";
  struct Case {
    std::string args;
    const char* refused;  // empty: allowed to anyone
  };
  const std::vector<Case> cases = {
      {std::string("attach 2 ") + kDevice + " --force", "attach devices"},
      {"add-drive --device /dev/vda --force", "add drives"},
      {"add-drive", "add drives"},
      {"insert 2 --image TARGET --sector-size 512", "insert media"},
      {"insert 2 --new 128MB", "insert media"},
      {"set 0 offline", "change the state of drives and media"},
      {"set 0 unformatted", "change the state of drives and media"},
      {"fault 0 bad 0 8", "inject faults"},
      {"remove-drive 2", "remove drives"},
      {"boot", "boot it"},
      {"detach 0", "detach devices"},
      {"discover --attach", "attach devices"},
      {"show", ""},
      {"check", ""},
  };
  struct As {
    const char* who;
    bool real;  // the other user in person, else root acting as them through act_as
  };
  for (const As as : {As{"act_as", false}, As{"a real second user", true}}) {
    SCOPED_TRACE(as.who);
    const OtherUser& other = OtherUser::Get();
    if (as.real && !other.usable()) {
      std::cout << "[  SKIPPED ] as a real second user: " << other.why() << "\n";
      continue;
    }
    World w;
    if (!as.real) w.SetConfig("act_as = mallory");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      std::string args = c.args;
      if (size_t at = args.find("TARGET"); at != std::string::npos) args.replace(at, 6, w.Target());
      const auto before = w.Files();
      const std::string command = "timeout 20 " + testsupport::BinPath("kelvoran-machine") + " --machine " + w.root() +
                                  " " + args + " </dev/null 2>&1";
      const int rc = as.real ? other.Run(command, &w.output) : RunCommand(command, &w.output);
      if (!*c.refused) {
        EXPECT_EQ(0, rc) << w.output;
        continue;
      }
      EXPECT_EQ(1, rc) << w.output;
      EXPECT_TRUE(Has(w.output, std::string("only an administrator of the machine may ") + c.refused)) << w.output;
      EXPECT_EQ(before, w.Files());
      w.ExpectOutsideUnchanged();
    }
  }
}

// ---------------------------------------------------------------------------------------
// One medium in two machines follows one set of sharing rules.

TEST(SecondUser, OneImageInTwoMachinesIsEditedByOneOfThemAtATime) {
  REQUIRE_TOOLS("sfdisk", "mlabel");
  testsupport::TempDir dir("kelvoran-shared");
  const std::string image = dir / "shared.img", go = dir / "go";
  ASSERT_EQ(0, RunCommand("truncate -s 64M " + image));
  // Each machine's format utility says when it starts and then waits for the word: the first
  // reflect stops there, still holding its other volume, so that the second meets it for certain.
  struct Side {
    std::string name, steps, label;
    std::set<std::pair<uint32_t, uint32_t>> table;
    int rc = -1;
    std::atomic<bool> done{false};
    std::string output;
  };
  Side sides[2];
  // Each remakes partition 1 in its own size; partition 2 stays, locked by the first reflect
  // while it formats partition 1.
  sides[0].name = "a", sides[0].steps = "delete 0 create 0 --size 10 --label alpha", sides[0].label = "ALPHA";
  sides[0].table = {{32, 20448}, {40960, 40960}};
  sides[1].name = "b", sides[1].steps = "delete 0 create 0 --size 15 --label beta", sides[1].label = "BETA";
  sides[1].table = {{32, 30688}, {40960, 40960}};
  auto machine = [&](const Side& s) { return dir / s.name; };
  auto tool = [&](const Side& s, const std::string& args) {
    std::string out;
    EXPECT_EQ(0, RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machine(s) + " " + args + " 2>&1", &out))
        << args << ": " << out;
  };
  auto cli = [&](const Side& s, const std::string& args, std::string* out) {
    return RunCommand("timeout 120 " + testsupport::BinPath("kelvoran-cli") + " --machine " + machine(s) + " --yes " + args +
                          " </dev/null 2>&1",
                      out);
  };
  for (Side& s : sides) {
    const std::string script = dir / ("format-" + s.name);
    std::ofstream(script) << "#!/bin/sh\ntouch " << dir.path() << "/started-" << s.name << "\nwhile [ ! -e " << go
                          << " ]; do sleep 0.01; done\nexec " << testsupport::BinPath("kelvoran-format") << " \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    tool(s, "init");
    tool(s, "insert 2 --image " + image);
    tool(s, "letters 2 LM");
    tool(s, "boot");
    tool(s, "config program.format.com " + script);
  }
  std::ofstream(go).flush();
  std::string out;
  ASSERT_EQ(0, cli(sides[0], "edit 2 format pcat create 0 --size 20 --label one create 1 --size 20 --label two reflect --wait",
                   &out))
      << out;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(go);
    std::vector<std::thread> runs;
    for (Side& s : sides) {
      fs::remove(dir / ("started-" + s.name));
      s.done = false;
      runs.emplace_back([&s, &cli] {
        s.rc = cli(s, "edit 2 " + s.steps + " reflect --wait", &s.output);
        s.done = true;
      });
    }
    // Until one of them has given up, or (the fault) both are formatting at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto started = [&](const Side& s) { return fs::exists(dir / ("started-" + s.name)); };
    while (!sides[0].done && !sides[1].done && !(started(sides[0]) && started(sides[1])) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(started(sides[0]) && started(sides[1])) << "both reflects reached their format utility";
    std::ofstream(go).flush();
    for (std::thread& t : runs) t.join();
    const int winners = (sides[0].rc == 0) + (sides[1].rc == 0);
    ASSERT_EQ(1, winners) << sides[0].output << "\n----\n" << sides[1].output;
    const Side& winner = sides[0].rc == 0 ? sides[0] : sides[1];
    const Side& loser = sides[0].rc == 0 ? sides[1] : sides[0];
    EXPECT_EQ(1, loser.rc) << loser.output;
    EXPECT_TRUE(Has(loser.output, "(164)")) << loser.output;
    EXPECT_EQ(winner.table, testsupport::TablePartitions(image, 512));
    EXPECT_TRUE(Has(testsupport::MLabel(image + "@@" + std::to_string(32 * 512)), winner.label));
  }
}

// On a blank image there are no volumes to lock: the claim of the medium itself keeps the
// second writer out. Each side makes an NTFS volume of its own size; the first reflect waits
// in its format utility, so that the second meets it for certain. Whoever says it succeeded,
// the medium holds its table and its volume.
TEST(SecondUser, OneBlankImageInTwoMachinesIsWrittenByOneOfThemAtATime) {
  REQUIRE_TOOLS("sfdisk", "ntfsinfo");
  testsupport::TempDir dir("kelvoran-shared");
  const std::string image = dir / "shared.img", go = dir / "go";
  struct Side {
    std::string name, size, label;
    std::set<std::pair<uint32_t, uint32_t>> table;
    int rc = -1;
    std::atomic<bool> done{false};
    std::string output;
  };
  Side sides[2];
  sides[0].name = "a", sides[0].size = "10", sides[0].label = "ALPHA", sides[0].table = {{32, 20448}};
  sides[1].name = "b", sides[1].size = "15", sides[1].label = "BETA", sides[1].table = {{32, 30688}};
  auto machine = [&](const Side& s) { return dir / s.name; };
  auto tool = [&](const Side& s, const std::string& args) {
    std::string out;
    EXPECT_EQ(0, RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machine(s) + " " + args + " 2>&1", &out))
        << args << ": " << out;
  };
  for (Side& s : sides) {
    const std::string script = dir / ("format-" + s.name);
    std::ofstream(script) << "#!/bin/sh\ntouch " << dir.path() << "/started-" << s.name << "\nwhile [ ! -e " << go
                          << " ]; do sleep 0.01; done\nexec " << testsupport::BinPath("kelvoran-format") << " \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    tool(s, "init");
    tool(s, "config program.format.com " + script);
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(go);
    fs::remove(image);
    ASSERT_EQ(0, RunCommand("truncate -s 64M " + image));
    for (Side& s : sides) {
      // The image is taken out and put in again: a new medium for each round.
      std::string out;
      RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machine(s) + " eject 2 --force 2>&1", &out);
      tool(s, "insert 2 --image " + image);
    }
    std::vector<std::thread> runs;
    for (Side& s : sides) {
      fs::remove(dir / ("started-" + s.name));
      s.done = false;
      runs.emplace_back([&s, &machine] {
        s.rc = RunCommand("timeout 120 " + testsupport::BinPath("kelvoran-cli") + " --machine " + machine(s) +
                              " --yes edit 2 format pcat create 0 --size " + s.size + " --fs NTFS --label " + s.label +
                              " reflect --wait </dev/null 2>&1",
                          &s.output);
        s.done = true;
      });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto started = [&](const Side& s) { return fs::exists(dir / ("started-" + s.name)); };
    while (!sides[0].done && !sides[1].done && !(started(sides[0]) && started(sides[1])) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(started(sides[0]) && started(sides[1])) << "both reflects reached their format utility";
    std::ofstream(go).flush();
    for (std::thread& t : runs) t.join();
    const int winners = (sides[0].rc == 0) + (sides[1].rc == 0);
    ASSERT_EQ(1, winners) << sides[0].output << "\n----\n" << sides[1].output;
    const Side& winner = sides[0].rc == 0 ? sides[0] : sides[1];
    const Side& loser = sides[0].rc == 0 ? sides[1] : sides[0];
    EXPECT_EQ(1, loser.rc) << loser.output;
    EXPECT_TRUE(Has(loser.output, "(164)")) << loser.output;
    EXPECT_EQ(winner.table, testsupport::TablePartitions(image, 512)) << winner.output;
    const std::string part = dir / "part";
    const auto [first, sectors] = *winner.table.begin();
    ASSERT_EQ(0, RunCommand("dd if=" + image + " of=" + part + " bs=512 skip=" + std::to_string(first) + " count=" +
                            std::to_string(sectors) + " status=none"));
    std::string info;
    EXPECT_EQ(0, RunCommand("ntfsinfo -m " + part + " 2>&1", &info)) << info;
    EXPECT_TRUE(Has(info, winner.label)) << info;
  }
}

// What another application on the first machine holds, the second machine's programs meet:
// for an image inserted in both and for a device attached to both.
TEST(SecondUser, AHoldInOneMachineIsMetInTheOther) {
  testsupport::TempDir dir("kelvoran-shared");
  const std::string image = dir / "shared.img";
  ASSERT_EQ(0, RunCommand("truncate -s 64M " + image));
  std::unique_ptr<testsupport::LoopDevice> loop;
  if (testsupport::LoopDevice::Unavailable().empty()) loop = std::make_unique<testsupport::LoopDevice>(image, 512);
  struct Medium {
    const char* what;
    std::string give;  // the machine tool's words that put it into drive 2
  };
  std::vector<Medium> media = {{"an image in both", "insert 2 --image " + image}};
  if (loop && !loop->path().empty()) media.push_back({"a device attached to both", "attach 2 " + loop->path() + " --force"});
  else std::cout << "[  SKIPPED ] a device attached to both: " << testsupport::LoopDevice::Unavailable() << "\n";
  const std::string tool = testsupport::BinPath("kelvoran-machine") + " --machine ";
  for (const Medium& m : media) {
    SCOPED_TRACE(m.what);
    for (const char* name : {"a", "b"}) {
      fs::remove_all(dir / name);
      ASSERT_EQ(0, RunCommand(tool + (dir / name) + " init >/dev/null && " + tool + (dir / name) + " " + m.give + " >/dev/null"));
    }
    for (auto [first, second] : {std::pair{"", " --shared"}, {" --shared", ""}}) {
      SCOPED_TRACE(std::string("hold 2") + first + ", then hold 2" + second);
      const std::string said = dir / "holding";
      std::string pid;
      ASSERT_EQ(0, RunCommand(tool + (dir / "a") + " hold 2" + first + " >" + said + " 2>&1 & echo $!", &pid));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      std::string text;
      while (!Has(text, "holding") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        machine::ReadTextFile(said, 4096, &text);
      }
      ASSERT_TRUE(Has(text, "holding")) << text;
      std::string out;
      EXPECT_EQ(1, RunCommand("timeout 20 " + tool + (dir / "b") + " hold 2" + second + " 2>&1", &out)) << out;
      EXPECT_TRUE(Has(out, "sharing violation")) << out;
      // Gone before the next hold: killed, and no longer holding anything (a zombie holds nothing).
      const pid_t holder = std::stoi(pid);
      ::kill(holder, SIGKILL);
      auto gone = [&] {
        std::string stat;
        if (::kill(holder, 0) != 0 || !machine::ReadTextFile("/proc/" + std::to_string(holder) + "/stat", 4096, &stat))
          return true;
        const size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
      };
      while (!gone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Files a user names, in folders another user may change: root's backup, restore and insert
// neither follow a link planted there nor are redirected by a folder swapped mid-command.

// Another user exchanging two of their names over and over (renameat2 RENAME_EXCHANGE)
// until destroyed: a folder and a link to a folder of root's trade places.
class Swapper {
 public:
  Swapper(const OtherUser& other, const std::string& a, const std::string& b) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::setgid(other.gid()) != 0 || ::setuid(other.uid()) != 0) ::_exit(1);
    for (;;) ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(SecondUser, FilesInAnotherUsersFolderAreNeitherFollowedNorSwapped) {
  NEED_OTHER_USER();
  World w;
  const std::string base = fs::path(w.root()).parent_path().string();
  const std::string theirs = base + "/theirs", shared = base + "/shared", secret = base + "/secret";
  fs::create_directory(theirs);
  other.Own(theirs);
  fs::create_directory(shared);  // as /tmp is: everyone makes files, no one replaces another's
  ::chmod(shared.c_str(), 01777);
  std::ofstream(secret) << std::string(4096, 'R');  // whole sectors, which a restore would take
  ::chmod(secret.c_str(), 0600);
  const std::string secretSum = Checksum(secret);
  const std::string medium = w.root() + "/media/disk1.img";
  const std::string mediumStamp = w.Files().at("/media/disk1.img");
  // A map of nothing read yet, as a stopped backup leaves it: it vouches for the image beside it.
  const std::string freshMap = "0x0 ?\\n0x0 0xD9EEA00 ?\\n";
  auto expectNothingChanged = [&] {
    w.ExpectOutsideUnchanged();
    EXPECT_EQ(secretSum, Checksum(secret));
    EXPECT_EQ(mediumStamp, w.Files().at("/media/disk1.img"));
  };
  struct Case {
    const char* what;
    std::string plant;    // as the other user
    std::string command;  // as root
    const char* says;
  };
  const Case cases[] = {
      {"backup onto their link to a file of root's, with a fresh map beside it",
       "ln -s " + w.Target() + " " + theirs + "/mo0.img && printf '" + freshMap + "' > " + theirs + "/mo0.img.map",
       "backup 0 " + theirs + "/mo0.img", "may be changed by another user (it belongs to kelvoran-other)"},
      {"restore from their link to a file only root may read",
       "ln -s " + secret + " " + theirs + "/r.img", "--yes restore " + theirs + "/r.img 0 --sector-size 512",
       "may be changed by another user"},
      {"backup onto a link planted in a shared folder",
       "ln -s " + w.Target() + " " + shared + "/mo0.img && printf '" + freshMap + "' > " + shared + "/mo0.img.map",
       "backup 0 " + shared + "/mo0.img", "belongs to kelvoran-other and lies in a folder everyone may write"},
      {"restore from a link planted in a shared folder", "ln -s " + secret + " " + shared + "/r.img",
       "--yes restore " + shared + "/r.img 0 --sector-size 512", "is a symbolic link"},
      {"insert their image", "truncate -s 1M " + theirs + "/x.img",
       "insert 2 --image " + theirs + "/x.img", "may be changed by another user"},
      {"insert their link to root's file", "ln -s " + w.Target() + " " + theirs + "/t.img",
       "insert 2 --image " + theirs + "/t.img", "may be changed by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    ASSERT_EQ(0, other.Run(c.plant + " 2>&1", &out)) << out;
    const bool machineTool = std::string(c.command).rfind("insert", 0) == 0;
    EXPECT_EQ(1, machineTool ? w.Tool(c.command) : w.Cli(c.command)) << w.output;
    EXPECT_TRUE(Has(w.output, c.says)) << w.output;
    expectNothingChanged();
  }

  // Their folder and their link to a folder of root's trade places while root works in it.
  fs::create_directory(theirs + "/d");
  other.Own(theirs + "/d");
  ASSERT_EQ(0, other.Run("ln -s " + w.Outside() + " " + theirs + "/l && printf '" + freshMap + "' > " + theirs +
                         "/d/mo0.img.map && truncate -s 1M " + theirs + "/d/x.img"));
  {
    Swapper swap(other, theirs + "/d", theirs + "/l");
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(1, w.Cli("backup 0 " + theirs + "/d/mo0.img")) << w.output;
      EXPECT_EQ(1, w.Cli("verify 0 --map " + theirs + "/d/v.map")) << w.output;
      EXPECT_EQ(1, w.Cli("--yes restore " + theirs + "/d/x.img 0 --sector-size 512")) << w.output;
      EXPECT_EQ(1, w.Tool("insert 2 --image " + theirs + "/d/x.img")) << w.output;
      EXPECT_TRUE(Has(w.output, "may be changed by another user")) << w.output;
    }
  }
  expectNothingChanged();

  // An image root inserted from its own folder, which later passed to the other user, who
  // swaps the folder on the way with a link to a folder of root's holding a file of the same
  // name: each open of the medium meets their folder again, and no edit reaches root's file.
  const std::string given = base + "/given", roots = base + "/roots";
  fs::create_directories(given + "/sub");
  fs::create_directory(roots);
  ASSERT_EQ(0, testsupport::RunCommand("truncate -s 128M " + given + "/sub/img && truncate -s 128M " + roots + "/img"));
  const std::string rootsSum = Checksum(roots + "/img");
  ASSERT_EQ(0, w.Tool("insert 2 --image " + given + "/sub/img --sector-size 512")) << w.output;
  ASSERT_EQ(0, w.Cli("--yes edit 2 format sfpd reflect --wait")) << w.output;  // root's own: fine
  other.Own(given, true);
  ASSERT_EQ(0, other.Run("ln -s " + roots + " " + given + "/l"));
  {
    Swapper swap(other, given + "/sub", given + "/l");
    bool named = false;
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      EXPECT_NE(0, w.Cli("--yes edit 2 format sfpd reflect --wait")) << w.output;
      named = named || Has(w.output, "may be changed by another user");
    }
    EXPECT_TRUE(named) << w.output;
  }
  EXPECT_EQ(rootsSum, Checksum(roots + "/img"));
  expectNothingChanged();
}

// ---------------------------------------------------------------------------------------
// A user who may read a machine of root's but not write it. (act_as has no part here: root
// acting as someone may still write every file.)

TEST(SecondUser, PermissionIsNotDamage) {
  NEED_OTHER_USER();
  World w;
  ASSERT_EQ(0, w.Cli("list")) << w.output;  // run/ holds its lock files
  // An administrator by the machine's list, so that only the files' rights stop them.
  ASSERT_EQ(0, w.Tool("config admins root,kelvoran-other")) << w.output;
  // Another application of root's holds drive 0: a user who may only read the machine still
  // sees the hold, and sees no prevented removal where there is none.
  const std::string said = w.Outside() + "/../holding";
  std::string pid;
  ASSERT_EQ(0, RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + w.root() + " hold 0 --shared >" +
                              said + " 2>&1 & echo $!",
                          &pid));
  struct Killer {
    pid_t pid;
    ~Killer() {
      ::kill(pid, SIGKILL);
      while (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } killer{static_cast<pid_t>(std::stoi(pid))};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string held;
  while (!Has(held, "holding") && !Has(held, "cannot") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    machine::ReadTextFile(said, 4096, &held);
  }
  ASSERT_TRUE(Has(held, "holding")) << held;
  struct Case {
    const char* args;
    const char* says;  // empty: it works
    std::function<void(const std::string&)> shows = nullptr;
  };
  const Case cases[] = {
      {"show", ""},
      {"show --json", "",
       [](const std::string& out) {
         const auto shown = nlohmann::json::parse(out, nullptr, false);
         ASSERT_TRUE(shown.is_object()) << out;
         for (const auto& d : shown["drives"]) {
           EXPECT_EQ(d["removalPrevented"], false) << d;
           EXPECT_EQ(d["inUse"].size(), d["number"] == 0 ? 1u : 0u) << d;
         }
       }},
      {"check", ""},
      {"eject 0", "permission denied"},
      {"insert 2 --new 128MB", "run/state.lock: permission denied"},
      {"set 0 offline", "run/state.lock: permission denied"},
      {"fault 0 bad 0 8", "run/state.lock: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto before = w.Files();
    std::string out;
    const int rc = other.Run("timeout 20 " + testsupport::BinPath("kelvoran-machine") + " --machine " + w.root() + " " +
                                 c.args + " </dev/null 2>&1",
                             &out);
    EXPECT_FALSE(Has(out, "damaged")) << out;
    EXPECT_EQ(before, w.Files());
    w.ExpectOutsideUnchanged();
    if (!*c.says) {
      EXPECT_EQ(0, rc) << out;
      if (c.shows) c.shows(out);
      if (std::string(c.args) == "check") {
        EXPECT_TRUE(Has(out, "is sound")) << out;
      }
      continue;
    }
    EXPECT_EQ(1, rc) << out;
    EXPECT_TRUE(Has(out, c.says)) << out;
  }
}

// ---------------------------------------------------------------------------------------
// Check names each state it used to call sound, with its repair; those that would let an
// edit write elsewhere refuse the machine until mended, and the repair named works.

TEST(SecondUser, CheckNamesWhatIsNotSound) {
  auto rewrite = [](const std::string& path, const std::string& key, const std::string& value) {
    std::string text;
    ASSERT_TRUE(machine::ReadTextFile(path, machine::kMediumFileLimit, &text));
    const size_t at = text.find("\n" + key + " = ");
    ASSERT_NE(at, std::string::npos) << key;
    text.replace(at + 1, text.find('\n', at + 1) - at - 1, key + " = " + value);
    ASSERT_TRUE(machine::WriteTextFileAtomic(path, text));
  };
  struct Case {
    const char* what;
    std::function<void(World&)> damage;
    const char* names;
    bool refuses;        // the machine (for a drive's files: that drive) is refused until mended
    const char* repair;  // the machine tool's words of the repair check names, "" for none here
    int drive = 0;       // the drive whose files are damaged
  };
  const Case cases[] = {
      {"a medium's sector size of 3", [&](World& w) { rewrite(w.root() + "/media/disk1.conf", "sector_size", "3"); },
       "media/disk1.conf: sector_size is 3, not an MO sector size", true, "eject 0 --force"},
      {"4294967295 sectors over a 10 MB image",
       [&](World& w) {
         ASSERT_EQ(0, RunCommand("truncate -s 10M " + w.Outside() + "/../small.img"));
         ASSERT_EQ(0, w.Tool("insert 2 --image " + w.Outside() + "/../small.img --name small")) << w.output;
         rewrite(w.root() + "/media/small.conf", "sectors", "4294967295");
       },
       "media/small.conf: sectors = 4294967295 of 512 bytes is more than the image holds (10485760 bytes)", true,
       "eject 2 --force", 2},
      {"an image named outside the media folder",
       [&](World& w) { rewrite(w.root() + "/media/disk1.conf", "image", "../../target"); },
       "image = ../../target lies outside the media folder", true, "eject 0 --force"},
      {"an image that is a link to a file outside",
       [](World& w) {
         fs::remove(w.root() + "/media/disk1.img");
         fs::create_symlink(w.Target(), w.root() + "/media/disk1.img");
       },
       "media/disk1.img: a symbolic link to ", true, "eject 0 --force"},
      {"an image reached through a linked folder",
       [&](World& w) {
         ASSERT_EQ(0, RunCommand("truncate -s 10M " + w.Outside() + "/../real.img"));
         ASSERT_EQ(0, w.Tool("insert 2 --image " + w.Outside() + "/../real.img --name real")) << w.output;
         fs::create_directory_symlink(fs::path(w.Outside()).parent_path(), w.Outside() + "/../linked");
         rewrite(w.root() + "/media/real.conf", "image", fs::path(w.Outside()).parent_path().string() + "/linked/real.img");
       },
       "reached through a symbolic link", true, "eject 2 --force", 2},
      {"run/ a file", [](World& w) {
         fs::remove_all(w.root() + "/run");
         std::ofstream(w.root() + "/run") << "x";
       },
       "run: not a folder", true, ""},
      {"a key given twice in drives.conf",
       [](World& w) {
         std::string text;
         ASSERT_TRUE(machine::ReadTextFile(w.root() + "/drives.conf", machine::kSettingsFileLimit, &text));
         ASSERT_TRUE(machine::WriteTextFileAtomic(w.root() + "/drives.conf", text + "drive.0.medium = disk2\n"));
       },
       "drive.0.medium again (first on line ", true, ""},
      {"two drives holding one medium", [&](World& w) { rewrite(w.root() + "/drives.conf", "drive.1.medium", "disk1"); },
       "MO 0 and MO 1 both hold medium disk1", true, "eject 1 --force", 1},
      {"a medium of 0 sectors", [&](World& w) { rewrite(w.root() + "/media/disk1.conf", "sectors", "0"); },
       "media/disk1.conf: sectors = 0", true, "eject 0 --force"},
      {"registry.txt cut at a line boundary",
       [](World& w) {
         std::string text;
         ASSERT_TRUE(machine::ReadTextFile(w.root() + "/registry.txt", machine::kRegistryFileLimit, &text));
         text.resize(text.rfind('\n', text.size() - 2) + 1);
         text.resize(text.rfind('\n', text.size() - 2) + 1);
         ASSERT_TRUE(machine::WriteTextFileAtomic(w.root() + "/registry.txt", text));
       },
       "registry.txt: it ends without its end line", true, ""},
      {"a NUL in machine.conf",
       [](World& w) {
         std::string text;
         ASSERT_TRUE(machine::ReadTextFile(w.root() + "/machine.conf", machine::kSettingsFileLimit, &text));
         ASSERT_TRUE(machine::WriteTextFileAtomic(w.root() + "/machine.conf", text + std::string("admins = ro\0ot\n", 15)));
       },
       "machine.conf: line ", true, ""},
      {"run/generation a folder",
       [](World& w) {
         ASSERT_EQ(0, w.Cli("list")) << w.output;
         fs::remove(w.root() + "/run/generation");
         fs::create_directory(w.root() + "/run/generation");
       },
       "run/generation: a folder, not a file", true, ""},
      {"an attached device that is gone",
       [&](World& w) {
         std::string text;
         ASSERT_TRUE(machine::ReadTextFile(w.root() + "/drives.conf", machine::kSettingsFileLimit, &text));
         ASSERT_TRUE(machine::WriteTextFileAtomic(w.root() + "/drives.conf", text + "drive.2.device = /dev/kelvoran-gone\n"));
       },
       "MO 2 is attached to /dev/kelvoran-gone, which does not exist", false, "detach 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    c.damage(w);
    EXPECT_EQ(1, w.Tool("check")) << w.output;
    EXPECT_TRUE(Has(w.output, c.names)) << w.output;
    EXPECT_TRUE(Has(w.output, "repair: ")) << w.output;
    const auto before = w.Files();
    const std::string drive = std::to_string(c.drive);
    EXPECT_EQ(c.refuses ? 1 : 0, w.Cli("--yes edit " + drive + " format pcat reflect --wait")) << w.output;
    if (c.refuses) {
      EXPECT_TRUE(Has(w.output, c.names)) << w.output;
      EXPECT_EQ(before, w.Files());
      // list, which shows every drive, is refused as well; a command on a drive whose files
      // are sound is not held up by another drive's (one on the machine's own files is).
      EXPECT_EQ(1, w.Cli("list")) << w.output;
      EXPECT_TRUE(Has(w.output, c.names)) << w.output;
      if (c.drive == 2) EXPECT_EQ(0, w.Cli("scan 1")) << w.output;
    }
    w.ExpectOutsideUnchanged();
    if (!*c.repair) continue;
    EXPECT_EQ(0, w.Tool(c.repair)) << w.output;
    EXPECT_EQ(0, w.Tool("check")) << w.output;
    EXPECT_TRUE(Has(w.output, "is sound")) << w.output;
  }
}

}  // namespace
