// kelvoran-machine and the machine's device files across processes: the default machine,
// argument errors, media, sharing and removal prevention against other processes, faults
// counted across processes, and the partitions the driver finds on media made by the disk tools.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using nlohmann::json;
using platform::Error;
namespace io = platform::ioctl;

constexpr uint32_t kRW = platform::kGenericRead | platform::kGenericWrite;
constexpr uint32_t kShareAll = platform::kShareRead | platform::kShareWrite;

// Another process, with its standard output on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  // The next line of output; empty after timeoutMs or at the end of the output.
  std::string ReadLine(int timeoutMs = 10000) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) != 1 || ::read(out_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  // Waits until the child prints a line that starts with prefix; false when it never does.
  bool WaitFor(const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      std::string line = ReadLine();
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
      if (line.empty()) return false;
    }
    return false;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class Machine {
 public:
  explicit Machine(const std::string& initArgs = "") {
    if (initArgs != "none") {
      EXPECT_EQ(0, Tool("init " + initArgs)) << output;
    }
  }
  // Runs kelvoran-machine on this machine; output gets standard output and error.
  int Tool(const std::string& args) {
    return testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() + " " + args +
                                       " 2>&1",
                                   &output);
  }
  json Show() {
    std::string out;
    EXPECT_EQ(0, testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + root() + " show --json", &out));
    return json::parse(out);
  }
  std::string Image(int drive) {
    json doc = Show();
    std::string name = doc["drives"][drive]["medium"].get<std::string>();
    for (const json& m : doc["media"])
      if (m["name"] == name) return m["image"].get<std::string>();
    return "";
  }
  Error Open(const std::string& name, std::unique_ptr<platform::IDeviceHandle>* h, uint32_t access = kRW,
             uint32_t share = kShareAll) {
    // A fresh table each time: another process may have changed it.
    dos_ = machine::MakeDosDevices(paths_);
    files_ = machine::MakeDeviceFiles(paths_, *dos_);
    return files_->Open("\\\\.\\" + name, access, share, h);
  }
  std::unique_ptr<platform::IDeviceHandle> MustOpen(const std::string& name, uint32_t access = kRW,
                                                    uint32_t share = kShareAll) {
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(Error::kSuccess, Open(name, &h, access, share)) << name;
    return h;
  }
  // machine-io on this machine: another process that opens name and runs ops on it.
  std::vector<std::string> Io(const std::string& name, const std::string& access, const std::string& share,
                              const std::vector<std::string>& ops) {
    std::vector<std::string> argv = {testsupport::BinPath("machine-io"), root(), name, access, share};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return argv;
  }
  // The text files of the machine (run/ holds only locks and counters), and the size and
  // allocation of its images.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
      std::string rel = e.path().string().substr(root().size());
      if (!e.is_regular_file() || rel.rfind("/run/", 0) == 0) continue;
      if (e.path().extension() == ".img") {
        struct stat st;
        ::stat(e.path().c_str(), &st);
        out[rel] = std::to_string(st.st_size) + "/" + std::to_string(st.st_blocks);
      } else {
        machine::ReadTextFile(e.path().string(), machine::kRegistryFileLimit, &out[rel]);
      }
    }
    return out;
  }
  const std::string& root() const { return paths_.root; }

  std::string output;

 private:
  testsupport::TempDir dir_;
  machine::MachinePaths paths_{dir_.path() + "/machine"};
  std::unique_ptr<platform::IDosDevices> dos_;
  std::unique_ptr<platform::IDeviceFiles> files_;
};

Error Ctl(platform::IDeviceHandle& h, uint32_t code, const void* in = nullptr, uint32_t inSize = 0,
          void* out = nullptr, uint32_t outSize = 0) {
  uint32_t returned = 0;
  return h.Control(code, in, inSize, out, outSize, &returned);
}

Error ReadAt(platform::IDeviceHandle& h, uint64_t offset, uint32_t bytes, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> buf(bytes);
  uint32_t done = 0;
  Error e = h.Read(offset, buf.data(), bytes, &done);
  if (out) *out = buf;
  return e;
}

Error WriteAt(platform::IDeviceHandle& h, uint64_t offset, std::vector<uint8_t> data) {
  uint32_t done = 0;
  return h.Write(offset, data.data(), static_cast<uint32_t>(data.size()), &done);
}

std::vector<uint8_t> ReadFile(const std::string& path, uint64_t offset, size_t bytes) {
  std::vector<uint8_t> v(bytes);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(static_cast<ssize_t>(bytes), ::pread(fd, v.data(), bytes, static_cast<off_t>(offset)));
  ::close(fd);
  return v;
}

// ---------------------------------------------------------------------------------------

