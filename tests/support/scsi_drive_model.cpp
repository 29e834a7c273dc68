#include "support/scsi_drive_model.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/machine/block_device.h"

namespace testsupport {

using machine::ScsiDirection;
using machine::ScsiReply;

const std::vector<ScsiDriveProfile>& ScsiDriveProfiles() {
  static const std::vector<ScsiDriveProfile> profiles = [] {
    std::vector<ScsiDriveProfile> p;
    ScsiDriveProfile spc4{"Spc4"};
    spc4.progressInTestUnitReady = false;  // REQUEST SENSE only
    p.push_back(spc4);
    ScsiDriveProfile scsi2{"Scsi2"};
    scsi2.progressInRequestSense = false;
    scsi2.immedNeedsFov = true;
    scsi2.modeSense10 = false;
    p.push_back(scsi2);
    ScsiDriveProfile direct{"DirectAccess"};
    direct.peripheralType = 0;
    p.push_back(direct);
    ScsiDriveProfile hangs{"HangsOnLongModeSense"};
    hangs.hangsOnLongModeSense = true;
    p.push_back(hangs);
    ScsiDriveProfile kernel{"KernelPrevents"};
    kernel.preventedAtOpen = true;
    p.push_back(kernel);
    return p;
  }();
  return profiles;
}

std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq, int progress) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  if (progress >= 0) {
    s[15] = 0x80;
    s[16] = static_cast<uint8_t>(progress >> 8);
    s[17] = static_cast<uint8_t>(progress);
  }
  return s;
}

const ScsiDriveProfile* FindScsiDriveProfile(const std::string& name) {
  for (const ScsiDriveProfile& p : ScsiDriveProfiles())
    if (name == p.name) return &p;
  return nullptr;
}

namespace {

constexpr uint8_t kNoSense = 0x00, kNotReady = 0x02, kMediumError = 0x03, kIllegalRequest = 0x05,
                  kUnitAttention = 0x06, kDataProtect = 0x07, kBlankCheck = 0x08;
// Mode data the drive has: header, one block descriptor, and a 12-byte page.
constexpr uint32_t kModePages = 8 + 12;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

ScsiReply Good(uint32_t transferred = 0) {
  ScsiReply r;
  r.transferred = transferred;
  return r;
}

ScsiReply TimedOut() {
  ScsiReply r;
  r.outcome = ScsiReply::Outcome::kTimeout;
  return r;
}

class ModelTransport final : public machine::IScsiTransport {
 public:
  explicit ModelTransport(ScsiDriveModel& model) : model_(model) {}
  ScsiReply Execute(const uint8_t* cdb, size_t length, ScsiDirection direction, uint8_t* data, uint32_t dataLength,
                    int timeoutSeconds) override {
    return model_.Execute(cdb, length, direction, data, dataLength, timeoutSeconds);
  }

 private:
  ScsiDriveModel& model_;
};

}  // namespace

ScsiDriveModel::ScsiDriveModel(const ScsiDriveProfile& profile, const std::string& medium, uint32_t blockSize)
    : profile_(profile), medium_(medium), blockSize_(blockSize), prevented_(profile.preventedAtOpen) {
  const int fd = ::open(medium.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    int sectorSize = 0;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
      ::ioctl(fd, BLKGETSIZE64, &bytes_);
      if (::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) blockSize_ = static_cast<uint32_t>(sectorSize);
    } else if (::fstat(fd, &st) == 0) {
      bytes_ = static_cast<uint64_t>(st.st_size);
    }
    ::close(fd);
  }
}

ScsiDriveModel::~ScsiDriveModel() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!formatting_) return;
  const auto end = formatStart_ + std::chrono::milliseconds(formatRealMs_);
  lock.unlock();
  std::this_thread::sleep_until(end);
  lock.lock();
  Advance();
}

std::unique_ptr<machine::IScsiTransport> ScsiDriveModel::Transport() { return std::make_unique<ModelTransport>(*this); }

void ScsiDriveModel::Note(const std::string& line) {
  log_.push_back(line);
  if (!logFile_.empty()) std::ofstream(logFile_, std::ios::app) << line << "\n";
}

uint64_t ScsiDriveModel::Sectors() const { return blockSize_ ? bytes_ / blockSize_ : 0; }

