// The SCSI layer of attached drives against the drive model, once for each kind of drive: a
// physical format that ends formatted with its progress rising, the header-first MODE
// SENSE, an eject that the kernel's own prevent does not stop, and what a medium change, a
// drive that never answers, bad and never-written sectors become.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/machine/block_device.h"
#include "support/scsi_drive_model.h"
#include "support/temp_dir.h"

using platform::Error;
using testsupport::ScsiDriveModel;
using testsupport::ScsiDriveProfile;

namespace {

constexpr uint32_t kSectors = 2048;

// An image of kSectors 512-byte sectors with a mark in sector 0, and the model over it.
struct Rig {
  explicit Rig(const ScsiDriveProfile& profile) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::ftruncate(fd, kSectors * 512), 0);
    EXPECT_EQ(::pwrite(fd, "MARK", 4, 0), 4);
    model = std::make_unique<ScsiDriveModel>(profile, file);
  }
  ~Rig() { ::close(fd); }
  std::unique_ptr<machine::AttachedDevice> Device() {
    auto d = std::make_unique<machine::AttachedDevice>(::dup(fd), true, model->Transport());
    d->scsiDrive()->setPollMilliseconds(20);
    return d;
  }
  size_t Count(const std::string& prefix) {
    const auto log = model->Log();
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  size_t Index(const std::string& line) {
    const auto log = model->Log();
    return std::find(log.begin(), log.end(), line) - log.begin();
  }
  testsupport::TempDir dir;
  std::string file = dir / "medium";
  int fd = -1;
  std::unique_ptr<ScsiDriveModel> model;
};

class EachDrive : public ::testing::TestWithParam<ScsiDriveProfile> {};

TEST_P(EachDrive, PhysicalFormatEndsFormattedWithRisingProgress) {
  Rig rig(GetParam());
  rig.model->SetFormatted(false);
  rig.model->SetFormatTime(3600, 400);  // an hour on the drive: no command limit may cover it
  auto device = rig.Device();
  machine::AttachedDevice::Status status;
  ASSERT_EQ(device->Probe(&status), Error::kSuccess);
  EXPECT_FALSE(status.formatted);

  std::vector<int> seen;
  ASSERT_EQ(device->Format(kSectors * 512ull,
                           [&](int percent) {
                             if (percent >= 0) seen.push_back(percent);
                             return true;
                           }),
            Error::kSuccess);
  EXPECT_TRUE(rig.model->formatted());
  EXPECT_EQ(rig.Count("format broken off"), 0u);
  EXPECT_EQ(rig.Count("FORMAT UNIT fov immed"), 1u);
  ASSERT_GE(seen.size(), 2u) << "progress told " << rig.model->ProgressTold().size() << " times";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LT(seen.front(), seen.back());
  // The drive's format blanks the medium; the layer waited for its end.
  char mark[4] = {1, 1, 1, 1};
  ASSERT_EQ(::pread(rig.fd, mark, 4, 0), 4);
  EXPECT_EQ(std::string(mark, 4), std::string(4, '\0'));

  ASSERT_EQ(device->Probe(&status), Error::kSuccess);
  EXPECT_TRUE(status.formatted);
  EXPECT_EQ(status.sectors, kSectors);
  EXPECT_EQ(status.bytesPerSector, 512u);
  EXPECT_FALSE(status.writeProtected);
  // Mode data is asked for by its header only, the form the drive knows first.
  EXPECT_EQ(rig.Count("MODE SENSE(6) 4"), 2u);
  EXPECT_EQ(rig.Count("MODE SENSE") - rig.Count("MODE SENSE(6) 4"), 0u);
}

TEST_P(EachDrive, EjectAllowsRemovalFirst) {
  Rig rig(GetParam());
  auto device = rig.Device();
  EXPECT_EQ(device->CheckVerify(), Error::kSuccess);
  EXPECT_EQ(device->Eject(), Error::kSuccess);
  EXPECT_FALSE(rig.model->present());
  EXPECT_LT(rig.Index("PREVENT ALLOW allow"), rig.Index("START STOP UNIT eject"));
  EXPECT_EQ(device->CheckVerify(), Error::kNotReady);
}

INSTANTIATE_TEST_SUITE_P(Profiles, EachDrive, ::testing::ValuesIn(testsupport::ScsiDriveProfiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// A drive without PREVENT ALLOW MEDIUM REMOVAL has no lock to release: it still ejects.
TEST(DriveModel, ADriveWithoutPreventAllowStillEjects) {
  ScsiDriveProfile noLock{"NoPreventAllow"};
  noLock.knowsPreventAllow = false;
  Rig rig(noLock);
  auto device = rig.Device();
  EXPECT_EQ(device->PreventRemoval(true), Error::kInvalidFunction);
  EXPECT_EQ(device->Eject(), Error::kSuccess);
  EXPECT_FALSE(rig.model->present());
  EXPECT_LT(rig.Index("PREVENT ALLOW refused"), rig.Index("START STOP UNIT eject"));
}

TEST(DriveModel, ChangesTimeoutsAndBadSectorsHaveTheirErrors) {
  Rig rig(*testsupport::FindScsiDriveProfile("Spc4"));
  auto device = rig.Device();
  EXPECT_EQ(device->CheckVerify(), Error::kSuccess);
  // Another medium is reported once; a probe takes the report and says so.
  rig.model->ExchangeMedium();
  EXPECT_EQ(device->CheckVerify(), Error::kMediaChanged);
  EXPECT_EQ(device->CheckVerify(), Error::kSuccess);
  rig.model->ExchangeMedium();
  machine::AttachedDevice::Status status;
  ASSERT_EQ(device->Probe(&status), Error::kSuccess);
  EXPECT_TRUE(status.changed);

  rig.model->AddBadSector(100);
  rig.model->SetNeverWritten(1000, 10);
  EXPECT_EQ(device->Verify(0, 100, 512), Error::kSuccess);
  EXPECT_EQ(device->Verify(50, 100, 512), Error::kCrc);
  EXPECT_EQ(device->Verify(995, 10, 512), Error::kNoDataDetected);  // blank check

  rig.model->SetWriteProtected(true);
  ASSERT_EQ(device->Probe(&status), Error::kSuccess);
  EXPECT_TRUE(status.writeProtected);
  EXPECT_EQ(device->Format(kSectors * 512ull, nullptr), Error::kWriteProtect);

  // A drive that never answers its MODE SENSE is not ready, and the probe says so at once.
  rig.model->HangOnModeSense();
  EXPECT_EQ(device->Probe(&status), Error::kNotReady);
}

TEST(DriveModel, ScsiTwoRunsAFormatWithoutFovBeforeItAnswers) {
  // What the layer must not send: IMMED without FOV to a SCSI-2 drive formats synchronously,
  // and a short command limit leaves the medium "format corrupted".
  Rig rig(*testsupport::FindScsiDriveProfile("Scsi2"));
  const uint8_t cdb[6] = {0x04, 0x10, 0, 0, 0, 0};
  uint8_t header[4] = {0, 0x02, 0, 0};
  const auto reply = rig.model->Execute(cdb, 6, machine::ScsiDirection::kOut, header, 4, 30);
  EXPECT_EQ(reply.outcome, machine::ScsiReply::Outcome::kTimeout);
  auto device = rig.Device();
  machine::AttachedDevice::Status status;
  ASSERT_EQ(device->Probe(&status), Error::kSuccess);
  EXPECT_FALSE(status.formatted);
}

}  // namespace