TEST(MachineTool, TheDefaultMachine) {
  Machine m;
  json doc = m.Show();
  ASSERT_EQ(3u, doc["drives"].size());
  EXPECT_EQ("1", doc["settings"]["windows_nt"]);
  EXPECT_EQ("0", doc["settings"]["format_tracks_ms"]);
  EXPECT_FALSE(doc["settings"]["admins"].get<std::string>().empty());
  for (int n = 0; n < 3; ++n) EXPECT_FALSE(doc["drives"][n]["scsi"].is_null());
  EXPECT_TRUE(doc["drives"][2]["medium"].is_null());
  ASSERT_EQ(2u, doc["media"].size());
  EXPECT_TRUE(doc["driver"]["installed"]);
  std::map<std::string, std::string> dos;
  for (const json& d : doc["dosDevices"]) dos[d["name"]] = d["targets"][0];
  EXPECT_EQ("\\Device\\MoDisk0\\Partition0", dos["PhysicalMo0"]);
  EXPECT_EQ("\\Device\\MoDisk0\\Partition4", dos["H:"]);
  EXPECT_EQ("\\Device\\MoDisk1\\Partition3", dos["K:"]);
  EXPECT_EQ("\\Device\\MoDisk2\\Partition1", dos["L:"]);
  EXPECT_EQ(0u, dos.count("M:"));

  auto mo0 = m.MustOpen("PhysicalMo0");
  platform::MoCapacity cap{};
  ASSERT_EQ(Error::kSuccess, Ctl(*mo0, io::kMoCapacity, nullptr, 0, &cap, sizeof cap));
  EXPECT_EQ(446325u, cap.sectors);
  EXPECT_EQ(512u, cap.bytesPerSector);
  std::vector<uint8_t> sector;
  ASSERT_EQ(Error::kSuccess, ReadAt(*mo0, 0, 512, &sector));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), sector);  // blank
  auto mo1 = m.MustOpen("PhysicalMo1");
  platform::DiskGeometry g{};
  ASSERT_EQ(Error::kSuccess, Ctl(*mo1, io::kGetDriveGeometry, nullptr, 0, &g, sizeof g));
  EXPECT_EQ(2048u, g.bytesPerSector);
  EXPECT_EQ(310352 / 2048, g.cylinders);
  EXPECT_NE(Error::kSuccess, Ctl(*mo1, io::kMoCapacity, nullptr, 0, &cap, sizeof cap));
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kNotReady, m.Open("PhysicalMo2", &h));
  EXPECT_EQ(Error::kNotReady, m.Open("L:", &h));
  EXPECT_EQ(Error::kCrc, m.Open("E:", &h));  // named, but the blank medium has no partitions
  EXPECT_EQ(Error::kFileNotFound, m.Open("M:", &h));
  EXPECT_EQ(Error::kAccessDenied, m.Open("C:", &h));
  EXPECT_EQ(3, machine::DriveCount({m.root()}));
}

TEST(MachineTool, InitVariantsAndASecondInit) {
  Machine empty("--empty");
  json doc = empty.Show();
  EXPECT_EQ(0u, doc["drives"].size());
  EXPECT_TRUE(doc["driver"]["installed"]);

  Machine bare("--no-driver");
  doc = bare.Show();
  EXPECT_EQ(3u, doc["drives"].size());
  EXPECT_FALSE(doc["driver"]["installed"]);
  for (const json& d : doc["dosDevices"]) {
    std::string name = d["name"];
    EXPECT_TRUE(name == "C:" || name == "D:" || name.rfind("PhysicalMo", 0) == 0) << name;
  }
  auto before = bare.Snapshot();
  EXPECT_EQ(1, bare.Tool("init --empty"));
  EXPECT_EQ(before, bare.Snapshot());
}

TEST(MachineTool, BadArgumentsAndRefusalsChangeNothing) {
  Machine m;
  ASSERT_EQ(0, m.Tool("fault 0 fail-write 5"));
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"insert 2", 2},
      {"insert 2 --new 300MB", 2},
      {"insert 2 --new 230MB --sector-size 2048", 2},
      {"insert 2 --sectors 0", 2},
      {"insert 2 --sectors 12x", 2},
      {"insert 2 --sectors 100 --image /etc/hostname", 2},
      {"insert 2 --sectors", 2},
      {"insert 2 --sectors 100 --bogus", 2},
      {"set 0 sideways", 2},
      {"fault 0 bad 10", 2},
      {"fault 0 fail-write 0", 2},
      {"fault 0 melt", 2},
      {"letters 0 E1", 2},
      {"letters 0 EE", 2},
      {"letters 0 C", 2},    // the system disk's: boot would never give it to the drive
      {"letters 0 EFD", 2},  // the CD-ROM drive's
      {"letters 0 ''", 2},   // "-" stores none
      {"add-drive --scsi 1,0,2,0", 1},  // MO 0's address
      {"add-drive --scsi 1,2,3", 2},
      {"add-drive --scsi 1,2,3,256", 2},
      {"config colour blue", 2},
      {"eject x", 2},
      {"insert 0 --new 128MB", 1},   // a medium is in the drive
      {"insert 7 --new 128MB", 1},   // no such drive
      {"insert 2 --medium disk1", 1},  // in MO 0 already
      {"insert 2 --medium nosuch", 1},
      {"insert 2 --image /nonexistent/file", 1},
      {"eject 2", 1},
      {"set 2 write-protect", 1},
      {"fault 0 bad 446320 10", 1},  // not on the medium
      {"fault 2 clear", 1},
      {"remove-drive 0", 1},         // only the last one
      {"hold E:", 1},                // blank medium: no partition 1
      {"hold 2", 1},                 // no medium
  };
  // MO 0's image under its own name, a link and another name: one file cannot be in two drives.
  const std::string image = m.root() + "/media/disk1.img", link = m.root() + "/../link.img",
                    other = m.root() + "/../other.img";
  ASSERT_EQ(0, ::symlink(image.c_str(), link.c_str()));
  ASSERT_EQ(0, ::link(image.c_str(), other.c_str()));
  const std::string inserts[] = {"insert 2 --image " + image, "insert 2 --image " + link,
                                 "insert 2 --image " + other + " --read-only"};
  auto before = m.Snapshot();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const std::string& args : inserts) all.push_back({args.c_str(), 1});
  for (const Case& c : all) {
    EXPECT_EQ(c.status, m.Tool(c.args)) << c.args << ": " << m.output;
    // One line that says why; a bad command line may follow it with the usage.
    const std::string rest = m.output.substr(m.output.find('\n') + 1);
    EXPECT_TRUE(rest.empty() || (c.status == 2 && rest.rfind("usage: kelvoran-machine", 0) == 0))
        << c.args << ": " << m.output;
    EXPECT_EQ(before, m.Snapshot()) << c.args;
  }
  EXPECT_NE(m.output.find("is in MO 0 already (as medium disk1)"), std::string::npos) << m.output;
  // Ejected from MO 0, the image may go into another drive, by a name that is no link.
  ASSERT_EQ(0, m.Tool("eject 0")) << m.output;
  EXPECT_EQ(1, m.Tool(inserts[1])) << m.output;
  EXPECT_NE(m.output.find("symbolic link"), std::string::npos) << m.output;
  EXPECT_EQ(0, m.Tool(inserts[2])) << m.output;
  EXPECT_EQ(1, m.Tool("insert 0 --medium disk1")) << "its file is in MO 2 now";
  EXPECT_EQ(1, Machine("none").Tool("show"));  // no machine there
}

