#include "platform/machine/scsi_drive.h"

#include <scsi/sg_lib.h>
#include <scsi/sg_pt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace machine {
namespace {

using platform::Error;

// Time limits of single commands, in seconds: generous, as an MO drive spins up slowly.
constexpr int kShortCommandS = 30;
constexpr int kEjectS = 120;
constexpr int kVerifyS = 600;
constexpr uint32_t kMaxVerifyBlocks = 0xFFFF;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

class SgTransport final : public IScsiTransport {
 public:
  explicit SgTransport(int fd) : fd_(fd) {}

  ScsiReply Execute(const uint8_t* cdb, size_t cdbLength, ScsiDirection direction, uint8_t* data,
                    uint32_t dataLength, int timeoutSeconds) override {
    ScsiReply reply;
    sg_pt_base* pt = construct_scsi_pt_obj();
    if (!pt) {
      reply.outcome = ScsiReply::Outcome::kOsError;
      reply.osError = ENOMEM;
      return reply;
    }
    uint8_t sense[64] = {};
    set_scsi_pt_cdb(pt, cdb, static_cast<int>(cdbLength));
    set_scsi_pt_sense(pt, sense, sizeof sense);
    if (direction == ScsiDirection::kIn) set_scsi_pt_data_in(pt, data, static_cast<int>(dataLength));
    if (direction == ScsiDirection::kOut) set_scsi_pt_data_out(pt, data, static_cast<int>(dataLength));
    const int r = do_scsi_pt(pt, fd_, timeoutSeconds, 0);
    if (r == SCSI_PT_DO_TIMEOUT) {
      reply.outcome = ScsiReply::Outcome::kTimeout;
    } else if (r < 0) {
      reply.outcome = ScsiReply::Outcome::kOsError;
      reply.osError = -r;
    } else if (r > 0) {
      reply.outcome = ScsiReply::Outcome::kTransportError;
    } else {
      switch (get_scsi_pt_result_category(pt)) {
        case SCSI_PT_RESULT_TRANSPORT_ERR:
          // The host adapter's time-out is a time-out too.
          reply.outcome = get_scsi_pt_transport_err(pt) == 3 ? ScsiReply::Outcome::kTimeout
                                                               : ScsiReply::Outcome::kTransportError;
          break;
        case SCSI_PT_RESULT_OS_ERR:
          reply.outcome = ScsiReply::Outcome::kOsError;
          reply.osError = get_scsi_pt_os_err(pt);
          break;
        default:
          reply.status = static_cast<uint8_t>(get_scsi_pt_status_response(pt));
          reply.sense.assign(sense, sense + std::clamp(get_scsi_pt_sense_len(pt), 0, static_cast<int>(sizeof sense)));
          if (direction == ScsiDirection::kIn)
            reply.transferred = dataLength - static_cast<uint32_t>(std::clamp(get_scsi_pt_resid(pt), 0,
                                                                              static_cast<int>(dataLength)));
          else if (direction == ScsiDirection::kOut)
            reply.transferred = dataLength;
          break;
      }
    }
    destruct_scsi_pt_obj(pt);
    return reply;
  }

 private:
  int fd_;
};

Error MapSense(const SenseCode& s) {
  // "Logical unit not ready" (a format in progress among them) is that, whatever the key:
  // SPC-4 drives give NO SENSE to it during a format.
  if (s.asc == 0x04 && s.key == SPC_SK_NO_SENSE) return Error::kNotReady;
  switch (s.key) {
    case SPC_SK_NO_SENSE:
    case SPC_SK_RECOVERED_ERROR:
    case SPC_SK_COMPLETED:
      return Error::kSuccess;
    case SPC_SK_NOT_READY:
      // "Medium format corrupted" is the unformatted state, whatever key a drive gives it.
      return s.asc == 0x31 ? Error::kCrc : Error::kNotReady;
    case SPC_SK_MEDIUM_ERROR:
    case SPC_SK_BLANK_CHECK:
    case SPC_SK_MISCOMPARE:
      return Error::kCrc;
    case SPC_SK_HARDWARE_ERROR:
      return Error::kIoDevice;
    case SPC_SK_ILLEGAL_REQUEST:
      if (s.asc == 0x20) return Error::kInvalidFunction;  // no such command
      if (s.asc == 0x21) return Error::kSectorNotFound;   // block address out of range
      if (s.asc == 0x53 && s.ascq == 0x02) return Error::kAccessDenied;  // removal prevented
      return Error::kInvalidParameter;
    case SPC_SK_UNIT_ATTENTION:
      return Error::kMediaChanged;
    case SPC_SK_DATA_PROTECT:
      return Error::kWriteProtect;
    case SPC_SK_VOLUME_OVERFLOW:
      return Error::kSectorNotFound;
    default:
      return Error::kGenFailure;
  }
}

}  // namespace

std::unique_ptr<IScsiTransport> MakeSgTransport(int fd) { return std::make_unique<SgTransport>(fd); }

