// Drives attached to Linux block devices, end to end on loop devices with 512- and 2048-byte
// sectors: attach and its refusals, the same scan as the same image file, edits reflected
// and checked by sfdisk/fdisk, fsck.fat and ntfsinfo on the device, and the device left byte
// for byte as it was when the system or another program holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_files.h"
#include "platform/machine/block_device.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_paths.h"
#include "support/loop_device.h"
#include "support/scsi_drive_model.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"

using namespace testsupport;
using nlohmann::json;

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

class Rig {
 public:
  Rig() {
    EXPECT_EQ(Machine("init"), 0);
    EXPECT_EQ(Machine("config program.format.com " + BinPath("kelvoran-format")), 0);
  }
  int Machine(const std::string& args, std::string* out = nullptr) {
    std::string ignored;
    return RunCommand(BinPath("kelvoran-machine") + " --machine " + root_ + " " + args + " 2>&1", out ? out : &ignored);
  }
  int Cli(const std::string& args, std::string* out) {
    return RunCommand(BinPath("kelvoran-cli") + " --machine " + root_ + " " + args + " </dev/null 2>&1", out);
  }
  json Show() {
    std::string out;
    EXPECT_EQ(Machine("show --json", &out), 0) << out;
    return json::parse(out);
  }
  std::string DrivesConf() {
    std::string out;
    RunCommand("cat " + root_ + "/drives.conf", &out);
    return out;
  }
  // A sparse image file of the given size.
  std::string Image(const std::string& name, uint64_t bytes) {
    const std::string path = dir_ / name;
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(bytes) + " " + Q(path)), 0);
    return path;
  }
  void Run(const std::string& command) {
    std::string out;
    ASSERT_EQ(RunCommand(command + " 2>&1", &out), 0) << command << "\n" << out;
  }
  const TempDir& dir() const { return dir_; }
  const std::string& root() const { return root_; }

 private:
  TempDir dir_{"kelvoran-attached"};
  std::string root_ = dir_ / "m";
};

std::string Sum(const std::string& path) {
  std::string out;
  RunCommand("md5sum " + path, &out);
  return out.substr(0, 32);
}

// A program started in the background that the test ends, also when it fails.
class Background {
 public:
  // ready: a file the program writes its first line into once it is ready.
  Background(const std::string& command, const std::string& ready) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >" + ready + " 2>&1").c_str(), nullptr);
      ::_exit(127);
    }
    // However long a busy machine takes to start it.
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      RunCommand("cat " + ready + " 2>/dev/null", &text);
      if (!text.empty()) {
        output_ = text;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  std::string output_;
};