// The settings say who administers the machine and what runs as its format utility, so only
// an administrator changes them; who the user is comes from the system, not the environment.
TEST(MachineTool, OnlyAnAdministratorChangesTheSettings) {
  Machine m;
  ASSERT_EQ(0, m.Tool("config admins alice")) << m.output;  // the creator may
  const auto before = m.Snapshot();
  for (const char* args : {"config admins root", "config program.format.com /bin/true", "config act_as alice",
                           "config windows_nt 0"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(1, m.Tool(args)) << m.output;
    EXPECT_NE(m.output.find("only an administrator of the machine may change its settings"), std::string::npos)
        << m.output;
    EXPECT_EQ(1, testsupport::RunCommand("KELVORAN_USER=alice USER=alice LOGNAME=alice " +
                                             testsupport::BinPath("kelvoran-machine") + " --machine " + m.root() +
                                             " " + args + " 2>&1",
                                         &m.output))
        << "the environment names no one";
    EXPECT_EQ(before, m.Snapshot());
  }
  // A test acts as alice through the machine's own setting, written here as root.
  std::string conf;
  ASSERT_TRUE(machine::ReadTextFile(m.root() + "/machine.conf", machine::kSettingsFileLimit, &conf));
  ASSERT_TRUE(machine::WriteTextFileAtomic(m.root() + "/machine.conf", conf + "act_as = alice\n"));
  EXPECT_EQ(0, m.Tool("config format_tracks_ms 5")) << m.output;
  EXPECT_EQ(0, m.Tool("config act_as bob")) << m.output;
  EXPECT_EQ(1, m.Tool("config act_as alice")) << "bob is no administrator";
}

// Each damage a clumsy hand or a crash of something else could do to a machine's files: every
// tool names the file and the damage, fails, and changes nothing; none reports it as a
// volume in use (164) or a user who is no administrator (163), and none hangs on a device.
TEST(MachineTool, ADamagedMachineIsNamedByEveryToolAndLeftAsItIs) {
  namespace fs = std::filesystem;
  auto rewrite = [](const std::string& path, const std::function<std::string(const std::string&)>& change) {
    std::string text;
    machine::ReadTextFile(path, machine::kRegistryFileLimit, &text);
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << change(text);
  };
  auto empty = [](const std::string&) { return std::string(); };
  auto halve = [](const std::string& t) { return t.substr(0, t.size() / 2); };
  auto garble = [](const std::string& t) { return "\x01\x7f\xfe garbage\n" + t.substr(7); };
  auto folder = [](const std::string& path) { fs::remove(path), fs::create_directory(path); };
  auto zero = [](const std::string& path) { fs::remove(path), fs::create_symlink("/dev/zero", path); };
  struct Case {
    const char* file;
    const char* names;  // what the message must say
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"drives.conf", "drives.conf: ", [&](const std::string& p) { rewrite(p, empty); }},
      {"drives.conf", "cut short", [&](const std::string& p) { rewrite(p, halve); }},
      {"drives.conf", "drives.conf: line 1", [&](const std::string& p) { rewrite(p, garble); }},
      {"drives.conf", "drives.conf: missing", [](const std::string& p) { fs::remove(p); }},
      {"drives.conf", "drives.conf: a folder", folder},
      {"drives.conf", "drives.conf: not a regular file", zero},
      {"media/disk1.conf", "media/disk1.conf: ", [&](const std::string& p) { rewrite(p, empty); }},
      {"media/disk1.conf", "cut short", [&](const std::string& p) { rewrite(p, halve); }},
      {"media/disk1.conf", "media/disk1.conf: line 1", [&](const std::string& p) { rewrite(p, garble); }},
      {"media/disk1.conf", "media/disk1.conf: missing", [](const std::string& p) { fs::remove(p); }},
      {"media/disk1.conf", "media/disk1.conf: a folder", folder},
      {"media/disk1.img", "media/disk1.img: missing", [](const std::string& p) { fs::remove(p); }},
      {"registry.txt", "registry.txt: line 1", [&](const std::string& p) { rewrite(p, garble); }},
      {"registry.txt", "registry.txt: not a regular file", zero},
      {"dosdevices.txt", "dosdevices.txt: not a regular file", zero},
      {"machine.conf", "machine.conf: not a regular file", zero},
  };
  const std::string cli = "timeout 20 " + testsupport::BinPath("kelvoran-cli") + " --machine ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.names);
    Machine m;
    c.damage(m.root() + "/" + c.file);
    const auto before = m.Snapshot();
    for (const std::string& command :
         {cli + m.root() + " list", cli + m.root() + " --yes assign 0 EFGH", cli + m.root() + " --yes edit 0 format pcat reflect --wait",
          "timeout 20 " + testsupport::BinPath("kelvoran-machine") + " --machine " + m.root() + " show",
          "timeout 20 " + testsupport::BinPath("kelvoran-machine") + " --machine " + m.root() + " check",
          "timeout 20 " + testsupport::BinPath("kelvoran-machine") + " --machine " + m.root() + " insert 2 --new 128MB"}) {
      SCOPED_TRACE(command);
      std::string out;
      const int rc = testsupport::RunCommand(command + " </dev/null 2>&1", &out);
      EXPECT_EQ(rc, 1) << out;  // 124 would be a hang cut off by timeout
      EXPECT_NE(out.find(c.names), std::string::npos) << out;
      EXPECT_EQ(out.find("(164)"), std::string::npos) << out;
      EXPECT_EQ(out.find("(163)"), std::string::npos) << out;
      EXPECT_EQ(before, m.Snapshot());
    }
  }
}