bool DecodeSense(const std::vector<uint8_t>& sense, SenseCode* code) {
  *code = {};
  sg_scsi_sense_hdr h{};
  if (sense.empty() || !sg_scsi_normalize_sense(sense.data(), static_cast<int>(sense.size()), &h)) return false;
  *code = {h.sense_key, h.asc, h.ascq};
  return true;
}

Error MapReply(const ScsiReply& reply) {
  switch (reply.outcome) {
    case ScsiReply::Outcome::kTimeout:
      return Error::kSemTimeout;
    case ScsiReply::Outcome::kTransportError:
      return Error::kIoDevice;
    case ScsiReply::Outcome::kOsError:
      switch (reply.osError) {
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
          return Error::kNotReady;
        case EACCES:
        case EPERM:
          return Error::kAccessDenied;
        case ENOTTY:
        case EINVAL:
        case EOPNOTSUPP:
          return Error::kInvalidFunction;
        default:
          return Error::kGenFailure;
      }
    case ScsiReply::Outcome::kDone:
      break;
  }
  switch (reply.status) {
    case SAM_STAT_GOOD:
    case SAM_STAT_CONDITION_MET:
      return Error::kSuccess;
    case SAM_STAT_CHECK_CONDITION: {
      SenseCode s;
      if (!DecodeSense(reply.sense, &s)) return Error::kIoDevice;  // a failure that says nothing more
      return MapSense(s);
    }
    case SAM_STAT_BUSY:
    case SAM_STAT_TASK_SET_FULL:
      return Error::kNotReady;
    case SAM_STAT_RESERVATION_CONFLICT:
      return Error::kSharingViolation;  // another initiator holds the drive
    default:
      return Error::kIoDevice;
  }
}

Error ScsiDrive::Run(const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data, uint32_t length,
                     int timeoutSeconds, uint32_t* transferred) {
  ScsiReply reply = transport_.Execute(cdb.data(), cdb.size(), direction, data, length, timeoutSeconds);
  last_ = {};
  lastSenseBytes_.clear();
  if (reply.outcome == ScsiReply::Outcome::kDone && reply.status == SAM_STAT_CHECK_CONDITION) {
    DecodeSense(reply.sense, &last_);
    lastSenseBytes_ = reply.sense;
  }
  if (transferred) *transferred = reply.transferred;
  return MapReply(reply);
}

Error ScsiDrive::TestUnitReady() { return Run({0x00, 0, 0, 0, 0, 0}, ScsiDirection::kNone, nullptr, 0, kShortCommandS); }

Error ScsiDrive::ReadCapacity(uint64_t* sectors, uint32_t* blockSize) {
  uint8_t d[32] = {};
  uint32_t got = 0;
  Error e = Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiDirection::kIn, d, 8, kShortCommandS, &got);
  if (!platform::Ok(e)) return e;
  if (got < 8) return Error::kIoDevice;
  uint64_t last = Be32(d);
  *blockSize = Be32(d + 4);
  if (last == 0xFFFFFFFFu) {
    // Too large for READ CAPACITY(10): SERVICE ACTION IN(16), READ CAPACITY(16).
    e = Run({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, ScsiDirection::kIn, d, 32, kShortCommandS, &got);
    if (!platform::Ok(e)) return e;
    if (got < 12) return Error::kIoDevice;
    last = static_cast<uint64_t>(Be32(d)) << 32 | Be32(d + 4);
    *blockSize = Be32(d + 8);
  }
  if (*blockSize == 0) return Error::kCrc;  // no block size: no usable format
  if (last == UINT64_MAX) return Error::kIoDevice;  // a count that does not fit is no capacity
  *sectors = last + 1;
  return Error::kSuccess;
}

Error ScsiDrive::WriteProtected(bool* protectedMedium) {
  // The WP bit is in the header, and the header is all that is asked for: some drives hang
  // when asked for more mode data than they have (the kernel asks for the header first too).
  uint8_t d[8] = {};
  uint32_t got = 0;
  // MODE SENSE(6) first, as most drives know it; (10) where a drive refuses (6).
  Error e = Run({0x1A, 0, 0x3F, 0, 4, 0}, ScsiDirection::kIn, d, 4, kShortCommandS, &got);
  if (platform::Ok(e)) {
    if (got < 4) return Error::kIoDevice;
    *protectedMedium = d[2] & 0x80;
    return e;
  }
  if (e != Error::kInvalidFunction && e != Error::kInvalidParameter) return e;
  e = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}, ScsiDirection::kIn, d, 8, kShortCommandS, &got);
  if (!platform::Ok(e)) return e;
  if (got < 8) return Error::kIoDevice;
  *protectedMedium = d[3] & 0x80;
  return e;
}

Error ScsiDrive::PreventRemoval(bool prevent) {
  return Run({0x1E, 0, 0, 0, static_cast<uint8_t>(prevent ? 1 : 0), 0}, ScsiDirection::kNone, nullptr, 0, kShortCommandS);
}

