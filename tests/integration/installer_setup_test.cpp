// The installation story on a machine without the MO driver: the installer starts the
// machine's setup program, which installs the driver's keys and the files, after which the
// program's administrator check (the write probe of the driver settings) passes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "device/drive_letter_settings.h"
#include "platform/machine/factories.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::RunCommand;

namespace {

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Pelordrv";

const char kScript[] =
    "; KELVORAN installation script\r\n"
    "[Setup]\r\n"
    "Product = KELVORAN\r\n"
    "[Driver]\r\n"
    "Service = Pelordrv\r\n"
    "Type = 1\r\n"
    "Start = 0x1\r\n"
    "ErrorControl = 1\r\n"
    "Group = \"SCSI Class\"\r\n"
    "ImagePath = System32\\drivers\\Pelordrv.sys\r\n"
    "[Files]\r\n"
    "readme.txt\r\n"
    "kelvoran-tool = bin\\tool.sh\r\n";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InstallerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.root = tmp_ / "machine";
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-machine") + " --machine " + Quote(paths_.root) + " init --no-driver 2>&1",
                         &out),
              0)
        << out;
    disk_ = tmp_ / "DISK1";
    // The installation folder: the launcher with the machine's setup program beside it
    // (copies: the launcher finds its folder through its own executable's path).
    fs::create_directories(disk_);
    fs::copy_file(BinPath("kelvoran-installer"), disk_ + "/kelvoran-installer");
    fs::copy_file(BinPath("kelvoran-setup"), disk_ + "/kelvoran-setup");
    WriteFile(disk_ + "/setup.inf", kScript);
    WriteFile(disk_ + "/readme.txt", "read me\n");
    WriteFile(disk_ + "/bin/tool.sh", "#!/bin/sh\necho tool\n");
    fs::permissions(disk_ + "/bin/tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    system32_ = paths_.SystemDrive() + "/WINNT/system32";
  }

  std::unique_ptr<platform::IRegistry> Registry() { return machine::MakeRegistry(paths_); }

  bool KeyExists(const std::string& path) {
    std::unique_ptr<platform::IRegKey> key;
    return platform::Ok(Registry()->OpenMachineKey(path, platform::kKeyRead, &key));
  }

  int ProbeWriteAccess() {
    auto registry = Registry();
    CDriveLetterSettings settings(*registry);
    return settings.ProbeWriteAccess();
  }

  void SetConfig(const std::string& key, const std::string& value) {
    std::string text;
    ASSERT_TRUE(machine::ReadTextFile(paths_.Config(), machine::kSettingsFileLimit, &text));
    auto conf = machine::KeyValues::Parse(text);
    conf.Set(key, value);
    ASSERT_TRUE(machine::WriteTextFileAtomic(paths_.Config(), conf.Serialize()));
  }

  // Runs kelvoran-setup directly, as the machine would for setup.exe.
  int Setup(const std::string& args, std::string* out, const std::string& env = "") {
    return RunCommand(env + " " + Quote(disk_ + "/kelvoran-setup") + " --machine " + Quote(paths_.root) + " " + args +
                          " 2>&1",
                      out);
  }

  // Everything in the system folder and the registry, to prove that a failure changed nothing.
  std::string Snapshot() {
    // The registry as its service sees it: no file and an empty file are the same registry.
    machine::RegistryStore store(paths_, machine::RegistryRights::kMachineList);
    machine::RegKeyNode root;
    EXPECT_TRUE(platform::Ok(store.Load(&root)));
    std::string s = machine::SerializeRegistryText(root);
    for (const auto& e : fs::recursive_directory_iterator(paths_.SystemDrive()))
      s += "\n" + e.path().string() + (e.is_regular_file() ? "=" + ReadFile(e.path().string()) : "/");
    return s;
  }

  testsupport::TempDir tmp_{"kelvoran-installer"};
  machine::MachinePaths paths_;
  std::string disk_;
  std::string system32_;
};

}  // namespace