int ScsiDriveModel::Percent() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - formatStart_);
  return static_cast<int>(std::min<int64_t>(99, elapsed.count() * 100 / std::max(1, formatRealMs_)));
}

void ScsiDriveModel::CompleteFormat() {
  // Every sector is blank after a format: whatever was written while it ran is gone, so a
  // table written too early does not survive it.
  const int fd = ::open(medium_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    uint64_t range[2] = {0, bytes_};
    if (::ioctl(fd, BLKZEROOUT, range) != 0)
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes_));
    ::close(fd);
  }
  formatting_ = false;
  formatted_ = true;
  bad_.clear();
  Note("format ended");
  formatEnded_ = true;
  if (exchangeAfterFormat_) {
    exchangeAfterFormat_ = false;
    unitAttention_ = true;
    Note("medium exchanged");
  }
}

void ScsiDriveModel::Advance() {
  if (formatting_ && std::chrono::steady_clock::now() >= formatStart_ + std::chrono::milliseconds(formatRealMs_))
    CompleteFormat();
}

ScsiReply ScsiDriveModel::Check(uint8_t key, uint8_t asc, uint8_t ascq, int progress) {
  ScsiReply r;
  r.status = 0x02;
  r.sense = FixedSense(key, asc, ascq, progress);
  return r;
}

ScsiReply ScsiDriveModel::Execute(const uint8_t* cdb, size_t length, ScsiDirection direction, uint8_t* data,
                                  uint32_t dataLength, int timeoutSeconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  Advance();
  if (length < 6) return Check(kIllegalRequest, 0x20, 0);
  const uint8_t op = cdb[0];
  auto in = [&](const std::vector<uint8_t>& bytes) {
    const uint32_t n = std::min<uint32_t>(dataLength, static_cast<uint32_t>(bytes.size()));
    if (direction == ScsiDirection::kIn && data) std::memcpy(data, bytes.data(), n);
    return Good(n);
  };
  const int progressField = formatting_ ? Percent() * 65536 / 100 : -1;

  // Commands that a unit attention and a format leave alone.
  if (op == 0x12) {  // INQUIRY
    Note("INQUIRY");
    std::vector<uint8_t> d(36, ' ');
    d[0] = profile_.peripheralType;
    d[1] = 0x80;  // removable
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = 31;
    return in(d);
  }
  if (op == 0x03) {  // REQUEST SENSE
    Note("REQUEST SENSE");
    if (unitAttention_) {
      unitAttention_ = false;
      return in(FixedSense(kUnitAttention, 0x28, 0, -1));
    }
    if (formatting_) {
      progress_.push_back(Percent());
      return in(profile_.progressInRequestSense ? FixedSense(kNoSense, 0x04, 0x04, progressField)
                                                : FixedSense(kNotReady, 0x04, 0x04, -1));
    }
    return in(FixedSense(kNoSense, 0, 0, -1));
  }
  if (op == 0x1E && !profile_.knowsPreventAllow) {
    Note("PREVENT ALLOW refused");
    return Check(kIllegalRequest, 0x20, 0);
  }
  if (op == 0x1E) {  // PREVENT ALLOW MEDIUM REMOVAL
    prevented_ = cdb[4] & 1;
    Note(std::string("PREVENT ALLOW ") + (prevented_ ? "prevent" : "allow"));
    return Good();
  }
  if (unitAttention_) {
    unitAttention_ = false;
    Note("unit attention");
    return Check(kUnitAttention, 0x28, 0);
  }
  if (!present_ && op != 0x1B) return Check(kNotReady, 0x3A, 0);
  if (formatting_ && op != 0x1B) {
    Note(op == 0x00 ? "TEST UNIT READY" : "busy formatting");
    if (op == 0x00) progress_.push_back(Percent());
    return Check(kNotReady, 0x04, 0x04, op == 0x00 && profile_.progressInTestUnitReady ? progressField : -1);
  }
  switch (op) {
    case 0x00:  // TEST UNIT READY
      Note("TEST UNIT READY");
      if (!formatted_) return Check(kMediumError, 0x31, 0);
      if (exchangeAfterFormatTold_ && formatEnded_) {
        // The format's end has been seen ready; the next command meets the other medium.
        exchangeAfterFormatTold_ = false;
        unitAttention_ = true;
        Note("medium exchanged");
      }
      return Good();
    case 0x25: {  // READ CAPACITY(10)
      Note("READ CAPACITY(10)");
      if (!formatted_) return Check(kMediumError, 0x31, 0);
      std::vector<uint8_t> d(8, 0);
      PutBe32(d.data(), static_cast<uint32_t>(std::min<uint64_t>(Sectors() - 1, 0xFFFFFFFFu)));
      PutBe32(d.data() + 4, blockSize_);
      return in(d);
    }
    case 0x1A:
    case 0x5A: {
      const bool ten = op == 0x5A;
      const uint32_t allocation = ten ? static_cast<uint32_t>(cdb[7]) << 8 | cdb[8] : cdb[4];
      Note(std::string(ten ? "MODE SENSE(10) " : "MODE SENSE(6) ") + std::to_string(allocation));
      return ModeSense(ten, allocation, data, dataLength);
    }
    case 0x1B: {  // START STOP UNIT
      const bool loej = cdb[4] & 0x02, start = cdb[4] & 0x01;
      Note(std::string("START STOP UNIT") + (loej ? (start ? " load" : " eject") : ""));
      if (!loej) return Good();
      if (!start) {
        if (prevented_) return Check(kIllegalRequest, 0x53, 0x02);
        present_ = false;
        return Good();
      }
      present_ = true;
      unitAttention_ = true;
      return Good();
    }
    case 0x04:
      return Format(cdb, data, dataLength, timeoutSeconds);
    case 0x2F:
      return Verify(cdb);
    default:
      Note("unknown command " + std::to_string(op));
      return Check(kIllegalRequest, 0x20, 0);
  }
}

