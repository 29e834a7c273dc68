#pragma once
// SCSI commands to a real MO drive, and what their sense data means as NT errors.
//
// ScsiDrive builds the command blocks; a transport carries them. The machine's transport is
// SG_IO through libsgutils2 (MakeSgTransport); tests give a fake that records the blocks and
// answers canned data and sense.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/errors.h"

namespace machine {

enum class ScsiDirection { kNone, kIn, kOut };

struct ScsiReply {
  enum class Outcome { kDone, kTimeout, kTransportError, kOsError } outcome = Outcome::kDone;
  uint8_t status = 0;            // SCSI status, when done
  std::vector<uint8_t> sense;    // sense bytes returned with CHECK CONDITION
  uint32_t transferred = 0;      // data bytes moved
  int osError = 0;               // errno, for kOsError
};

class IScsiTransport {
 public:
  virtual ~IScsiTransport() = default;
  virtual ScsiReply Execute(const uint8_t* cdb, size_t cdbLength, ScsiDirection direction, uint8_t* data,
                            uint32_t dataLength, int timeoutSeconds) = 0;
};

// SG_IO on an open device (the fd stays the caller's).
std::unique_ptr<IScsiTransport> MakeSgTransport(int fd);

// Sense data, decoded: key, additional sense code and qualifier.
struct SenseCode {
  uint8_t key = 0, asc = 0, ascq = 0;
};
bool DecodeSense(const std::vector<uint8_t>& sense, SenseCode* code);
// The NT error a reply stands for; kSuccess for GOOD and for recovered errors.
platform::Error MapReply(const ScsiReply& reply);

class ScsiDrive {
 public:
  explicit ScsiDrive(IScsiTransport& transport) : transport_(transport) {}

  // What the last command's sense said (zero when it had none).
  const SenseCode& lastSense() const { return last_; }
  bool LastWasFormatCorrupted() const { return last_.key == 0x03 && last_.asc == 0x31; }

  platform::Error TestUnitReady();
  platform::Error ReadCapacity(uint64_t* sectors, uint32_t* blockSize);
  platform::Error WriteProtected(bool* protectedMedium);
  platform::Error PreventRemoval(bool prevent);
  // ALLOW first (the kernel prevents removal at the first open of a removable device), then
  // START STOP UNIT with LoEj: stop and unload.
  platform::Error Eject();
  // Called at every poll of a format with its percent (-1 while the drive tells none); false
  // stops the wait. The drive formats on regardless: no drive can abandon a format.
  using FormatProgress = std::function<bool(int percent)>;
  // FORMAT UNIT with FOV and IMMED, then REQUEST SENSE (and TEST UNIT READY where that tells
  // nothing) until the drive no longer reports a format in progress. A stopped wait:
  // kOperationAborted; another medium reported while it ran: kMediaChanged.
  platform::Error Format(const FormatProgress& progress);
  // VERIFY(10) over [lba, lba + count), split into commands of at most 65535 blocks.
  platform::Error Verify(uint32_t lba, uint64_t count);

  // Time between polls during a format (tests poll without pause).
  void setPollMilliseconds(int ms) { pollMs_ = ms; }
  // A format that has not ended after this long fails with the timeout; also the limit of
  // FORMAT UNIT itself, for a drive that formats before it answers.
  void setFormatLimitSeconds(int s) { formatLimitS_ = s; }

 private:
  // One poll of a running format: true while it runs, with *percent from the sense-key
  // specific field (-1 when none); false when it has ended, *result saying how.
  bool FormatRunning(int* percent, platform::Error* result);
  platform::Error Run(const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data, uint32_t length,
                      int timeoutSeconds, uint32_t* transferred = nullptr);

  IScsiTransport& transport_;
  SenseCode last_;
  std::vector<uint8_t> lastSenseBytes_;  // of the last CHECK CONDITION
  bool mediumChanged_ = false;           // a format's polls heard of another medium
  int pollMs_ = 1000;
  int formatLimitS_ = 4 * 3600;
};

}  // namespace machine