TEST_F(InstallerSetupTest, InstallerRunsSetupWhichInstallsTheDriverAndTheFiles) {
  ASSERT_FALSE(KeyExists(kServiceKey));
  EXPECT_EQ(ProbeWriteAccess(), 0) << "without the driver the program refuses to start (163)";
  std::string cli;
  EXPECT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + Quote(paths_.root) + " list 2>&1", &cli), 1) << cli;
  EXPECT_NE(cli.find("163"), std::string::npos) << cli;

  // Setup inherits the output, so reading it to the end waits for setup as well.
  std::string out;
  int rc = RunCommand(Quote(disk_ + "/kelvoran-installer") + " --machine " + Quote(paths_.root) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("kelvoran-setup: installed KELVORAN from Z:\\"), std::string::npos) << out;
  EXPECT_NE(out.find("DISK1\\setup.inf"), std::string::npos) << out;
  EXPECT_NE(out.find("created key SYSTEM\\CurrentControlSet\\Services\\Pelordrv\\Parameters"), std::string::npos)
      << out;

  EXPECT_TRUE(KeyExists(std::string(kServiceKey) + "\\Parameters"));
  std::unique_ptr<platform::IRegKey> service;
  ASSERT_TRUE(platform::Ok(Registry()->OpenMachineKey(kServiceKey, platform::kKeyRead, &service)));
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(platform::Ok(service->QueryValue("Start", 16, &type, &data)));
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0}));
  ASSERT_TRUE(platform::Ok(service->QueryValue("Group", 64, &type, &data)));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("SCSI Class", 11));

  EXPECT_EQ(ReadFile(system32_ + "/readme.txt"), "read me\n");
  EXPECT_EQ(ReadFile(system32_ + "/kelvoran-tool"), "#!/bin/sh\necho tool\n");
  EXPECT_NE(fs::status(system32_ + "/kelvoran-tool").permissions() & fs::perms::owner_exec, fs::perms::none);

  EXPECT_EQ(ProbeWriteAccess(), 1) << "the administrator check of the program's start-up passes now";
  // The program's whole start-up now runs through (210 at most: no letters are stored yet).
  EXPECT_EQ(RunCommand(BinPath("kelvoran-cli") + " --machine " + Quote(paths_.root) + " list 2>&1", &cli), 0) << cli;
  EXPECT_EQ(cli.find("163"), std::string::npos) << cli;

  // Running it again updates what is there.
  rc = Setup("/i " + Quote(disk_ + "/setup.inf"), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("updated key SYSTEM\\CurrentControlSet\\Services\\Pelordrv"), std::string::npos) << out;
  EXPECT_NE(out.find("replaced readme.txt"), std::string::npos) << out;
}