ScsiReply ScsiDriveModel::ModeSense(bool ten, uint32_t allocation, uint8_t* data, uint32_t dataLength) {
  if (ten && !profile_.modeSense10) return Check(kIllegalRequest, 0x20, 0);
  const uint32_t header = ten ? 8 : 4;
  const uint32_t total = header + kModePages;
  // Some drives never answer a request for more than they have; the host gives up.
  if ((profile_.hangsOnLongModeSense && allocation > total) || modeSenseHangs_) return TimedOut();
  std::vector<uint8_t> d(total, 0);
  if (ten) {
    d[1] = static_cast<uint8_t>(total - 2);
    d[3] = protected_ ? 0x80 : 0;
    d[7] = 8;
  } else {
    d[0] = static_cast<uint8_t>(total - 1);
    d[2] = protected_ ? 0x80 : 0;
    d[3] = 8;
  }
  PutBe32(d.data() + header + 4, blockSize_);
  const uint32_t n = std::min({allocation, dataLength, total});
  if (data) std::memcpy(data, d.data(), n);
  return Good(n);
}

ScsiReply ScsiDriveModel::Format(const uint8_t* cdb, const uint8_t* data, uint32_t dataLength, int timeoutSeconds) {
  const bool fmtData = cdb[1] & 0x10;
  const bool fov = fmtData && dataLength >= 2 && (data[1] & 0x80);
  const bool immedBit = fmtData && dataLength >= 2 && (data[1] & 0x02);
  Note(std::string("FORMAT UNIT") + (fov ? " fov" : "") + (immedBit ? " immed" : ""));
  if (protected_) return Check(kDataProtect, 0x27, 0);
  const bool immediate = immedBit && (fov || !profile_.immedNeedsFov);
  formatted_ = false;
  formatting_ = true;
  formatEnded_ = false;
  formatStart_ = std::chrono::steady_clock::now();
  if (immediate) return Good();
  // The drive answers when it has formatted. A host that gives up first resets it half way,
  // and leaves the medium "format corrupted".
  if (timeoutSeconds < formatDriveS_) {
    formatting_ = false;
    Note("format broken off by the host's reset");
    return TimedOut();
  }
  mutex_.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(formatRealMs_));
  mutex_.lock();
  Advance();
  return Good();
}

ScsiReply ScsiDriveModel::Verify(const uint8_t* cdb) {
  const uint64_t lba = Be32(cdb + 2);
  const uint64_t count = static_cast<uint64_t>(cdb[7]) << 8 | cdb[8];
  Note("VERIFY(10) " + std::to_string(lba) + " " + std::to_string(count));
  if (!formatted_) return Check(kMediumError, 0x31, 0);
  if (lba + count > Sectors()) return Check(kIllegalRequest, 0x21, 0);
  for (uint64_t s : bad_)
    if (s >= lba && s < lba + count) return Check(kMediumError, 0x11, 0);
  for (const auto& [first, n] : neverWritten_)
    if (first < lba + count && lba < first + n) return Check(kBlankCheck, 0, 0);
  return Good();
}

