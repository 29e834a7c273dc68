#include "device/mo_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/media_builders.h"

using testsupport::MakeMedium;
using testsupport::MemoryHost;
namespace io = platform::ioctl;

namespace {

TEST(BuildLetterMap, MarksOwnPartitionsOthersAndFreeLetters) {
  MemoryHost h;
  h.AddDrive();
  h.AddDrive();
  h.SetLetter('C', 1, 0);  // would only match by chance: another drive's target
  h.Define("D:", "\\Device\\CdRom0");
  h.SetLetter('E', 0, 1);
  h.SetLetter('F', 0, 2);
  uint8_t map[32];
  EXPECT_EQ(BuildLetterMap(h, 0, map), 2);
  for (int i = 0; i < 32; ++i) {
    const uint8_t expected = i == 4 ? 1 : i == 5 ? 2 : (i == 2 || i == 3 || i >= 26) ? 0 : 0xFF;
    EXPECT_EQ(map[i], expected) << "letter index " << i;
  }
}

TEST(BuildLetterMap, PrefixRulesAndOddTargets) {
  struct Case {
    const char* target;
    uint8_t value;
    bool counted;
  } cases[] = {
      {"\\Device\\MoDisk1\\Partition12", 12, true},
      {"\\Device\\MoDisk1\\Partition0", 0, true},   // the whole medium has a letter
      {"\\Device\\MoDisk1\\Partition", 0, true},    // no digits
      {"\\Device\\MoDisk1\\Partition999", 0xFE, true},  // kept off "free"
      {"\\Device\\MoDisk10\\Partition1", 0, false},  // drive 10 is not drive 1
      {"\\Device\\MoDisk1", 0, false},
  };
  for (const Case& c : cases) {
    MemoryHost h;
    h.AddDrive();
    h.AddDrive();
    h.Define("G:", c.target);
    uint8_t map[32];
    EXPECT_EQ(BuildLetterMap(h, 1, map), c.counted ? 1 : 0) << c.target;
    EXPECT_EQ(map[6], c.value) << c.target;
  }
}

TEST(BuildLetterMap, DriveWithoutDosNameMatchesNothing) {
  MemoryHost h;
  h.AddDrive();
  h.SetLetter('E', 0, 1);
  uint8_t map[32];
  EXPECT_EQ(BuildLetterMap(h, 3, map), 0);
  EXPECT_EQ(map[4], 0);
  EXPECT_EQ(map[5], 0xFF);
}

class DeviceTest : public ::testing::Test {
 protected:
  MemoryHost h;
  void SetUp() override {
    auto m = MakeMedium(512, 446325);
    m.partitions = {{32, 1000}, {2048, 1000}};
    h.AddDrive(m);
    h.SetLetter('A', 0, 1);  // slot 0
    h.SetLetter('F', 0, 2);  // slot 5
  }
};

TEST_F(DeviceTest, OpenReadsGeometryAndLocksMediumInDrive) {
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  EXPECT_TRUE(d.openedMark());
  EXPECT_TRUE(d.removalPreventedMark());
  EXPECT_FALSE(d.writeProtectedMark());
  EXPECT_EQ(d.bytesPerSector(), 512u);
  EXPECT_EQ(d.totalSectors(), 446325u);
  EXPECT_EQ(d.sectorsPerTrack(), 32u);
  EXPECT_EQ(d.tracksPerCylinder(), 64u);
  EXPECT_EQ(d.scsiAddress()[0], 1);
  EXPECT_EQ(d.scsiAddress()[2], 2);
  EXPECT_EQ(d.letterMap()[0], 1);
  EXPECT_EQ(d.letterMap()[5], 2);
  // Only the whole medium is open after Open: the volume held during it is closed again.
  EXPECT_EQ(h.OpenHandles(), 1);
  d.Close();
  EXPECT_EQ(h.OpenHandles(), 0);
  EXPECT_FALSE(d.IsOpen());
  EXPECT_FALSE(d.removalPreventedMark());
}

TEST_F(DeviceTest, OpenOutcomes) {
  struct Case {
    const char* name;
    void (*setup)(MemoryHost&);
    int result;
    bool unavailable, unformatted, writeProtected;
  } cases[] = {
      {"no medium", [](MemoryHost& m) { m.drive(0).medium.reset(); }, 0, false, false, false},
      {"offline", [](MemoryHost& m) { m.drive(0).offline = true; }, 0, true, false, false},
      {"access denied", [](MemoryHost& m) { m.FailOpen("\\\\.\\PhysicalMo0", platform::Error::kAccessDenied); }, 0,
       true, false, false},
      {"not formatted", [](MemoryHost& m) { m.medium(0).physicallyFormatted = false; }, 1, false, true, false},
      {"write protected", [](MemoryHost& m) { m.medium(0).writeProtected = true; }, 1, false, false, true},
      {"media change pending",
       [](MemoryHost& m) {
         m.drive(0).checkVerifyFailures = 1;
       },
       1, false, false, false},
      {"second check fails",
       [](MemoryHost& m) {
         m.drive(0).checkVerifyFailures = 2;
       },
       0, false, false, false},
      {"check reports a data error",
       [](MemoryHost& m) {
         m.drive(0).checkVerifyFailures = 3;
         m.drive(0).checkVerifyError = platform::Error::kCrc;
       },
       1, false, false, false},
      {"no geometry at all",
       [](MemoryHost& m) {
         m.medium(0).physicallyFormatted = false;
         m.medium(0).geometryFails = true;
       },
       1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHost fresh;
    auto m = MakeMedium(512, 1000);
    fresh.AddDrive(m);
    c.setup(fresh);
    CMoDevice d(fresh.host(), 0);
    EXPECT_EQ(d.Open(0), c.result);
    EXPECT_EQ(d.IsOpen(), c.result == 1);
    EXPECT_EQ(d.unavailableMark(), c.unavailable);
    EXPECT_FALSE(d.accessDeniedMark());  // the host tells of no permission it lacks
    EXPECT_EQ(d.unformattedMark(), c.unformatted);
    EXPECT_EQ(d.writeProtectedMark(), c.writeProtected);
    EXPECT_FALSE(d.errorState() && c.result == 1);
    if (c.result == 0) {
      EXPECT_EQ(fresh.OpenHandles(), 0);
    }
  }
}

TEST_F(DeviceTest, UnformattedMediumKeepsEarlierGeometry) {
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(0), 1);
  d.Close();
  h.medium(0).physicallyFormatted = false;
  h.medium(0).sectors = 99;
  h.medium(0).bytesPerSector = 2048;
  ASSERT_EQ(d.Open(0), 1);
  EXPECT_TRUE(d.unformattedMark());
  EXPECT_EQ(d.bytesPerSector(), 512u);
  EXPECT_EQ(d.totalSectors(), 446325u);
}

TEST_F(DeviceTest, PhysicalFormatGivesTheNewGeometryAndZeros) {
  h.medium(0).physicallyFormatted = false;
  h.medium(0).bytesPerSector = 2048;
  h.medium(0).sectors = 310352;
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  ASSERT_TRUE(d.unformattedMark());
  ASSERT_EQ(d.PhysicalFormat(), 1);
  EXPECT_EQ(d.bytesPerSector(), 2048u);
  EXPECT_EQ(d.totalSectors(), 310352u);
  std::vector<uint8_t> buf(2048, 0xAA);
  ASSERT_EQ(d.ReadSectors(buf.data(), 310351, 1), 1);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(DeviceTest, SectorIoStaysInsideTheMediumAndIsCounted) {
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  std::vector<uint8_t> buf(4 * 512, 0x5A);
  EXPECT_EQ(d.WriteSectors(buf.data(), 446321, 4), 1);
  EXPECT_EQ(d.WriteSectors(buf.data(), 446322, 4), 0);  // crosses the end: nothing written
  std::vector<uint8_t> back(4 * 512);
  d.ResetReadStats();
  EXPECT_EQ(d.ReadSectors(back.data(), 446321, 4), 1);
  EXPECT_EQ(back, buf);
  EXPECT_EQ(d.ReadSectors(back.data(), 446325, 1), 0);
  EXPECT_TRUE(d.IsOpen());  // a failed transfer leaves the handle open
  EXPECT_EQ(d.readStats().reads, 2u);
  EXPECT_EQ(d.readStats().sectors, 5u);
  h.medium(0).badSectors = {100};
  EXPECT_EQ(d.VerifySectors(96, 4), 1);
  EXPECT_EQ(d.VerifySectors(96, 5), 0);
}

TEST_F(DeviceTest, LockVolumesAndCloseVolumesBySlot) {
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  ASSERT_EQ(d.LockVolumes(), 1);
  EXPECT_TRUE(d.IsVolumeOpen(0) && d.UnlockMark(0));
  EXPECT_TRUE(d.IsVolumeOpen(5) && d.UnlockMark(5));
  EXPECT_EQ(h.Hold("\\\\.\\F:", platform::kShareRead | platform::kShareWrite), nullptr);  // exclusive
  EXPECT_EQ(d.CloseVolumes(5), 1);
  EXPECT_TRUE(d.IsVolumeOpen(0));
  EXPECT_FALSE(d.IsVolumeOpen(5));
  ASSERT_EQ(d.LockVolumes(), 1);
  EXPECT_EQ(d.CloseVolumes(0), 1);
  EXPECT_FALSE(d.IsVolumeOpen(0));
  EXPECT_FALSE(d.IsVolumeOpen(5));
  EXPECT_EQ(h.CountControls(io::kUnlockVolume), 3);
}

TEST_F(DeviceTest, LockVolumesPassesOverDataErrorsAndStopsAtOtherFailures) {
  h.medium(0).partitions.resize(1);  // F: names partition 2, which the medium no longer has
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  EXPECT_EQ(d.LockVolumes(), 1);
  EXPECT_TRUE(d.IsVolumeOpen(0));
  EXPECT_FALSE(d.IsVolumeOpen(5));
  EXPECT_FALSE(d.unavailableMark());
  d.CloseVolumes(0);

  auto held = h.Hold("\\\\.\\A:", platform::kShareRead | platform::kShareWrite);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(d.LockVolumes(), 0);
  EXPECT_TRUE(d.unavailableMark());
}

TEST_F(DeviceTest, DismountDeviceOncePerOpen) {
  CMoDevice d(h.host(), 0);
  EXPECT_EQ(d.DismountDevice(), 0);  // closed
  ASSERT_EQ(d.Open(0), 1);
  h.controls.clear();
  EXPECT_EQ(d.DismountDevice(), 1);
  EXPECT_EQ(h.CountControls(io::kDismountVolume), 1);
  EXPECT_EQ(h.CountControls(io::kLockVolume), 1);
  EXPECT_EQ(h.CountControls(io::kUnlockVolume), 1);
  h.controls.clear();
  EXPECT_EQ(d.DismountDevice(), 1);
  EXPECT_TRUE(h.controls.empty());
}

TEST_F(DeviceTest, Eject) {
  CMoDevice closed(h.host(), 0);
  EXPECT_EQ(closed.Eject(), 0);
  EXPECT_EQ(h.CountControls(io::kEjectMedia), 0);
  EXPECT_TRUE(h.drive(0).medium.has_value());

  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  ASSERT_EQ(d.LockVolumes(), 1);
  EXPECT_EQ(d.Eject(), 1);
  EXPECT_FALSE(h.drive(0).medium.has_value());
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(h.OpenHandles(), 0);
}

TEST_F(DeviceTest, EjectRefusedByAnotherHandleIsTriedTwice) {
  auto other = h.Hold("\\\\.\\PhysicalMo0", platform::kShareRead | platform::kShareWrite);
  const uint8_t prevent = 1;
  uint32_t returned;
  ASSERT_TRUE(platform::Ok(other->Control(io::kMediaRemoval, &prevent, 1, nullptr, 0, &returned)));
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  EXPECT_EQ(d.Eject(), 0);
  EXPECT_EQ(h.CountControls(io::kEjectMedia), 2);
  EXPECT_TRUE(h.drive(0).medium.has_value());
}

TEST_F(DeviceTest, CheckMediaOnVolumeSlots) {
  CMoDevice d(h.host(), 0);
  ASSERT_EQ(d.Open(1), 1);
  EXPECT_EQ(d.CheckMedia(5), 0);  // slot not open
  EXPECT_TRUE(d.errorState());
  ASSERT_EQ(d.LockVolumes(), 1);
  h.medium(0).badSectors = {2100};
  EXPECT_EQ(d.CheckMedia(5), 1);  // a data error still means the medium is there
  h.drive(0).medium.reset();
  EXPECT_EQ(d.CheckMedia(0), 0);
}

}  // namespace