TEST(AttachRefusals, WhatIsNoBlockDeviceIsRefusedAndTheMachineUnchanged) {
  Rig rig;
  const std::string before = rig.DrivesConf();
  const std::string file = rig.Image("plain.img", 1 << 20);
  struct Case {
    std::string args, shows;
  } cases[] = {
      {"add-drive --device /dev/kelvoran-no-such-device", "/dev/kelvoran-no-such-device: No such file or directory"},
      {"attach 2 /dev/kelvoran-no-such-device", "/dev/kelvoran-no-such-device: No such file or directory"},
      {"attach 2 " + file, file + ": not a block device"},
      {"add-drive --device " + rig.dir().path(), rig.dir().path() + ": not a block device"},
      {"add-drive --device /dev/null --force", "/dev/null: not a block device"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(rig.Machine(c.args, &out), 1) << c.args;
    EXPECT_EQ(out, "kelvoran-machine: " + c.shows + "\n") << c.args;
  }
  std::string out;
  EXPECT_EQ(rig.Machine("add-drive --device /dev/null --scsi 0,0,1,0", &out), 2) << out;
  EXPECT_EQ(rig.DrivesConf(), before);
}

// A file system the kernel mounted on a device, unmounted at destruction. Read-only, so
// that the file system itself writes nothing to the device meanwhile.
class Mounted {
 public:
  Mounted(const std::string& device, const std::string& point) : point_(point) {
    ok_ = RunCommand("mkdir -p " + point + " && mkfs.ext4 -q -F -E nodiscard " + device + " >/dev/null 2>&1 && mount -o ro " + device +
                     " " + point + " 2>/dev/null") == 0;
  }
  ~Mounted() {
    if (ok_) RunCommand("umount " + point_);
  }
  bool ok() const { return ok_; }

 private:
  std::string point_;
  bool ok_ = false;
};

TEST(AttachRefusals, TheRootDeviceAndAMountedDeviceNeedForce) {
  REQUIRE_LOOP_DEVICES();
  Rig rig;
  const std::string before = rig.DrivesConf();
  std::string out;
  struct stat root;
  ASSERT_EQ(::stat("/", &root), 0);
  const std::string sys = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  if (major(root.st_dev) != 0 && ::access(sys.c_str(), F_OK) == 0 && HaveTool("mknod")) {
    // A node of our own for the device that holds "/": the refusal must not depend on its name.
    const std::string node = rig.dir() / "rootdev";
    rig.Run("mknod " + node + " b " + std::to_string(major(root.st_dev)) + " " + std::to_string(minor(root.st_dev)));
    EXPECT_EQ(rig.Machine("add-drive --device " + node, &out), 1);
    EXPECT_EQ(out, "kelvoran-machine: " + node + ": holds the root file system (use --force to attach it anyway)\n");
  } else {
    std::cout << "the root file system is on no block device here: its refusal is not checked\n";
  }

  if (!HaveTool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is missing";
  LoopDevice loop(rig.Image("medium.img", 64 << 20), 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  Mounted mounted(loop.path(), rig.dir() / "mnt");
  if (!mounted.ok()) GTEST_SKIP() << "cannot mount ext4 on a loop device here";
  EXPECT_EQ(rig.Machine("attach 2 " + loop.path(), &out), 1);
  EXPECT_EQ(out, "kelvoran-machine: " + loop.path() + ": /dev/" + loop.name() + " is mounted on " + rig.dir() / "mnt" +
                     " (use --force to attach it anyway)\n");
  EXPECT_EQ(rig.DrivesConf(), before);

  // Forced, the drive is there, but the system's mount keeps every edit off the device.
  ASSERT_EQ(rig.Machine("attach 2 " + loop.path() + " --force", &out), 0) << out;
  const std::string sum = Sum(loop.path());
  EXPECT_NE(rig.Cli("--yes edit 2 format sfpd --volume-id x --quick reflect --wait", &out), 0) << out;
  EXPECT_TRUE(Has(out, "(164)")) << out;
  EXPECT_EQ(Sum(loop.path()), sum);
}

// A partition of a device, by the kernel's partition scan or by a node of our own for it, is
// never a drive: not even --force attaches it.
TEST(AttachRefusals, APartitionIsRefusedEvenWithForce) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("sfdisk", "mknod");
  Rig rig;
  const std::string image = rig.Image("medium.img", 64 << 20);
  rig.Run("echo 'start=2048, size=8192, type=6' | sfdisk -q " + image);
  LoopDevice loop(image, 512, true);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  const std::string sysPart = "/sys/block/" + loop.name() + "/" + loop.name() + "p1";
  // A kernel that reads no DOS tables still takes a partition it is told of (BLKPG).
  if (::access(sysPart.c_str(), F_OK) != 0 && HaveTool("addpart"))
    RunCommand("addpart " + loop.path() + " 1 2048 8192 2>&1");
  std::string dev;
  if (RunCommand("cat " + sysPart + "/dev", &dev) != 0 || dev.empty())
    GTEST_SKIP() << "this kernel made no partition of " << loop.path();
  dev = dev.substr(0, dev.find('\n'));
  const std::string node = rig.dir() / "part1";
  rig.Run("mknod " + node + " b " + dev.substr(0, dev.find(':')) + " " + dev.substr(dev.find(':') + 1));
  const std::string before = rig.DrivesConf();
  std::vector<std::string> paths = {node};
  if (::access((loop.path() + "p1").c_str(), F_OK) == 0) paths.push_back(loop.path() + "p1");
  for (const std::string& path : paths) {
    for (const std::string& args : {"add-drive --device " + path + " --force", "attach 2 " + path + " --force",
                                    "add-drive --device " + path}) {
      SCOPED_TRACE(args);
      std::string out;
      EXPECT_EQ(rig.Machine(args, &out), 1) << out;
      EXPECT_EQ(out, "kelvoran-machine: " + path + ": a partition (/dev/" + loop.name() +
                         "p1); attach the whole device\n");
      EXPECT_EQ(rig.DrivesConf(), before);
    }
  }
}

TEST(AttachedDrive, LoopDeviceNeedsForceAndShowTellsTheDevice) {
  REQUIRE_LOOP_DEVICES();
  Rig rig;
  LoopDevice loop(rig.Image("medium.img", 64 << 20), 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  const std::string before = rig.DrivesConf();

  // A loop device is not removable: only a forced attach takes it.
  std::string out;
  EXPECT_EQ(rig.Machine("add-drive --device " + loop.path(), &out), 1);
  EXPECT_EQ(out, "kelvoran-machine: " + loop.path() + ": not a removable device (use --force to attach it anyway)\n");
  EXPECT_EQ(rig.Machine("attach 2 " + loop.path(), &out), 1);
  EXPECT_EQ(rig.Machine("attach 0 " + loop.path() + " --force", &out), 1);  // MO 0 holds a medium
  EXPECT_EQ(out, "kelvoran-machine: MO 0 holds medium disk1 (eject it first)\n");
  EXPECT_EQ(rig.DrivesConf(), before);

  ASSERT_EQ(rig.Machine("attach 2 " + loop.path() + " --force", &out), 0) << out;
  EXPECT_EQ(rig.Machine("add-drive --device " + loop.path() + " --force", &out), 1);
  EXPECT_EQ(out, "kelvoran-machine: " + loop.path() + " is attached to MO 2 already\n");
  json drive = rig.Show()["drives"][2];
  EXPECT_EQ(drive["kind"], "attached");
  EXPECT_EQ(drive["device"], loop.path());
  EXPECT_TRUE(drive["medium"].is_null());
  EXPECT_TRUE(drive["scsi"].is_null());  // a loop device has no SCSI address
  EXPECT_EQ(rig.Show()["drives"][0]["kind"], "simulated");
  EXPECT_EQ(rig.Machine("insert 2 --new 128MB", &out), 1);
  EXPECT_EQ(out, "kelvoran-machine: MO 2 is attached to " + loop.path() + " (detach it first)\n");
  EXPECT_EQ(rig.Machine("show", &out), 0);
  EXPECT_TRUE(Has(out, "MO 2: scsi none, ready, attached to " + loop.path())) << out;

  // The program sees a drive whose medium is the device: 64 MB of 512-byte sectors, blank.
  ASSERT_EQ(rig.Cli("scan 2 --json", &out), 0) << out;
  json scan = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(scan["mediaInfo"]["bytesPerSector"], 512);
  EXPECT_EQ(scan["mediaInfo"]["totalSectors"], 131072);
  // A loop device cannot eject: the program's eject fails and says so.
  EXPECT_NE(rig.Cli("--yes eject 2", &out), 0) << out;

  ASSERT_EQ(rig.Machine("detach 2", &out), 0) << out;
  drive = rig.Show()["drives"][2];
  EXPECT_EQ(drive["kind"], "simulated");
  EXPECT_TRUE(drive["device"].is_null());
  EXPECT_EQ(rig.Machine("detach 2", &out), 1);
  ASSERT_EQ(rig.Machine("add-drive --device " + loop.path() + " --force", &out), 0) << out;
  EXPECT_EQ(rig.Show()["drives"][3]["device"], loop.path());
}

// The record of a scan through the attached drive and of a scan of the image file itself.
json MediaInfo(Rig& rig, const std::string& args) {
  std::string out;
  EXPECT_EQ(rig.Cli(args, &out), 0) << args << "\n" << out;
  json j = json::parse(out.substr(out.find('{')));
  json info = j["mediaInfo"];
  info.erase("driveLetters");  // the letters are the machine's, not the medium's
  return info;
}

class AttachedScan : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AttachedScan, SameRecordAsTheImageFile) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("sfdisk", "fdisk", "mkfs.fat", "mkntfs", "mkudffs");
  const uint32_t bps = GetParam();
  const uint32_t sectors = bps == 512 ? 446325 : 310352;
  Rig rig;
  struct Medium {
    std::string name;
    std::vector<std::string> commands;  // IMG stands for the image
  };
  const std::string bs = std::to_string(bps);
  std::vector<Medium> media = {
      {"super-floppy", {"mkfs.fat -I -F 16 -S " + bs + " -n SUPERFPD IMG"}},
      {"nsr", {"mkudffs --udfrev=1.50 -b " + bs + " --label=MOUDF IMG"}},
  };
  if (bps == 512) {
    media.push_back({"pc-at",
                     {"printf 'label: dos\\nunit: sectors\\nstart=32, size=65536, type=6\\nstart=65568, size=65536, "
                      "type=7\\n' | sfdisk -q IMG",
                      "mkfs.fat -F 16 --offset=32 -S 512 -h 32 -n FIRST IMG 32768",
                      "truncate -s 33554432 IMG.ntfs", "mkntfs -F -Q -s 512 -p 65568 -H 64 -S 32 -L MONTFS IMG.ntfs 65536",
                      "dd if=IMG.ntfs of=IMG bs=512 seek=65568 conv=notrunc,sparse status=none"}});
  } else {
    media.push_back({"pc-at",
                     {"printf 'o\\nn\\np\\n1\\n512\\n+50M\\nt\\n6\\nw\\n' | fdisk -b 2048 IMG",
                      "mkfs.fat -F 16 --offset=512 -S 2048 -h 512 -n MO640 IMG 51200"}});
  }
  for (const Medium& m : media) {
    SCOPED_TRACE(m.name);
    const std::string image = rig.Image(m.name + ".img", static_cast<uint64_t>(bps) * sectors);
    for (std::string c : m.commands) {
      for (size_t at = 0; (at = c.find("IMG", at)) != std::string::npos; at += Q(image).size()) c.replace(at, 3, Q(image));
      rig.Run(c);
    }
    LoopDevice loop(image, bps);
    ASSERT_FALSE(loop.path().empty()) << loop.error();
    ASSERT_EQ(rig.Machine("attach 2 " + loop.path() + " --force"), 0);
    const json attached = MediaInfo(rig, "scan 2 --json");
    ASSERT_EQ(rig.Machine("detach 2"), 0);
    std::string out;
    ASSERT_EQ(RunCommand(BinPath("kelvoran-cli") + " scan --image " + image + " --sector-size " + bs +
                             " --json </dev/null 2>&1",
                         &out),
              0)
        << out;
    json file = json::parse(out.substr(out.find('{')))["mediaInfo"];
    file.erase("driveLetters");
    EXPECT_EQ(attached, file);
    EXPECT_EQ(attached["totalSectors"], sectors);
    EXPECT_NE(attached["formatType"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, AttachedScan, ::testing::Values(512u, 2048u),
                         [](const auto& info) { return "Sectors" + std::to_string(info.param); });

// The partitions of a layout view that are volumes.
struct Volume {
  uint32_t first, sectors, fs;
  std::string label;
};
std::vector<Volume> Volumes(const std::string& out) {
  json view;
  std::istringstream lines(out);
  // The one document of --json edit; its reflect step holds the medium as read again.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') {
      const json doc = json::parse(line);
      for (const json& step : doc["steps"])
        if (step["step"].get<std::string>().rfind("reflect", 0) == 0 && step.contains("layoutView"))
          view = step["layoutView"];
    }
  std::vector<Volume> v;
  for (const json& it : view["items"])
    if (it["fileSystem"] != 140) v.push_back({it["firstSector"], it["sectors"], it["fileSystem"], it["label"]});
  return v;
}

std::string Extract(const Rig& rig, const std::string& device, uint32_t bps, const Volume& v, const std::string& name) {
  const std::string out = rig.dir() / name;
  RunCommand("dd if=" + device + " of=" + out + " bs=" + std::to_string(bps) + " skip=" + std::to_string(v.first) +
             " count=" + std::to_string(v.sectors) + " status=none conv=sparse");
  return out;
}

class AttachedEdit : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AttachedEdit, PcAtSuperFloppyAndNsrReflectedOntoTheDevice) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("sfdisk", "fdisk", "fsck.fat", "mlabel", "ntfsinfo");
  const uint32_t bps = GetParam();
  Rig rig;
  LoopDevice loop(rig.Image("medium.img", bps == 512 ? 446325ull * 512 : 310352ull * 2048), bps, true);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  std::string out;
  ASSERT_EQ(rig.Machine("add-drive --device " + loop.path() + " --force", &out), 0) << out;
  ASSERT_EQ(rig.Machine("letters 3 MNOP"), 0);
  ASSERT_EQ(rig.Machine("boot"), 0);
  ASSERT_EQ(rig.Cli("--yes --json edit 3 format pcat create 0 --size 40 --label alpha create 1 --size 30 --fs NTFS "
                    "--label Beta_nt reflect --wait",
                    &out),
            0)
      << out;
  std::vector<Volume> v = Volumes(out);
  ASSERT_EQ(v.size(), 2u) << out;
  std::set<std::pair<uint32_t, uint32_t>> want;
  for (const Volume& x : v) want.insert({x.first, x.sectors});
  EXPECT_EQ(TablePartitions(loop.path(), bps), want);
  ExpectFsckClean(Extract(rig, loop.path(), bps, v[0], "fat"));
  EXPECT_TRUE(Has(MLabel(Extract(rig, loop.path(), bps, v[0], "fat")), "ALPHA"));
  EXPECT_EQ(RunCommand("ntfsinfo -m " + Extract(rig, loop.path(), bps, v[1], "ntfs") +
                       " 2>/dev/null | grep -q 'Volume Name: Beta_nt$'"),
            0);

  ASSERT_EQ(rig.Cli("--yes --json edit 3 format sfpd --volume-id photos --quick reflect --wait", &out), 0) << out;
  ASSERT_EQ(rig.Cli("scan 3 --json", &out), 0) << out;
  json scan = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(scan["mediaInfo"]["formatType"], 150);
  ExpectFsckClean(loop.path(), true);
  EXPECT_TRUE(Has(MLabel(loop.path()), "PHOTOS"));

  ASSERT_EQ(rig.Cli("--yes --json edit 3 format nsr --volume-id archive create 0 --size 30 --label one reflect --wait",
                    &out),
            0)
      << out;
  v = Volumes(out);
  ASSERT_EQ(v.size(), 1u) << out;
  ExpectFsckClean(Extract(rig, loop.path(), bps, v[0], "nsr"));
  EXPECT_TRUE(Has(MLabel(Extract(rig, loop.path(), bps, v[0], "nsr")), "ONE"));
  ASSERT_EQ(rig.Cli("scan 3 --json", &out), 0) << out;
  EXPECT_EQ(json::parse(out.substr(out.find('{')))["mediaInfo"]["nsr"]["volumeId"], "ARCHIVE");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, AttachedEdit, ::testing::Values(512u, 2048u),
                         [](const auto& info) { return "Sectors" + std::to_string(info.param); });

// A write of the whole medium has the system read the tables again when the handle closes
// (counted, whatever the kernel makes of it); a kernel that reads DOS tables of loop devices
// then has the new partitions as devices.
TEST(AttachedRereads, TheSystemIsAskedToReadTheNewTables) {
  REQUIRE_LOOP_DEVICES();
  Rig rig;
  LoopDevice loop(rig.Image("medium.img", 446325ull * 512), 512, true);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  std::string out;
  ASSERT_EQ(rig.Machine("attach 2 " + loop.path() + " --force", &out), 0) << out;
  const machine::MachinePaths paths{rig.root()};
  auto dos = machine::MakeDosDevices(paths);
  auto files = machine::MakeDeviceFiles(paths, *dos);
  const uint32_t rw = platform::kGenericRead | platform::kGenericWrite, share = platform::kShareRead | platform::kShareWrite;
  auto rereads = [&] {
    platform::IoCount c;
    EXPECT_TRUE(files->CountIo(2, &c));
    return c.tableRereads;
  };
  std::vector<uint8_t> mbr(512, 0);
  const uint8_t entry[16] = {0, 0, 0, 0, 0x06, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x20, 0, 0};  // 4096, 8192 sectors
  std::copy(entry, entry + 16, mbr.begin() + 0x1BE);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::unique_ptr<platform::IDeviceHandle> h;
  ASSERT_EQ(files->Open("\\\\.\\PhysicalMo2", platform::kGenericRead, share, &h), platform::Error::kSuccess);
  uint32_t done = 0;
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(h->Read(0, sector.data(), 512, &done), platform::Error::kSuccess);
  h.reset();
  EXPECT_EQ(rereads(), 0u) << "nothing was written";
  ASSERT_EQ(files->Open("\\\\.\\PhysicalMo2", rw, share, &h), platform::Error::kSuccess);
  ASSERT_EQ(h->Write(0, mbr.data(), 512, &done), platform::Error::kSuccess);
  EXPECT_EQ(rereads(), 0u) << "asked before the handle closed";
  h.reset();
  EXPECT_EQ(rereads(), 1u);

  const std::string sys = "/sys/block/" + loop.name() + "/" + loop.name() + "p1";
  if (::access(sys.c_str(), F_OK) != 0) GTEST_SKIP() << "this kernel reads no DOS tables of loop devices";
  std::string start;
  RunCommand("cat " + sys + "/start", &start);
  EXPECT_EQ(std::stoull(start), 4096u);
}

// A user who may not open the device is told so, with its owner and group and what to do,
// at attach and at use: never that another program holds it.
TEST(AttachedPermissions, ADeviceTheUserMayNotOpenIsPermissionDenied) {
  REQUIRE_LOOP_DEVICES();
  REQUIRE_TOOLS("setpriv");
  TempDir dir("kelvoran-nobody");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(446325ull * 512) + " " + dir / "medium.img"), 0);
  LoopDevice bound(dir / "medium.img", 512);
  ASSERT_FALSE(bound.path().empty()) << bound.error();
  ASSERT_EQ(::chmod(bound.path().c_str(), 0660), 0);
  struct stat st;
  ASSERT_EQ(::stat(bound.path().c_str(), &st), 0);
  if (st.st_uid == 65534 || st.st_gid == 65534) GTEST_SKIP() << bound.path() << " belongs to nobody here";
  const std::string root = dir / "m";
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  auto machineTool = [&](const std::string& args, std::string* out, bool nobody) {
    return RunCommand((nobody ? asNobody : "") + BinPath("kelvoran-machine") + " --machine " + root + " " + args + " 2>&1",
                      out);
  };
  std::string out;
  ASSERT_EQ(machineTool("init", &out, true), 0) << out;
  const std::string denied = bound.path() + ": permission denied (owner ";
  EXPECT_EQ(machineTool("attach 2 " + bound.path() + " --force", &out, true), 1) << out;
  EXPECT_TRUE(Has(out, denied)) << out;
  EXPECT_TRUE(Has(out, "udev rule")) << out;

  // Attached while the user might, the drive tells the user the same at use.
  {
    struct Restore {
      std::string node;
      ~Restore() { ::chmod(node.c_str(), 0660); }
    } restore{bound.path()};
    ASSERT_EQ(::chmod(bound.path().c_str(), 0666), 0);
    ASSERT_EQ(machineTool("attach 2 " + bound.path() + " --force", &out, true), 0) << out;
  }
  EXPECT_NE(RunCommand(asNobody + BinPath("kelvoran-cli") + " --machine " + root +
                           " --yes edit 2 format sfpd --quick reflect </dev/null 2>&1",
                       &out),
            0);
  EXPECT_TRUE(Has(out, denied)) << out;
  EXPECT_FALSE(Has(out, "(164)")) << out;
  EXPECT_EQ(RunCommand(asNobody + BinPath("kelvoran-cli") + " --machine " + root + " scan 2 </dev/null 2>&1", &out), 0);
  EXPECT_TRUE(Has(out, "message 178")) << out;
  EXPECT_TRUE(Has(out, denied)) << out;
}