void ScsiDriveModel::ExchangeMedium() {
  std::lock_guard<std::mutex> guard(mutex_);
  unitAttention_ = true;
  present_ = true;
  Note("medium exchanged");
}

void ScsiDriveModel::ExchangeMediumAfterFormat() {
  std::lock_guard<std::mutex> guard(mutex_);
  exchangeAfterFormat_ = true;
}

void ScsiDriveModel::ExchangeMediumOnceFormatEndIsTold() {
  std::lock_guard<std::mutex> guard(mutex_);
  exchangeAfterFormatTold_ = true;
}

void ScsiDriveModel::HangOnModeSense() {
  std::lock_guard<std::mutex> guard(mutex_);
  modeSenseHangs_ = true;
}

void ScsiDriveModel::SetFormatted(bool formatted) {
  std::lock_guard<std::mutex> guard(mutex_);
  formatted_ = formatted;
}

void ScsiDriveModel::SetWriteProtected(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  protected_ = on;
}

void ScsiDriveModel::AddBadSector(uint64_t lba) {
  std::lock_guard<std::mutex> guard(mutex_);
  bad_.insert(lba);
}

void ScsiDriveModel::SetNeverWritten(uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  neverWritten_.push_back({first, count});
}

void ScsiDriveModel::SetFormatTime(int driveSeconds, int realMilliseconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  formatDriveS_ = driveSeconds;
  formatRealMs_ = realMilliseconds;
}

void ScsiDriveModel::LogTo(const std::string& file) {
  std::lock_guard<std::mutex> guard(mutex_);
  logFile_ = file;
}

std::vector<std::string> ScsiDriveModel::Log() {
  std::lock_guard<std::mutex> guard(mutex_);
  return log_;
}

std::vector<int> ScsiDriveModel::ProgressTold() {
  std::lock_guard<std::mutex> guard(mutex_);
  return progress_;
}

bool ScsiDriveModel::present() {
  std::lock_guard<std::mutex> guard(mutex_);
  return present_;
}

bool ScsiDriveModel::formatted() {
  std::lock_guard<std::mutex> guard(mutex_);
  Advance();
  return formatted_;
}

bool ScsiDriveModel::prevented() {
  std::lock_guard<std::mutex> guard(mutex_);
  return prevented_;
}

void InstallScsiModelFromEnvironment() {
  const char* setting = std::getenv("KELVORAN_SCSI_MODEL");
  if (!setting || !*setting) return;
  std::istringstream words(setting);
  std::string profile, device, log;
  bool unformatted = false, exchange = false, hangs = false;
  int formatMs = -1;
  for (std::string w; words >> w;) {
    if (w.rfind("profile=", 0) == 0) profile = w.substr(8);
    else if (w.rfind("device=", 0) == 0) device = w.substr(7);
    else if (w.rfind("log=", 0) == 0) log = w.substr(4);
    else if (w.rfind("format-ms=", 0) == 0) formatMs = std::atoi(w.c_str() + 10);
    else if (w == "unformatted") unformatted = true;
    else if (w == "exchange-after-format") exchange = true;
    else if (w == "mode-sense-hangs") hangs = true;
  }
  const ScsiDriveProfile* p = FindScsiDriveProfile(profile);
  if (!p || device.empty()) return;
  // One drive for the whole process, gone (its format finished) at the process's end.
  static std::unique_ptr<ScsiDriveModel> model;
  model = std::make_unique<ScsiDriveModel>(*p, device);
  if (!log.empty()) model->LogTo(log);
  if (unformatted) model->SetFormatted(false);
  if (exchange) model->ExchangeMediumAfterFormat();
  if (hangs) model->HangOnModeSense();
  if (formatMs >= 0) model->SetFormatTime(1800, formatMs);
  machine::SetScsiTransportFactory([device](const std::string& path, int) -> std::unique_ptr<machine::IScsiTransport> {
    if (path != device || !model) return nullptr;
    return model->Transport();
  });
}

}  // namespace testsupport
