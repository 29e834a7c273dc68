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
  if (reply.outcome == ScsiReply::Outcome::kDone && reply.status == SAM_STAT_CHECK_CONDITION)
    DecodeSense(reply.sense, &last_);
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
  uint8_t d[192] = {};
  uint32_t got = 0;
  // MODE SENSE(6) first, as most drives know it; (10) where a drive refuses (6).
  Error e = Run({0x1A, 0, 0x3F, 0, sizeof d, 0}, ScsiDirection::kIn, d, sizeof d, kShortCommandS, &got);
  if (platform::Ok(e)) {
    if (got < 4) return Error::kIoDevice;
    *protectedMedium = d[2] & 0x80;
    return e;
  }
  if (e != Error::kInvalidFunction && e != Error::kInvalidParameter) return e;
  e = Run({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, sizeof d, 0}, ScsiDirection::kIn, d, sizeof d, kShortCommandS, &got);
  if (!platform::Ok(e)) return e;
  if (got < 8) return Error::kIoDevice;
  *protectedMedium = d[3] & 0x80;
  return e;
}

Error ScsiDrive::PreventRemoval(bool prevent) {
  return Run({0x1E, 0, 0, 0, static_cast<uint8_t>(prevent ? 1 : 0), 0}, ScsiDirection::kNone, nullptr, 0, kShortCommandS);
}

Error ScsiDrive::Eject() { return Run({0x1B, 0, 0, 0, 0x02, 0}, ScsiDirection::kNone, nullptr, 0, kEjectS); }

Error ScsiDrive::Format(const std::function<void(int percent)>& progress) {
  // FmtData with a short parameter list header whose IMMED bit returns at once; the
  // drive's defaults for everything else.
  uint8_t header[4] = {0, 0x02, 0, 0};
  Error e = Run({0x04, 0x10, 0, 0, 0, 0}, ScsiDirection::kOut, header, sizeof header, kShortCommandS);
  if (!platform::Ok(e)) return e;
  const auto start = std::chrono::steady_clock::now();
  int lastPercent = -1;
  for (;;) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(formatLimitS_)) return Error::kSemTimeout;
    std::vector<uint8_t> sense(252);
    uint32_t got = 0;
    e = Run({0x03, 0, 0, 0, static_cast<uint8_t>(sense.size()), 0}, ScsiDirection::kIn, sense.data(),
            static_cast<uint32_t>(sense.size()), kShortCommandS, &got);
    if (!platform::Ok(e)) return e;
    sense.resize(got);
    SenseCode s;
    if (!DecodeSense(sense, &s)) {
      last_ = {};
      return Error::kSuccess;  // nothing to report: the format has ended
    }
    last_ = s;
    int field = 0;
    const bool inProgress = s.key == SPC_SK_NOT_READY && s.asc == 0x04 && s.ascq == 0x04;
    if (!inProgress) return MapSense(s);
    if (sg_get_sense_progress_fld(sense.data(), static_cast<int>(sense.size()), &field)) {
      const int percent = static_cast<int>(static_cast<int64_t>(field) * 100 / 65536);
      if (percent != lastPercent && progress) progress(percent);
      lastPercent = percent;
    }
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
