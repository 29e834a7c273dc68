#pragma once
// A SCSI MO drive as a state machine over a medium (an image file or a loop device): a
// format that takes time and tells its progress, media that are exchanged, removed and
// protected, bad and never-written sectors, and the ways real drives differ from one
// another as profiles. The SCSI layer's tests send their commands here instead of SG_IO.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/scsi_drive.h"

namespace testsupport {

// What sets one kind of drive apart.
struct ScsiDriveProfile {
  const char* name;
  uint8_t peripheralType = 7;       // INQUIRY: 7 optical memory device, 0 direct access
  // REQUEST SENSE during a format: SPC-4's NO SENSE + 04/04 with the progress field; else
  // NOT READY + 04/04 without it.
  bool progressInRequestSense = true;
  bool progressInTestUnitReady = true;  // TEST UNIT READY's NOT READY + 04/04 carries the field
  bool immedNeedsFov = false;       // SCSI-2: IMMED counts only with FOV set
  bool modeSense10 = true;          // knows MODE SENSE(10)
  bool hangsOnLongModeSense = false;  // a MODE SENSE asking for more than it has never answers
  bool preventedAtOpen = false;     // the kernel's first open sent PREVENT MEDIUM REMOVAL
  bool knowsPreventAllow = true;    // else PREVENT ALLOW MEDIUM REMOVAL is an unknown command
};

inline void PrintTo(const ScsiDriveProfile& p, std::ostream* os) { *os << p.name; }

// Fixed-format sense data; progress 0..65535 sets the sense-key specific progress field.
std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq, int progress = -1);

// The drives the layer must work with, one row each.
const std::vector<ScsiDriveProfile>& ScsiDriveProfiles();
const ScsiDriveProfile* FindScsiDriveProfile(const std::string& name);

class ScsiDriveModel {
 public:
  // medium: an image file or a block device; a file has blockSize-byte sectors.
  ScsiDriveModel(const ScsiDriveProfile& profile, const std::string& medium, uint32_t blockSize = 512);
  // A format still running goes on to its end, as the drive's would.
  ~ScsiDriveModel();

  machine::ScsiReply Execute(const uint8_t* cdb, size_t length, machine::ScsiDirection direction, uint8_t* data,
                             uint32_t dataLength, int timeoutSeconds);
  // A transport onto this drive, one per open of the device.
  std::unique_ptr<machine::IScsiTransport> Transport();

  // The world around the drive.
  void ExchangeMedium();  // another medium: a unit attention for the next command
  void SetFormatted(bool formatted);
  void SetWriteProtected(bool on);
  void AddBadSector(uint64_t lba);
  void SetNeverWritten(uint64_t first, uint64_t count);
  // A format takes this long on the drive (what command time limits are held against) and
  // this long in fact.
  void SetFormatTime(int driveSeconds, int realMilliseconds);
  // The medium is exchanged as soon as a format ends (for a change in the middle of an edit).
  void ExchangeMediumAfterFormat();
  // The medium is exchanged once a TEST UNIT READY has found the format ended: the layer has
  // seen the format done, and only a look at the medium afterwards meets the other one.
  void ExchangeMediumOnceFormatEndIsTold();
  // Every MODE SENSE goes unanswered, however short.
  void HangOnModeSense();
  // Each command and event as one line: "TEST UNIT READY", "FORMAT UNIT fov immed" ...
  std::vector<std::string> Log();
  // The percents the drive told, in order.
  std::vector<int> ProgressTold();
  bool present();
  bool formatted();
  bool prevented();
  // Also appends every log line to this file as it happens (for a drive in another process).
  void LogTo(const std::string& file);

 private:
  using Reply = machine::ScsiReply;
  Reply Check(uint8_t key, uint8_t asc, uint8_t ascq, int progress = -1);
  void Note(const std::string& line);
  void Advance();          // the running format's end, once its time is over
  void CompleteFormat();   // zeroes the medium and gives it its format
  int Percent() const;
  uint64_t Sectors() const;
  Reply ModeSense(bool ten, uint32_t allocation, uint8_t* data, uint32_t dataLength);
  Reply Format(const uint8_t* cdb, const uint8_t* data, uint32_t dataLength, int timeoutSeconds);
  Reply Verify(const uint8_t* cdb);

  std::mutex mutex_;
  const ScsiDriveProfile profile_;
  const std::string medium_;
  uint32_t blockSize_;
  uint64_t bytes_ = 0;
  bool present_ = true;
  bool formatted_ = true;
  bool protected_ = false;
  bool prevented_;
  bool unitAttention_ = false;
  bool formatting_ = false;
  bool exchangeAfterFormat_ = false;
  bool exchangeAfterFormatTold_ = false;
  bool formatEnded_ = false;
  bool modeSenseHangs_ = false;
  std::chrono::steady_clock::time_point formatStart_;
  int formatDriveS_ = 1800;
  int formatRealMs_ = 1200;
  std::set<uint64_t> bad_;
  std::vector<std::pair<uint64_t, uint64_t>> neverWritten_;
  std::vector<std::string> log_;
  std::vector<int> progress_;
  std::string logFile_;
};

// The test rig of kelvoran-cli-model: KELVORAN_SCSI_MODEL="profile=NAME device=PATH
// [unformatted] [exchange-after-format] [mode-sense-hangs] [format-ms=N] [log=FILE]" routes the SCSI commands of
// the attached drive on PATH to one model for the whole process.
void InstallScsiModelFromEnvironment();

}  // namespace testsupport