TEST(AttachedSharing, AHeldDeviceStopsTheEditAt164WithNothingWritten) {
  REQUIRE_LOOP_DEVICES();
  Rig rig;
  LoopDevice loop(rig.Image("medium.img", 446325ull * 512), 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  std::string out;
  ASSERT_EQ(rig.Machine("add-drive --device " + loop.path() + " --force", &out), 0) << out;
  ASSERT_EQ(rig.Machine("letters 3 MNOP"), 0);
  ASSERT_EQ(rig.Machine("boot"), 0);
  ASSERT_EQ(rig.Cli("--yes edit 3 format pcat create 0 --size 40 --label alpha reflect --wait", &out), 0) << out;
  const std::string sum = Sum(loop.path());

  const std::string edit = "--yes edit 3 create 1 --size 20 --label beta reflect --wait";
  {
    // Another program holds the device exclusively, as the system does for a mounted volume.
    Background holder(BinPath("excl-holder") + " " + loop.path(), rig.dir() / "holder.out");
    ASSERT_EQ(holder.output(), "held\n");
    EXPECT_NE(rig.Cli(edit, &out), 0) << out;
    EXPECT_TRUE(Has(out, "(164)")) << out;
    EXPECT_EQ(Sum(loop.path()), sum);
    // The format utility is refused the same way.
    EXPECT_NE(RunCommand("printf '\\n' | KELVORAN_MACHINE=" + rig.root() + " " + BinPath("kelvoran-format") +
                             " M: /fs:FAT /q 2>&1",
                         &out),
              0);
    EXPECT_TRUE(Has(out, "Cannot lock the drive")) << out;
  }
  {
    Background hold(BinPath("kelvoran-machine") + " --machine " + rig.root() + " hold 3", rig.dir() / "hold.out");
    ASSERT_TRUE(Has(hold.output(), "holding")) << hold.output();
    EXPECT_NE(rig.Cli(edit, &out), 0) << out;
    EXPECT_TRUE(Has(out, "(164)")) << out;
    EXPECT_EQ(Sum(loop.path()), sum);
  }
  // With nobody holding it the same edit goes through; while the edit holds the device, the
  // system could not have claimed it.
  ASSERT_EQ(rig.Cli(edit, &out), 0) << out;
  EXPECT_NE(Sum(loop.path()), sum);
  EXPECT_EQ(TablePartitions(loop.path(), 512).size(), 2u);
}

// The driver's handles on an attached drive, in this process, on a loop device whose
// partition 1 is M:.
class AttachedHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_LOOP_DEVICES();
    REQUIRE_TOOLS("sfdisk");
    image_ = rig_.Image("medium.img", 64 << 20);
    rig_.Run("echo 'start=64, size=1000, type=6' | sfdisk -q " + image_);
    loop_ = std::make_unique<LoopDevice>(image_, 512);
    ASSERT_FALSE(loop_->path().empty()) << loop_->error();
    std::string out;
    ASSERT_EQ(rig_.Machine("add-drive --device " + loop_->path() + " --force", &out), 0) << out;
    ASSERT_EQ(rig_.Machine("letters 3 M"), 0);
    ASSERT_EQ(rig_.Machine("boot"), 0);
    std::string error;
    machine_ = machine::Machine::OpenExisting(rig_.root(), &error);
    ASSERT_TRUE(machine_) << error;
  }
  std::unique_ptr<platform::IDeviceHandle> Open(const std::string& name, uint32_t access, uint32_t share) {
    std::unique_ptr<platform::IDeviceHandle> h;
    EXPECT_EQ(machine_->host().deviceFiles->Open(name, access, share, &h), platform::Error::kSuccess) << name;
    return h;
  }
  // Whether another program could hold the device exclusively now.
  int ExclusiveOpenError() {
    const int fd = ::open(loop_->path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

  static constexpr uint32_t kRW = platform::kGenericRead | platform::kGenericWrite;
  static constexpr uint32_t kShareAll = platform::kShareRead | platform::kShareWrite;
  Rig rig_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<machine::Machine> machine_;
};

TEST_F(AttachedHandles, AWriteIsOnTheMediumBeforeItReturns) {
  auto whole = Open("\\\\.\\PhysicalMo3", kRW, kShareAll);
  ASSERT_TRUE(whole);
  std::vector<uint8_t> data(8192);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  uint32_t done = 0;
  ASSERT_EQ(whole->Write(2000ull * 512, data.data(), static_cast<uint32_t>(data.size()), &done),
            platform::Error::kSuccess);
  // The loop device hands a write to its file only when the device's own cache is flushed.
  std::vector<uint8_t> onFile(data.size());
  const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, onFile.data(), onFile.size(), 2000 * 512), static_cast<ssize_t>(onFile.size()));
  ::close(fd);
  EXPECT_EQ(onFile, data) << "the write was still in the device's cache";
}