// An image that cannot be written any more (immutable, as chattr +i leaves it) is named as
// such, even to root, whom the permission bits do not stop.
TEST(MachineTool, AnImageThatCannotBeWrittenIsNamed) {
  Machine m;
  const std::string image = m.root() + "/media/disk1.img";
  std::string out;
  if (testsupport::RunCommand("chattr +i " + image + " 2>&1", &out) != 0)
    GTEST_SKIP() << "this file system keeps no immutable flag: " << out;
  EXPECT_EQ(1, testsupport::RunCommand(testsupport::BinPath("kelvoran-cli") + " --machine " + m.root() +
                                           " --yes edit 0 format pcat reflect --wait </dev/null 2>&1",
                                       &out));
  const int check = m.Tool("check");
  testsupport::RunCommand("chattr -i " + image);
  EXPECT_NE(out.find("media/disk1.img: cannot be written"), std::string::npos) << out;
  EXPECT_EQ(out.find("(164)"), std::string::npos) << out;
  EXPECT_EQ(1, check);
  EXPECT_NE(m.output.find("chattr -i"), std::string::npos) << m.output;
  EXPECT_EQ(0, m.Tool("check")) << m.output;
  EXPECT_NE(m.output.find("is sound"), std::string::npos) << m.output;
}

TEST(MachineTool, MediaComeAndGo) {
  Machine m;
  struct Case {
    const char* args;
    uint32_t sectors, sectorSize;
    bool formatted, writeProtected;
  } cases[] = {
      {"--new 128MB", 248826, 512, true, false},
      {"--new 540mb --unformatted", 1041500, 512, false, false},
      {"--new 640MB --write-protected", 310352, 2048, true, true},
      {"--new 1.3GB", 605846, 2048, true, false},
      {"--new 2.3gb", 1121512, 2048, true, false},
      {"--sectors 1234 --sector-size 4096 --geometry 17,4", 1234, 4096, true, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, m.Tool(std::string("insert 2 ") + c.args)) << m.output;
    json doc = m.Show();
    std::string name = doc["drives"][2]["medium"];
    json medium;
    for (const json& x : doc["media"])
      if (x["name"] == name) medium = x;
    EXPECT_EQ(c.sectors, medium["sectors"]) << c.args;
    EXPECT_EQ(c.sectorSize, medium["sectorSize"]) << c.args;
    EXPECT_EQ(c.formatted, medium["physicallyFormatted"]) << c.args;
    EXPECT_EQ(c.writeProtected, medium["writeProtected"]) << c.args;
    struct stat st;
    ASSERT_EQ(0, ::stat(medium["image"].get<std::string>().c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(c.sectors) * c.sectorSize, st.st_size);
    EXPECT_EQ(0, st.st_blocks);  // sparse
    ASSERT_EQ(0, m.Tool("eject 2")) << m.output;
  }
  auto geometry = m.MustOpen("PhysicalMo0");
  // Ejected media stay and go in again; a medium is in one drive at a time.
  EXPECT_EQ(2 + std::size(cases), m.Show()["media"].size());
  ASSERT_EQ(0, m.Tool("eject 0"));
  ASSERT_EQ(0, m.Tool("insert 2 --medium disk1")) << m.output;
  EXPECT_EQ(1, m.Tool("insert 0 --medium disk1"));
  EXPECT_EQ(0, m.Tool("add-drive --scsi 0,0,6,0 --offline"));
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kGenFailure, m.Open("PhysicalMo3", &h));
  EXPECT_EQ(0, m.Tool("remove-drive 3"));
  EXPECT_EQ(Error::kFileNotFound, m.Open("PhysicalMo3", &h));
  for (int n = 3; n < 40; ++n) ASSERT_EQ(0, m.Tool("add-drive")) << n;
  EXPECT_EQ(1, m.Tool("add-drive"));  // forty at most
  EXPECT_EQ(40u, m.Show()["drives"].size());
}