Error ScsiDrive::Eject() {
  // A drive without PREVENT ALLOW has nothing to allow; any other refusal is the eject's too.
  if (Error e = PreventRemoval(false); !platform::Ok(e) && e != Error::kInvalidFunction) return e;
  return Run({0x1B, 0, 0, 0, 0x02, 0}, ScsiDirection::kNone, nullptr, 0, kEjectS);
}

namespace {

// The sense-key specific progress of a format, 0..100; -1 when the sense has none.
int ProgressOf(const std::vector<uint8_t>& sense) {
  int field = 0;
  if (sense.empty() || !sg_get_sense_progress_fld(sense.data(), static_cast<int>(sense.size()), &field)) return -1;
  return static_cast<int>(static_cast<int64_t>(field) * 100 / 65536);
}

bool FormatInProgress(const SenseCode& s) { return s.asc == 0x04 && s.ascq == 0x04; }

}  // namespace

bool ScsiDrive::FormatRunning(int* percent, Error* result) {
  *percent = -1;
  // REQUEST SENSE: an SPC-4 drive answers NO SENSE + 04/04 with the progress field during
  // a format, older ones NOT READY + 04/04; whatever the key, the field is the progress.
  std::vector<uint8_t> sense(252);
  uint32_t got = 0;
  Error e = Run({0x03, 0, 0, 0, static_cast<uint8_t>(sense.size()), 0}, ScsiDirection::kIn, sense.data(),
                static_cast<uint32_t>(sense.size()), kShortCommandS, &got);
  SenseCode requested;
  if (platform::Ok(e)) {
    sense.resize(got);
    DecodeSense(sense, &requested);
    if (requested.key == SPC_SK_UNIT_ATTENTION && requested.asc == 0x28) mediumChanged_ = true;
    *percent = ProgressOf(sense);
    if (*percent >= 0 || FormatInProgress(requested)) {
      last_ = requested;
      if (*percent >= 0) return true;
    }
  } else if (e == Error::kSemTimeout || e == Error::kIoDevice || e == Error::kGenFailure) {
    *result = e;  // the transport failed: the drive cannot be asked
    return false;
  } else {
    // Refused as a command: its own sense may still tell the format's state.
    requested = last_;
    *percent = ProgressOf(lastSenseBytes_);
    if (*percent >= 0) return true;
  }
  // TEST UNIT READY: what SCSI-2 drives report progress to, and the drive's state at the end.
  const Error ready = TestUnitReady();
  if (FormatInProgress(last_)) {
    if (const int p = ProgressOf(lastSenseBytes_); p >= 0) *percent = p;
    return true;
  }
  if (FormatInProgress(requested)) return true;  // no progress anywhere, but still formatting
  if (ready == Error::kMediaChanged) {
    // Reported once; a reset after the format is no matter, another medium is.
    if (last_.asc == 0x28) mediumChanged_ = true;
    return true;
  }
  if (platform::Ok(ready)) {
    // A failure that REQUEST SENSE reported outlives the drive's becoming ready.
    *result = requested.key > SPC_SK_RECOVERED_ERROR && requested.key != SPC_SK_UNIT_ATTENTION ? MapSense(requested)
                                                                                            : Error::kSuccess;
    if (!platform::Ok(*result)) last_ = requested;
    return false;
  }
  *result = ready;
  return false;
}

Error ScsiDrive::Format(const FormatProgress& progress) {
  // FmtData with a short parameter list header: FOV, so that IMMED counts on SCSI-2 drives
  // too, and IMMED; the drive's defaults for everything else. A drive that formats before it
  // answers all the same gets the format's whole time limit, not a short command's.
  uint8_t header[4] = {0, 0x82, 0, 0};
  Error e = Run({0x04, 0x10, 0, 0, 0, 0}, ScsiDirection::kOut, header, sizeof header, formatLimitS_);
  if (!platform::Ok(e)) return e;
  const auto start = std::chrono::steady_clock::now();
  mediumChanged_ = false;
  for (;;) {
    int percent = -1;
    Error result = Error::kSuccess;
    if (!FormatRunning(&percent, &result))
      return platform::Ok(result) && mediumChanged_ ? Error::kMediaChanged : result;
    if (progress && !progress(percent)) return Error::kOperationAborted;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(formatLimitS_)) return Error::kSemTimeout;
    if (pollMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollMs_));
  }
}

Error ScsiDrive::Verify(uint32_t lba, uint64_t count) {
  // VERIFY(10) names 32-bit blocks: a range past them would wrap to block 0.
  if (uint64_t{lba} + count > uint64_t{UINT32_MAX} + 1) return Error::kSectorNotFound;
  while (count > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxVerifyBlocks));
    Error e = Run({0x2F, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
                   static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                  ScsiDirection::kNone, nullptr, 0, kVerifyS);
    // Never-written sectors are no medium error: a surface check counts them apart.
    if (!platform::Ok(e) && last_.key == SPC_SK_BLANK_CHECK) return Error::kNoDataDetected;
    if (!platform::Ok(e)) return e;
    lba += n;
    count -= n;
  }
  return Error::kSuccess;
}

}  // namespace machine