// A handle that shares nothing holds the device against the rest of the system, even when it
// only reads; one that shares leaves the device to others.
TEST_F(AttachedHandles, AnExclusiveOpenClaimsTheDeviceAndASharedReaderDoesNot) {
  const struct {
    const char* what;
    uint32_t access, share;
    int exclusiveOpen;  // what another program's O_EXCL open gets meanwhile
  } cases[] = {
      {"read-only, sharing nothing", platform::kGenericRead, 0, EBUSY},
      {"read-write, sharing nothing", kRW, 0, EBUSY},
      {"read-write, sharing all", kRW, kShareAll, EBUSY},
      {"read-only, sharing all", platform::kGenericRead, kShareAll, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = Open("\\\\.\\PhysicalMo3", c.access, c.share);
    ASSERT_TRUE(h);
    EXPECT_EQ(ExclusiveOpenError(), c.exclusiveOpen);
    h.reset();
    EXPECT_EQ(ExclusiveOpenError(), 0) << "the claim outlived its handle";
  }
}

// A physical format is of the whole medium: a volume refuses it and the device keeps every byte.
TEST_F(AttachedHandles, FormatTracksThroughAVolumeIsRefused) {
  const std::string before = Sum(loop_->path());
  auto volume = Open("\\\\.\\M:", kRW, kShareAll);
  ASSERT_TRUE(volume);
  platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  uint8_t badTrack[2] = {0xAA, 0xAA};
  uint32_t returned = 0;
  EXPECT_EQ(volume->Control(platform::ioctl::kFormatTracks, &fp, sizeof fp, badTrack, sizeof badTrack, &returned),
            platform::Error::kInvalidFunction);
  volume.reset();
  EXPECT_EQ(Sum(loop_->path()), before);
}

// The same handles with the drive's SCSI commands answered by the drive model over the loop
// device, so that a medium can be exchanged under them (a unit attention for the next
// command). Whatever knew the old medium writes nothing onto the new one.
class AttachedModelHandles : public AttachedHandles {
 protected:
  void SetUp() override {
    AttachedHandles::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    model_ = std::make_unique<ScsiDriveModel>(*FindScsiDriveProfile("Spc4"), loop_->path());
    model_->SetFormatTime(1800, 100);
    ScsiDriveModel* model = model_.get();
    const std::string device = loop_->path();
    machine::SetScsiTransportFactory([model, device](const std::string& path, int) -> std::unique_ptr<machine::IScsiTransport> {
      return path == device ? model->Transport() : nullptr;
    });
  }
  void TearDown() override { machine::SetScsiTransportFactory(nullptr); }
  // What the device holds where a stray write would land.
  std::vector<uint8_t> DeviceBytes(uint64_t offset, size_t bytes) {
    std::vector<uint8_t> v(bytes);
    const int fd = ::open(loop_->path().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, v.data(), bytes, static_cast<off_t>(offset)), static_cast<ssize_t>(bytes));
    ::close(fd);
    return v;
  }
  std::unique_ptr<ScsiDriveModel> model_;
};