TEST(MachineTool, AUsersImageInsertedReadOnlyIsNeverModified) {
  Machine m;
  testsupport::TempDir dir;
  std::string image = dir / "user.img";
  {
    std::ofstream f(image, std::ios::binary);
    for (int i = 0; i < 512 * 2048 + 100; ++i) f.put(static_cast<char>(i * 13));
  }
  std::string original;
  machine::ReadTextFile(image, size_t{1} << 30, &original);
  ASSERT_EQ(0, m.Tool("insert 2 --image " + image + " --sector-size 2048 --read-only")) << m.output;
  auto h = m.MustOpen("PhysicalMo2");
  platform::MoCapacity cap{};
  ASSERT_EQ(Error::kSuccess, Ctl(*h, io::kMoCapacity, nullptr, 0, &cap, sizeof cap));
  EXPECT_EQ(512u, cap.sectors);
  EXPECT_EQ(Error::kWriteProtect, Ctl(*h, io::kIsWritable));
  EXPECT_EQ(Error::kWriteProtect, WriteAt(*h, 0, std::vector<uint8_t>(2048, 1)));
  platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  EXPECT_EQ(Error::kWriteProtect, Ctl(*h, io::kFormatTracks, &fp, sizeof fp));
  EXPECT_EQ(1, m.Tool("set 2 writable"));
  std::vector<uint8_t> first;
  ASSERT_EQ(Error::kSuccess, ReadAt(*h, 0, 2048, &first));
  EXPECT_EQ(std::vector<uint8_t>(original.begin(), original.begin() + 2048), first);
  std::string after;
  machine::ReadTextFile(image, size_t{1} << 30, &after);
  EXPECT_EQ(original, after);

  // Without --read-only the image is the medium: writes land in it.
  ASSERT_EQ(0, m.Tool("eject 2"));
  ASSERT_EQ(0, m.Tool("insert 2 --image " + image));
  auto rw = m.MustOpen("PhysicalMo2");
  ASSERT_EQ(Error::kSuccess, WriteAt(*rw, 512, std::vector<uint8_t>(512, 0xEE)));
  EXPECT_EQ(std::vector<uint8_t>(512, 0xEE), ReadFile(image, 512, 512));
}

TEST(MachineTool, AnExclusiveHolderInAnotherProcess) {
  Machine m;
  Child holder({testsupport::BinPath("kelvoran-machine"), "--machine", m.root(), "hold", "0"});
  ASSERT_TRUE(holder.WaitFor("holding"));
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kSharingViolation, m.Open("PhysicalMo0", &h, platform::kGenericRead));
  EXPECT_EQ(Error::kSharingViolation, m.Open("PhysicalMo0", &h));
  EXPECT_EQ(Error::kSuccess, m.Open("PhysicalMo1", &h));
  json doc = m.Show();
  EXPECT_EQ(0, doc["drives"][0]["inUse"][0]["partition"]);
  holder.Kill();  // a killed holder releases everything
  EXPECT_EQ(Error::kSuccess, m.Open("PhysicalMo0", &h, kRW, 0));
}

TEST(MachineTool, VolumeLocksAgainstOtherProcesses) {
  Machine m;
  ASSERT_EQ(0, testsupport::RunCommand("printf 'start=64, size=2000, type=6\\n' | sfdisk -q " + m.Image(0) + " >/dev/null 2>&1"))
      << "sfdisk";
  // A shared reader elsewhere: our lock is refused, our exclusive open too.
  {
    Child reader({testsupport::BinPath("kelvoran-machine"), "--machine", m.root(), "hold", "E:", "--shared"});
    ASSERT_TRUE(reader.WaitFor("holding"));
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(Error::kSharingViolation, m.Open("E:", &h, kRW, 0));
    auto mine = m.MustOpen("E:");
    EXPECT_EQ(Error::kAccessDenied, Ctl(*mine, io::kLockVolume));
    reader.Kill();
    EXPECT_EQ(Error::kSuccess, Ctl(*mine, io::kLockVolume));
  }
  // A locker elsewhere: every open fails until it dies.
  Child holder(m.Io("E:", "rw", "rw", {"lock", "hold"}));
  ASSERT_TRUE(holder.WaitFor("open 0"));
  ASSERT_EQ("lock 0", holder.ReadLine());
  ASSERT_TRUE(holder.WaitFor("holding"));
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kAccessDenied, m.Open("E:", &h, platform::kGenericRead));
  EXPECT_EQ(Error::kSuccess, m.Open("PhysicalMo0", &h));  // another domain
  holder.Kill();
  EXPECT_EQ(Error::kSuccess, m.Open("E:", &h, platform::kGenericRead));
}