TEST_F(InstallerSetupTest, InstallerFailuresShowTheirBoxOnStandardError) {
  struct Case {
    const char* name;
    const char* key;
    std::string value;
    const char* message;
  };
  const Case cases[] = {
      {"not Windows NT", "windows_nt", "0",
       "SETUP: The specified program must be started in WindowsNT.\nThis application will now terminate.\n"},
      {"no setup program", "program.setup.exe", tmp_ / "no-setup", "SETUP: Error: program or batch file not found\n"},
      {"setup's folder missing", "program.setup.exe", tmp_ / "gone/setup", "SETUP: Error: bad path\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths_.root);
    fs::remove_all(disk_);
    SetUp();
    SetConfig(c.key, c.value);
    std::string out;
    EXPECT_EQ(RunCommand(Quote(disk_ + "/kelvoran-installer") + " --machine " + Quote(paths_.root) + " 2>&1", &out), 1);
    EXPECT_EQ(out, c.message);
    EXPECT_FALSE(KeyExists(kServiceKey));
  }
}

// The installer waits for setup and ends as it does: a refused setup is no success.
TEST_F(InstallerSetupTest, TheInstallerEndsWithTheStatusOfSetup) {
  SetConfig("act_as", "someone-else");
  std::string out;
  EXPECT_EQ(RunCommand(Quote(disk_ + "/kelvoran-installer") + " --machine " + Quote(paths_.root) + " 2>&1", &out), 1)
      << out;
  EXPECT_NE(out.find("only an administrator of the machine may install"), std::string::npos) << out;
  EXPECT_FALSE(KeyExists(kServiceKey));
}

TEST_F(InstallerSetupTest, SetupRefusesWhatItCannotCarryOutAndChangesNothing) {
  WriteFile(system32_ + "/readme.txt", "old readme\n");
  // The second file cannot go in: its place is taken by a folder.
  WriteFile(system32_ + "/kelvoran-tool/keep", "x");
  WriteFile(tmp_ / "bad.inf", "[Driver]\nService = Pelordrv\nStart\n[Files]\nreadme.txt\n");
  WriteFile(tmp_ / "escape.inf", "[Files]\nevil = ../../etc/passwd\n");
  WriteFile(tmp_ / "unknown.inf", "[Driver]\nService = Pelordrv\n[Registry]\nx = 1\n");
  WriteFile(tmp_ / "files.inf", "[Files]\nreadme.txt = DISK1/readme.txt\n");
  WriteFile(tmp_ / "huge.inf", "[Driver]\nService = Pelordrv\nType = 99999999999999\n");
  // Links below the script's folder that lead out of it: a file and a folder.
  WriteFile(tmp_ / "links/links.inf", "[Files]\nhostname = link\n");
  WriteFile(tmp_ / "links/dir.inf", "[Files]\nhostname = etc/hostname\n");
  WriteFile(tmp_ / "links/hard.inf", "[Files]\nhostname = hard\n");
  WriteFile(tmp_ / "outside", "not for the system folder\n");
  fs::create_symlink("/etc/hostname", tmp_ / "links/link");
  fs::create_directory_symlink("/etc", tmp_ / "links/etc");
  fs::create_hard_link(tmp_ / "outside", tmp_ / "links/hard");
  ::mkfifo((disk_ + "/fifo.inf").c_str(), 0644);
  const std::string before = Snapshot();

  struct Case {
    const char* name;
    std::string args;
    const char* actAs;
    const char* expected;
  };
  const Case cases[] = {
      {"no script", "/i " + Quote(tmp_ / "none.inf"), "", "none.inf: missing"},
      {"a pipe for a script", "/i " + Quote(disk_ + "/fifo.inf"), "", "fifo.inf: not a regular file"},
      {"a device for a script", "/i /dev/zero", "", "/dev/zero: not a regular file"},
      {"a number too large for a DWORD", "/i " + Quote(tmp_ / "huge.inf"), "",
       "line 3: 99999999999999 does not fit in a REG_DWORD"},
      {"a linked source", "/i " + Quote(tmp_ / "links/links.inf"), "", "link is a link"},
      {"a source through a linked folder", "/i " + Quote(tmp_ / "links/dir.inf"), "", "etc is a link"},
      {"a hard-linked source", "/i " + Quote(tmp_ / "links/hard.inf"), "", "hard has other names"},
      {"unmapped DOS drive", "/i 'Q:\\setup.inf'", "", "cannot read the setup script Q:\\setup.inf"},
      {"bad line", "/i " + Quote(tmp_ / "bad.inf"), "", "line 3: an entry of [Driver] needs a value"},
      {"source outside the folder", "/i " + Quote(tmp_ / "escape.inf"), "", "must be a path below the script's folder"},
      {"unknown section", "/i " + Quote(tmp_ / "unknown.inf"), "", "line 3: unknown section [Registry]"},
      {"not an administrator", "/i " + Quote(disk_ + "/setup.inf"), "someone-else",
       "only an administrator of the machine may install"},
      {"files only, not an administrator", "/i " + Quote(tmp_ / "files.inf"), "someone-else",
       "only an administrator of the machine may install"},
      {"a file cannot be put in place", "/i " + Quote(disk_ + "/setup.inf"), "", "cannot put "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.actAs) SetConfig("act_as", c.actAs);
    std::string out;
    EXPECT_EQ(Setup(c.args, &out), 1) << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    SetConfig("act_as", "");
    EXPECT_EQ(Snapshot(), before) << "the machine was changed";
  }
  EXPECT_FALSE(KeyExists("SYSTEM"));

  std::string out;
  EXPECT_EQ(Setup("", &out), 2);
  EXPECT_NE(out.find("usage: kelvoran-setup"), std::string::npos);
}