TEST_F(AttachedModelHandles, AHandleThatKnewTheOldMediumWritesNothingOntoTheNewOne) {
  const std::vector<uint8_t> data(4096, 0x5A);
  // The whole medium, which has read the old medium; a volume, which has moved nothing yet but
  // whose region came from the old tables; the volume after the whole medium was told first.
  const struct {
    const char* what;
    const char* name;
    bool readFirst, otherToldFirst;
    uint64_t at;  // the device's byte a write lands on
  } cases[] = {
      {"the whole medium, after a read", "\\\\.\\PhysicalMo3", true, false, 2000 * 512},
      {"a volume that moved nothing", "\\\\.\\M:", false, false, 64 * 512},
      {"a volume, another handle told of the change", "\\\\.\\M:", false, true, 64 * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = Open(c.name, kRW, kShareAll);
    ASSERT_TRUE(h);
    const uint64_t offset = c.at - (std::string(c.name).back() == ':' ? 64 * 512 : 0);
    if (c.readFirst) {
      std::vector<uint8_t> buffer(512);
      uint32_t done = 0;
      ASSERT_EQ(h->Read(0, buffer.data(), 512, &done), platform::Error::kSuccess);
    }
    const std::vector<uint8_t> before = DeviceBytes(c.at, data.size());
    model_->ExchangeMedium();
    if (c.otherToldFirst) {
      // Its open or its check meets the unit attention, which the drive reports only once.
      auto other = Open("\\\\.\\PhysicalMo3", platform::kGenericRead, kShareAll);
      ASSERT_TRUE(other);
      uint32_t returned = 0;
      other->Control(platform::ioctl::kCheckVerify, nullptr, 0, nullptr, 0, &returned);
    }
    uint32_t done = 1;
    if (!c.otherToldFirst)
      EXPECT_EQ(h->Write(offset, data.data(), static_cast<uint32_t>(data.size()), &done), platform::Error::kMediaChanged);
    // Nor any later write: the medium must be opened and read again.
    for (int k = 0; k < 2; ++k) {
      EXPECT_NE(h->Write(offset, data.data(), static_cast<uint32_t>(data.size()), &done), platform::Error::kSuccess);
      EXPECT_EQ(done, 0u);
    }
    h.reset();
    EXPECT_EQ(DeviceBytes(c.at, data.size()), before);
    // A handle opened on the new medium writes as usual.
    auto fresh = Open(c.name, kRW, kShareAll);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Write(offset, data.data(), static_cast<uint32_t>(data.size()), &done), platform::Error::kSuccess);
    EXPECT_EQ(DeviceBytes(c.at, data.size()), data);
    uint8_t zeros[4096] = {};
    EXPECT_EQ(fresh->Write(offset, zeros, sizeof zeros, &done), platform::Error::kSuccess);
  }
}