TEST(MachineTool, EjectIsRefusedWhileAnotherProcessPreventsRemoval) {
  Machine m;
  Child preventer(m.Io("PhysicalMo0", "r", "rw", {"prevent", "hold"}));
  ASSERT_TRUE(preventer.WaitFor("prevent 0"));
  ASSERT_TRUE(preventer.WaitFor("holding"));
  EXPECT_TRUE(m.Show()["drives"][0]["removalPrevented"]);
  auto before = m.Snapshot();
  EXPECT_EQ(1, m.Tool("eject 0")) << m.output;
  EXPECT_EQ(before, m.Snapshot());
  auto mine = m.MustOpen("PhysicalMo0");
  EXPECT_EQ(Error::kAccessDenied, Ctl(*mine, io::kEjectMedia));
  preventer.Kill();
  EXPECT_FALSE(m.Show()["drives"][0]["removalPrevented"]);
  EXPECT_EQ(0, m.Tool("eject 0")) << m.output;

  ASSERT_EQ(0, m.Tool("insert 0 --medium disk1"));
  Child again(m.Io("PhysicalMo0", "r", "rw", {"prevent", "hold"}));
  ASSERT_TRUE(again.WaitFor("holding"));
  EXPECT_EQ(0, m.Tool("eject 0 --force")) << m.output;
}

TEST(MachineTool, OpenHandlesSeeWhatAnotherProcessChanges) {
  Machine m;
  auto h = m.MustOpen("PhysicalMo0");
  ASSERT_EQ(Error::kSuccess, ReadAt(*h, 0, 512));
  ASSERT_EQ(0, m.Tool("set 0 write-protect"));
  EXPECT_EQ(Error::kWriteProtect, WriteAt(*h, 0, std::vector<uint8_t>(512, 1)));
  ASSERT_EQ(0, m.Tool("set 0 writable"));
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, 0, std::vector<uint8_t>(512, 1)));
  ASSERT_EQ(0, m.Tool("set 0 offline"));
  EXPECT_EQ(Error::kGenFailure, ReadAt(*h, 0, 512));
  ASSERT_EQ(0, m.Tool("set 0 online"));
  ASSERT_EQ(0, m.Tool("eject 0"));
  EXPECT_EQ(Error::kNotReady, ReadAt(*h, 0, 512));
  EXPECT_EQ(Error::kNotReady, Ctl(*h, io::kCheckVerify));
  ASSERT_EQ(0, m.Tool("insert 0 --medium disk1"));
  // A medium put in again is a new insertion: the handle that knew the old one fails until
  // it is closed, as a drive's unit attention tells; a new handle reads it.
  EXPECT_EQ(Error::kMediaChanged, ReadAt(*h, 0, 512));
  EXPECT_EQ(Error::kMediaChanged, ReadAt(*h, 0, 512));
  h = m.MustOpen("PhysicalMo0");
  std::vector<uint8_t> back;
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 0, 512, &back));
  EXPECT_EQ(std::vector<uint8_t>(512, 1), back);
  ASSERT_EQ(0, m.Tool("set 0 unformatted"));
  platform::MoCapacity cap{};
  EXPECT_NE(Error::kSuccess, Ctl(*h, io::kMoCapacity, nullptr, 0, &cap, sizeof cap));
}

TEST(MachineTool, FaultsCountAcrossProcesses) {
  Machine m;
  auto h = m.MustOpen("PhysicalMo0");
  // Bad sectors, healed by a write from another process.
  ASSERT_EQ(0, m.Tool("fault 0 bad 100 4"));
  EXPECT_EQ(Error::kCrc, ReadAt(*h, 102 * 512, 512));
  EXPECT_EQ(Error::kCrc, Ctl(*h, io::kCheckVerify));
  {
    Child w(m.Io("PhysicalMo0", "rw", "rw", {"write:51200:2048:7"}));
    ASSERT_TRUE(w.WaitFor("open 0"));
    EXPECT_EQ("write 0", w.ReadLine());
  }
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 100 * 512, 2048));
  // The third write from now fails, whoever makes it, and writes nothing.
  ASSERT_EQ(0, m.Tool("fault 0 fail-write 3"));
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, 0, std::vector<uint8_t>(512, 1)));
  {
    Child w(m.Io("PhysicalMo0", "rw", "rw", {"write:512:512:2", "write:1024:512:3", "write:1536:512:4"}));
    ASSERT_TRUE(w.WaitFor("open 0"));
    EXPECT_EQ("write 0", w.ReadLine());
    EXPECT_EQ("write 29", w.ReadLine());
    EXPECT_EQ("write 0", w.ReadLine());
  }
  std::string image = m.Image(0);
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadFile(image, 1024, 512));
  EXPECT_EQ(std::vector<uint8_t>(512, 4), ReadFile(image, 1536, 512));
  // The medium leaves after three more operations, two of them elsewhere.
  ASSERT_EQ(0, m.Tool("fault 0 vanish-after 3"));
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 0, 512));
  {
    Child r(m.Io("PhysicalMo0", "r", "rw", {"read:0:512", "check"}));
    ASSERT_TRUE(r.WaitFor("open 0"));
    EXPECT_EQ("read 0", r.ReadLine());
    EXPECT_EQ("check 0", r.ReadLine());
  }
  EXPECT_EQ(Error::kNotReady, ReadAt(*h, 0, 512));
  json doc = m.Show();
  EXPECT_TRUE(doc["drives"][0]["medium"].is_null());
  // fault clear takes every fault off.
  ASSERT_EQ(0, m.Tool("insert 0 --medium disk1"));
  ASSERT_EQ(0, m.Tool("fault 0 bad 5 1"));
  ASSERT_EQ(0, m.Tool("fault 0 fail-write 1"));
  ASSERT_EQ(0, m.Tool("fault 0 clear"));
  EXPECT_EQ(Error::kMediaChanged, WriteAt(*h, 5 * 512, std::vector<uint8_t>(512, 1)));
  h = m.MustOpen("PhysicalMo0");
  EXPECT_EQ(Error::kSuccess, WriteAt(*h, 5 * 512, std::vector<uint8_t>(512, 1)));
  EXPECT_EQ(Error::kSuccess, ReadAt(*h, 5 * 512, 512));
}

