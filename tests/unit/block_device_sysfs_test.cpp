// The system's MO drives as sysfs describes them, read from a sysfs tree made by the test:
// whole devices of SCSI type 7, and removable ones of type 0 holding a medium of an MO
// medium's size as ones that may be MO drives, with their vendor, model, sizes and address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/machine/block_device.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A disk under sys/devices with its SCSI device, linked from class/block as the kernel does.
void AddDisk(const fs::path& sys, const std::string& name, const std::string& address, int type, uint32_t sectorSize,
             uint64_t units512, const std::string& vendor, const std::string& model, bool removable = true) {
  const fs::path scsi = sys / "devices/pci0000:00/host" / address;
  const fs::path disk = scsi / "block" / name;
  Put(scsi / "type", std::to_string(type));
  Put(scsi / "vendor", vendor + "   ");
  Put(scsi / "model", model);
  Put(disk / "dev", "8:" + std::to_string(name.back() - 'a'));
  Put(disk / "removable", removable ? "1" : "0");
  Put(disk / "size", std::to_string(units512));
  Put(disk / "queue/logical_block_size", std::to_string(sectorSize));
  fs::create_directory_symlink(scsi, disk / "device");
  fs::create_directories(sys / "class/block");
  fs::create_directory_symlink(disk, sys / "class/block" / name);
  Put(disk / (name + "1") / "partition", "1");
  fs::create_directory_symlink(disk / (name + "1"), sys / "class/block" / (name + "1"));
}

TEST(ParseMountInfo, MountPointsByDeviceWithTheKernelsEscapesDecoded) {
  const struct {
    const char* line;
    const char* dev;  // null: no mount
    const char* point;
  } cases[] = {
      {"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw", "8:1", "/"},
      {"40 22 11:0 / /media/MO\\040disk rw - vfat /dev/sr0 rw", "11:0", "/media/MO disk"},
      {"41 22 8:17 / /mnt/a\\011b\\012c\\134d rw - vfat /dev/sdb1 rw", "8:17", "/mnt/a\tb\nc\\d"},
      {"42 22 8:18 / /mnt/not\\08x\\4 rw - vfat /dev/sdb2 rw", "8:18", "/mnt/not\\08x\\4"},
      {"43 22 8:19 /", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto mounts = machine::ParseMountInfo(c.line);
    if (!c.dev) {
      EXPECT_TRUE(mounts.empty());
      continue;
    }
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].first, c.dev);
    EXPECT_EQ(mounts[0].second, c.point);
  }
}

TEST(DiscoverMoDrives, OnlyWholeOpticalMemoryDevicesWithTheirDetails) {
  testsupport::TempDir dir;
  const fs::path sys = fs::path(dir / "sys");
  AddDisk(sys, "sdb", "2:0:3:0", 7, 2048, 310352ull * 4, "MAKER", "MO 640");
  AddDisk(sys, "sdc", "3:0:0:1", 0, 512, 1000000, "DISKS", "Hard disk");  // a disk, not an MO drive
  AddDisk(sys, "sdd", "4:1:2:0", 7, 512, 446325, "OTHER", "MO 230");
  // Direct access: a drive that calls itself a disk, with a 640 MB medium in it, counts; a
  // fixed disk and a card reader of the same sizes do not.
  AddDisk(sys, "sde", "5:0:0:0", 0, 2048, 310352ull * 4, "TYPEZERO", "MO 640");
  AddDisk(sys, "sdf", "6:0:0:0", 0, 512, 446325, "FIXED", "Disk", false);
  AddDisk(sys, "sdg", "7:0:0:0", 0, 512, 7864320, "CARDS", "Reader");

  std::vector<machine::DiscoveredDrive> found = machine::DiscoverMoDrives(sys.string(), "/devices");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_FALSE(found[0].mayBeMo);
  EXPECT_EQ(found[2].device, "/devices/sde");
  EXPECT_TRUE(found[2].mayBeMo);
  EXPECT_EQ(found[2].info.sectors, 310352u);
  EXPECT_EQ(found[2].info.vendor, "TYPEZERO");
  EXPECT_EQ(found[0].device, "/devices/sdb");
  EXPECT_EQ(found[0].info.name, "sdb");
  EXPECT_EQ(found[0].info.vendor, "MAKER");
  EXPECT_EQ(found[0].info.model, "MO 640");
  EXPECT_EQ(found[0].info.sectorSize, 2048u);
  EXPECT_EQ(found[0].info.sectors, 310352u);
  EXPECT_TRUE(found[0].info.removable);
  EXPECT_FALSE(found[0].info.partition);
  ASSERT_TRUE(found[0].info.scsiAddress.has_value());
  EXPECT_EQ(*found[0].info.scsiAddress, (machine::ScsiAddressValue{2, 0, 3, 0}));
  EXPECT_EQ(found[0].info.major, 8u);
  EXPECT_EQ(found[0].info.minor, 1u);
  EXPECT_EQ(found[1].device, "/devices/sdd");
  EXPECT_EQ(found[1].info.sectors, 446325u);
  EXPECT_EQ(*found[1].info.scsiAddress, (machine::ScsiAddressValue{4, 1, 2, 0}));

  EXPECT_TRUE(machine::DiscoverMoDrives(dir / "nothing").empty());
}

// A device node is known by its numbers, whatever its name: one that names a partition of a
// disk is a partition (which attaching refuses), one that names the disk is not.
TEST(InspectBlockDevice, ANodeOfAPartitionIsAPartitionWhateverItsName) {
  testsupport::TempDir dir;
  const fs::path sys = fs::path(dir / "sys");
  AddDisk(sys, "sdb", "2:0:3:0", 7, 2048, 310352ull * 4, "MAKER", "MO 640");
  const fs::path disk = fs::read_symlink(sys / "class/block/sdb");
  Put(disk / "sdb1/dev", "8:17");
  fs::create_directories(sys / "dev/block");
  fs::create_directory_symlink(disk, sys / "dev/block/8:1");
  fs::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
  const struct {
    const char* node;
    unsigned minor;
    bool partition;
    const char* name;
  } cases[] = {{"whole", 1, false, "sdb"}, {"part", 17, true, "sdb1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    const std::string node = dir / c.node;
    if (::mknod(node.c_str(), S_IFBLK | 0600, ::makedev(8, c.minor)) != 0)
      GTEST_SKIP() << "cannot make device nodes here (CI runs this as root)";
    machine::BlockDeviceInfo info;
    std::string error;
    ASSERT_TRUE(machine::InspectBlockDevice(node, &info, &error, sys.string())) << error;
    EXPECT_EQ(info.partition, c.partition);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.minor, c.minor);
  }
}

}  // namespace