// A physical format that ends with another medium in the drive is not reported done: the
// exchange shown by the format's own polling, or only by the look at the medium after it.
TEST_F(AttachedModelHandles, AFormatThatEndsOnAnotherMediumIsNotDone) {
  for (bool seenByThePolling : {true, false}) {
    SCOPED_TRACE(seenByThePolling ? "seen while polling the format" : "seen once the format was done");
    auto whole = Open("\\\\.\\PhysicalMo3", kRW, 0);
    ASSERT_TRUE(whole);
    if (seenByThePolling) model_->ExchangeMediumAfterFormat();
    else model_->ExchangeMediumOnceFormatEndIsTold();
    platform::FormatParameters fp{platform::kMediaTypeRemovable, 0, 0, 0, 0};
    uint8_t badTrack[2] = {0xAA, 0xAA};
    uint32_t returned = 0;
    EXPECT_EQ(whole->Control(platform::ioctl::kFormatTracks, &fp, sizeof fp, badTrack, sizeof badTrack, &returned),
              platform::Error::kMediaChanged);
    std::vector<uint8_t> data(512, 0x33);
    uint32_t done = 1;
    EXPECT_NE(whole->Write(0, data.data(), 512, &done), platform::Error::kSuccess);
    EXPECT_EQ(DeviceBytes(0, 512), std::vector<uint8_t>(512, 0));
  }
}

}  // namespace