// Partitions by (first sector, sector count), in the driver's order: primaries, then logicals.
using Regions = std::vector<std::pair<uint64_t, uint64_t>>;

// Writes a marker through each letter's volume handle and finds it in the image at the
// partition's start; the last sector of each volume is there and the next one is not.
void ExpectVolumes(Machine& m, const std::string& letters, const Regions& regions, uint32_t bps) {
  std::string image = m.Image(letters[0] >= 'I' ? 1 : 0);
  ASSERT_EQ(letters.size(), regions.size());
  for (size_t k = 0; k < regions.size(); ++k) {
    std::string name = std::string(1, letters[k]) + ":";
    auto v = m.MustOpen(name);
    ASSERT_TRUE(v) << name;
    std::vector<uint8_t> marker(bps, static_cast<uint8_t>(0xA0 + k));
    uint64_t last = (regions[k].second - 1) * bps;
    EXPECT_EQ(Error::kSuccess, WriteAt(*v, last, marker)) << name;
    EXPECT_EQ(marker, ReadFile(image, (regions[k].first + regions[k].second - 1) * bps, bps)) << name;
    EXPECT_EQ(Error::kSectorNotFound, ReadAt(*v, last + bps, bps)) << name;
  }
}

TEST(MachineTool, PartitionsOfAnSfdiskMediumWithAnExtendedChain) {
  if (!testsupport::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  Machine m;
  std::string image = m.Image(0);
  ASSERT_EQ(0, testsupport::RunCommand("printf 'label: dos\\nstart=2048, size=40000, type=6\\n"
                                       "start=50000, size=300000, type=5\\nstart=52048, size=60000, type=7\\n"
                                       "start=120000, size=20000, type=6\\nstart=150000, size=10000, type=b\\n' | "
                                       "sfdisk -q " + image + " >/dev/null 2>&1"));
  std::string dump;
  testsupport::RunCommand("sfdisk -d " + image, &dump);
  std::map<int, std::pair<uint64_t, uint64_t>> byNumber;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long start, size;
    int number;
    char type[8];
    auto at = line.find(image);
    if (at == std::string::npos || line.find("start=") == std::string::npos) continue;
    if (std::sscanf(line.c_str() + at + image.size(), "%d : start= %llu, size= %llu, type=%7[0-9a-f]", &number, &start,
                    &size, type) == 4 &&
        std::string(type) != "5")
      byNumber[number] = {start, size};
  }
  Regions regions;
  for (const auto& [n, r] : byNumber) regions.push_back(r);
  ASSERT_EQ(4u, regions.size()) << dump;
  ExpectVolumes(m, "EFGH", regions, 512);
}

TEST(MachineTool, ASuperFloppyIsOnePartitionOverTheWholeMedium) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  Machine m;
  ASSERT_EQ(0, testsupport::RunCommand("mkfs.fat -I -F 16 " + m.Image(0) + " >/dev/null 2>&1"));
  ExpectVolumes(m, "E", {{0, 446325}}, 512);
  std::unique_ptr<platform::IDeviceHandle> h;
  EXPECT_EQ(Error::kCrc, m.Open("F:", &h));
}

TEST(MachineTool, PartitionsOnA2048ByteMediumMadeByFdisk) {
  if (!testsupport::HaveTool("fdisk")) GTEST_SKIP() << "fdisk missing";
  Machine m;
  ASSERT_EQ(0, m.Tool("set 1 formatted"));
  std::string image = m.Image(1);
  ASSERT_EQ(0, testsupport::RunCommand("printf 'o\\nn\\np\\n1\\n\\n+3999\\nn\\ne\\n2\\n\\n+99999\\nn\\nl\\n\\n+4999\\n"
                                       "n\\nl\\n\\n+2999\\nw\\n' | fdisk -b 2048 " + image + " >/dev/null 2>&1"));
  std::string listing;
  testsupport::RunCommand("fdisk -b 2048 -l " + image, &listing);
  Regions regions;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(image, 0) != 0) continue;
    std::istringstream words(line.substr(image.size()));
    std::string number, start, end, sectors, size, id;
    words >> number >> start >> end >> sectors >> size >> id;
    if (id != "5") regions.push_back({std::stoull(start), std::stoull(sectors)});
  }
  ASSERT_EQ(3u, regions.size()) << listing;
  ExpectVolumes(m, "IJK", regions, 2048);
}

TEST(MachineTool, LettersAreStoredAndGivenAtBoot) {
  Machine m;
  ASSERT_EQ(0, m.Tool("letters 2 mn")) << m.output;
  json doc = m.Show();
  EXPECT_EQ("MN", doc["driver"]["letters"][2]["driveLetter"]);
  EXPECT_EQ(2, doc["driver"]["letters"][2]["numberOfLetter"]);
  std::map<std::string, std::string> dos;
  for (const json& d : doc["dosDevices"]) dos[d["name"]] = d["targets"][0];
  EXPECT_EQ(1u, dos.count("L:"));  // until the next boot
  EXPECT_EQ(0u, dos.count("M:"));
  ASSERT_EQ(0, m.Tool("boot")) << m.output;
  dos.clear();
  doc = m.Show();
  for (const json& d : doc["dosDevices"]) dos[d["name"]] = d["targets"][0];
  EXPECT_EQ(0u, dos.count("L:"));
  EXPECT_EQ("\\Device\\MoDisk2\\Partition1", dos["M:"]);
  EXPECT_EQ("\\Device\\MoDisk2\\Partition2", dos["N:"]);

  ASSERT_EQ(0, m.Tool("config format_tracks_ms 250"));
  ASSERT_EQ(0, m.Tool("config admins nobody"));
  EXPECT_EQ(1, m.Tool("letters 2 L")) << m.output;  // no longer an administrator
  EXPECT_EQ("250", m.Show()["settings"]["format_tracks_ms"]);
}

}  // namespace

namespace {

// Small mistakes the tool must not let pass, each with its exit status and nothing changed.
TEST(MachineTool, SmallRefusalsAreOfOneKindAndChangeNothing) {
  Machine m;
  std::string unbound;
  const bool haveLoop = testsupport::RunCommand("losetup -f 2>/dev/null", &unbound) == 0 && !unbound.empty();
  if (haveLoop) unbound = unbound.substr(0, unbound.find('\n'));
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  std::vector<Case> cases = {
      {"insert 2 --sectors 100 --sector-size 1", 2, "MO media have 512, 1024, 2048 or 4096"},
      {"insert 2 --sectors 100 --sector-size 3", 2, "MO media have 512, 1024, 2048 or 4096"},
      {"insert 2 --sectors 100 --sector-size 513", 2, "MO media have 512, 1024, 2048 or 4096"},
      {"insert 2 --sectors 100 --sector-size 131072", 2, "MO media have 512, 1024, 2048 or 4096"},
      {"detach 4", 1, "no drive 4 (the machine has 3)"},
      {"detach 9999", 1, "no drive 9999 (the machine has 3)"},
      {"hold Z:", 1, "cannot open \\\\.\\Z: (file not found)"},
  };
  if (!haveLoop) std::cout << "[  SKIPPED ] an unbound loop device: losetup -f found none\n";
  if (haveLoop) {
    // Tests beside this one bind loop devices too: a device bound between losetup -f and the
    // attach is tried again with the next free one.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto unchanged = m.Snapshot();
      const int status = m.Tool("attach 2 " + unbound + " --force");
      if (m.output.find("a loop device with no file bound to it") != std::string::npos) {
        EXPECT_EQ(1, status) << m.output;
        EXPECT_EQ(unchanged, m.Snapshot());
        break;
      }
      const std::string name = unbound.substr(unbound.rfind('/') + 1);
      ASSERT_EQ(0, ::access(("/sys/block/" + name + "/loop/backing_file").c_str(), F_OK))
          << "an unbound " << unbound << " was not refused as one: " << m.output;
      m.Tool("detach 2");  // another test's device, attached meanwhile
      ASSERT_EQ(testsupport::RunCommand("losetup -f 2>/dev/null", &unbound), 0);
      unbound = unbound.substr(0, unbound.find('\n'));
    }
  }
  const auto before = m.Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(c.status, m.Tool(c.args)) << m.output;
    EXPECT_NE(m.output.find(c.says), std::string::npos) << m.output;
    EXPECT_EQ(m.output.find("Z::"), std::string::npos) << m.output;
    EXPECT_EQ(before, m.Snapshot());
  }
  EXPECT_EQ(0, m.Tool("insert 2 --sectors 100 --sector-size 1024")) << m.output;
}

// What a writer killed between its write and its rename leaves is named by check and gone
// after the next write of the same file.
TEST(MachineTool, ATemporaryFileOfAKilledWriterIsNamedAndThenRemoved) {
  Machine m;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // a process that has ended
  const std::string leftover = m.root() + "/drives.conf.tmp." + std::to_string(child) + ".4242";
  std::ofstream(leftover) << "half a drives.conf";
  const std::filesystem::file_time_type old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  std::filesystem::last_write_time(leftover, old);
  EXPECT_EQ(1, m.Tool("check")) << m.output;
  EXPECT_NE(m.output.find("drives.conf.tmp." + std::to_string(child) + ".4242: a temporary file left by a writer"),
            std::string::npos)
      << m.output;
  EXPECT_EQ(0, m.Tool("show")) << "a leftover refuses nothing: " << m.output;
  EXPECT_EQ(0, m.Tool("set 0 offline")) << m.output;  // writes drives.conf
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(0, m.Tool("check")) << m.output;
}

}  // namespace
