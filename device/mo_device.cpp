#include "device/mo_device.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

using platform::Error;

namespace {

bool IsOurVolume(uint8_t value) { return value >= 1 && value <= 127; }

std::string WholeMediumName(uint32_t drive) { return "\\\\.\\PhysicalMo" + std::to_string(drive); }

std::string VolumeName(int slot) {
  std::string name = "\\\\.\\A:";
  name[4] = static_cast<char>('A' + slot);
  return name;
}

}  // namespace

namespace {

// targets: the drive's whole-medium name, then the letters a: to z:.
int LetterMapOf(const std::string& whole, const std::string* letters, uint8_t map[32]) {
  std::memset(map, 0, 32);
  int count = 0;
  const bool haveWhole = !whole.empty();
  // The whole medium's target ends in the digit where a partition's target has its number.
  const size_t prefix = haveWhole ? whole.size() - 1 : 0;
  for (int i = 0; i < 26; ++i) {
    const std::string& target = letters[i];
    if (target.empty()) {
      map[i] = 0xFF;
      continue;
    }
    if (!haveWhole || target.size() < prefix || target.compare(0, prefix, whole, 0, prefix) != 0) continue;
    uint32_t number = 0;
    for (size_t k = prefix; k < target.size() && target[k] >= '0' && target[k] <= '9'; ++k) {
      number = number * 10 + static_cast<uint32_t>(target[k] - '0');
      if (number > 0xFE) number = 0xFE;  // no partition has such a number; keep it off 0xFF (free)
    }
    map[i] = static_cast<uint8_t>(number);
    ++count;
  }
  return count;
}

}  // namespace

std::vector<LETTER_MAP> BuildLetterMaps(platform::IDosDevices& dos, uint32_t drives) {
  // One look at the table for the 26 letters and every drive's whole-medium name.
  std::vector<std::string> names;
  for (int i = 0; i < 26; ++i) names.push_back(std::string(1, static_cast<char>('a' + i)) + ":");
  for (uint32_t d = 0; d < drives; ++d) names.push_back("PhysicalMo" + std::to_string(d));
  std::vector<std::string> targets;
  if (!platform::Ok(dos.QueryEach(names, &targets)) || targets.size() != names.size()) targets.assign(names.size(), "");
  std::vector<LETTER_MAP> maps(drives);
  for (uint32_t d = 0; d < drives; ++d) LetterMapOf(targets[26 + d], targets.data(), maps[d].map);
  return maps;
}

int BuildLetterMap(platform::IDosDevices& dos, uint32_t drive, uint8_t map[32]) {
  std::vector<std::string> names;
  for (int i = 0; i < 26; ++i) names.push_back(std::string(1, static_cast<char>('a' + i)) + ":");
  names.push_back("PhysicalMo" + std::to_string(drive));
  std::vector<std::string> targets;
  if (!platform::Ok(dos.QueryEach(names, &targets)) || targets.size() != names.size()) targets.assign(names.size(), "");
  return LetterMapOf(targets[26], targets.data(), map);
}

CMoDevice::CMoDevice(const platform::Host& host, uint32_t driveNumber) : host_(host), driveNumber_(driveNumber) {}

CMoDevice::~CMoDevice() { Close(); }

Error CMoDevice::Control(platform::IDeviceHandle* h, uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize) {
  if (!h) return lastError_ = Error::kInvalidHandle;
  uint32_t returned = 0;
  const Error e = h->Control(code, in, inSize, out, outSize, &returned);
  if (e == Error::kMediaChanged) mediaChanged_ = true;
  return lastError_ = e;
}

Error CMoDevice::OpenVolume(int slot, uint32_t access, uint32_t share, std::unique_ptr<platform::IDeviceHandle>* out) {
  if (!host_.deviceFiles) return Error::kFileNotFound;
  return host_.deviceFiles->Open(VolumeName(slot), access, share, out);
}

int CMoDevice::BuildLetterMap() {
  if (!host_.dosDevices) {
    std::memset(letterMap_, 0xFF, 26);
    std::memset(letterMap_ + 26, 0, 6);
    return 0;
  }
  return ::BuildLetterMap(*host_.dosDevices, driveNumber_, letterMap_);
}

int CMoDevice::Open(int mode) {
  Close();
  error_ = unformatted_ = writeProtected_ = unavailable_ = removalPrevented_ = accessDenied_ = false;
  BuildLetterMap();

  // Holding one of the drive's volumes open while the whole medium is opened keeps the
  // driver from treating the medium as unused in between.
  std::unique_ptr<platform::IDeviceHandle> held;
  for (int i = 0; i < 30; ++i) {
    if (IsOurVolume(letterMap_[i])) {
      OpenVolume(i, platform::kGenericRead, platform::kShareRead | platform::kShareWrite, &held);
      break;
    }
  }
  const uint32_t access = mode == 1 ? platform::kGenericRead | platform::kGenericWrite : platform::kGenericRead;
  // Whoever writes the medium holds it alone for writing, whether it has volumes to lock yet
  // or not: another writer's open fails (and ours fails beside one), readers stay welcome.
  const uint32_t share = mode == 1 ? platform::kShareRead : platform::kShareRead | platform::kShareWrite;
  Error e = host_.deviceFiles ? host_.deviceFiles->Open(WholeMediumName(driveNumber_), access, share, &device_)
                              : Error::kFileNotFound;
  held.reset();
  if (!platform::Ok(e)) {
    device_.reset();
    // Access denied is NT's answer for a volume another program has locked; only where the
    // host says this user may not open the drive at all is it permission denied.
    if (e == Error::kAccessDenied && host_.deviceFiles && !host_.deviceFiles->AccessAdvice(driveNumber_).empty())
      accessDenied_ = true;
    else if (e != Error::kNotReady) unavailable_ = true;
    return 0;
  }

  if (scsi_[0] == -1) GetScsiAddress();
  CheckMedia(0);  // consumes a pending media-change report
  error_ = false;
  if (CheckMedia(0) && PreventRemoval(1)) CheckMedia(0);
  if (!error_ && !GetGeometry()) {
    if (CheckMedia(0)) {
      error_ = false;
      unformatted_ = true;
    }
  }
  if (!error_) {
    // Only the drive's word makes a medium protected; a medium that left or was exchanged
    // on the way is not ready, whatever the last answer was.
    const Error wp = Control(device_.get(), platform::ioctl::kIsWritable);
    if (wp == Error::kWriteProtect) writeProtected_ = true;
    else if (!platform::Ok(wp)) error_ = true;
  }
  std::string identity;
  if (!error_ && !platform::Ok(MediumIdentity(&identity))) error_ = true;
  if (error_) {
    Close();
    return 0;
  }
  opened_ = true;
  mediaChanged_ = false;  // a change before the open is the medium just read
  return 1;
}

int CMoDevice::OpenForEdit(int mode, int* message, bool lockNow) {
  *message = 0;
  bool lockFailed = false;
  bool open = Open(mode == 1 ? 1 : 0) == 1;
  // Not allowed to write is not "in use by another application": it is said as it is.
  writeDenied_ = !open && accessDeniedMark();
  // Volumes held by others: the medium is still shown, but it is not for editing.
  if (!open && (unavailableMark() || writeDenied_) && mode == 1) {
    open = Open(0) == 1;
    lockFailed = true;
  }
  if (!open) {
    *message = accessDeniedMark() || writeDenied_ ? MSG_PERMISSION_DENIED
               : unavailableMark()               ? MSG_CANNOT_LOCK
                                                 : MSG_NOT_READY;
    return 0;
  }
  const bool wp = mode != 2 && writeProtectedMark();
  if (mode != 0 && lockNow && !lockFailed && !(unformatted_ && wp) && !LockVolumes()) lockFailed = true;
  *message = EditMessage(mode, lockFailed);
  return 1;
}

int CMoDevice::EditMessage(int mode, bool lockFailed) const {
  const bool wp = mode != 2 && writeProtected_;
  const int locked = writeDenied_ ? MSG_PERMISSION_DENIED : MSG_CANNOT_LOCK;
  if (unformatted_) return wp ? MSG_WRITE_PROTECTED : lockFailed ? locked : 0;
  return lockFailed ? locked : wp ? MSG_WRITE_PROTECTED : 0;
}

void CMoDevice::Close() {
  if (device_ && removalPrevented_) PreventRemoval(0);
  CloseVolumes(0);
  if (device_) {
    DismountDevice();
    device_.reset();
  }
  opened_ = false;
}

int CMoDevice::ReadSectors(void* buffer, uint32_t sector, uint32_t count) {
  if (!device_ || bytesPerSector_ == 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(count) * bytesPerSector_;
  if (bytes > UINT32_MAX) return 0;
  ++readStats_.reads;
  readStats_.sectors += count;
  readStats_.bytes += bytes;
  uint32_t done = 0;
  Error e = device_->Read(static_cast<uint64_t>(sector) * bytesPerSector_, buffer, static_cast<uint32_t>(bytes), &done);
  lastError_ = platform::Ok(e) && done != bytes ? Error::kReadFault : e;
  if (e == Error::kMediaChanged) mediaChanged_ = true;
  if (platform::Ok(e) && done == bytes) return 1;
  failedTransfer_ = {FAILED_TRANSFER::Kind::kRead, sector, count, lastError_};
  return 0;
}

void CMoDevice::ResetReadStats() {
  readStats_ = ReadStats{};
  hostBase_ = platform::IoCount{};
  if (host_.deviceFiles) host_.deviceFiles->CountIo(driveNumber_, &hostBase_);
}

CMoDevice::ReadStats CMoDevice::readStats() const {
  platform::IoCount now;
  if (!host_.deviceFiles || !host_.deviceFiles->CountIo(driveNumber_, &now)) return readStats_;
  ReadStats s;
  s.reads = now.reads - hostBase_.reads;
  s.bytes = now.bytesRead - hostBase_.bytesRead;
  // Byte-granular reads of the volume services count as the sectors they touch.
  s.sectors = bytesPerSector_ ? (s.bytes + bytesPerSector_ - 1) / bytesPerSector_ : 0;
  return s;
}

int CMoDevice::WriteSectors(const void* buffer, uint32_t sector, uint32_t count) {
  if (!device_ || bytesPerSector_ == 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(count) * bytesPerSector_;
  if (bytes > UINT32_MAX) return 0;
  uint32_t done = 0;
  Error e = device_->Write(static_cast<uint64_t>(sector) * bytesPerSector_, buffer, static_cast<uint32_t>(bytes), &done);
  lastError_ = platform::Ok(e) && done != bytes ? Error::kWriteFault : e;
  if (e == Error::kMediaChanged) mediaChanged_ = true;
  if (platform::Ok(e) && done == bytes) return 1;
  failedTransfer_ = {FAILED_TRANSFER::Kind::kWrite, sector, count, lastError_};
  return 0;
}

int CMoDevice::WriteSectorsEach(const SECTOR_PIECE* pieces, size_t n) {
  if (!device_ || bytesPerSector_ == 0) return 0;
  std::vector<platform::WritePiece> each;
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bytes = static_cast<uint64_t>(pieces[i].count) * bytesPerSector_;
    if (bytes > UINT32_MAX) return 0;
    each.push_back({static_cast<uint64_t>(pieces[i].sector) * bytesPerSector_, pieces[i].buffer,
                    static_cast<uint32_t>(bytes)});
    total += bytes;
  }
  uint64_t done = 0;
  Error e = device_->WriteEach(each.data(), each.size(), &done);
  lastError_ = platform::Ok(e) && done != total ? Error::kWriteFault : e;
  if (e == Error::kMediaChanged) mediaChanged_ = true;
  return platform::Ok(e) && done == total ? 1 : 0;
}

int CMoDevice::LockVolumes() {
  for (bool& m : unlock_) m = false;
  // A program that only looks (a scan reading a label, another machine's edit turned away
  // from the medium) holds a volume for moments: it is waited for a little, a holder that
  // stays is not.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockPatienceMs);
  for (int i = 0; i < 30; ++i) {
    if (!IsOurVolume(letterMap_[i])) continue;
    volumes_[i].reset();
    Error e = OpenVolume(i, platform::kGenericRead | platform::kGenericWrite, 0, &volumes_[i]);
    while ((e == Error::kSharingViolation || e == Error::kAccessDenied) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      e = OpenVolume(i, platform::kGenericRead | platform::kGenericWrite, 0, &volumes_[i]);
    }
    if (!platform::Ok(e)) {
      volumes_[i].reset();
      if (e == Error::kCrc) continue;  // the partition is not on the medium: nothing to lock
      unavailable_ = true;
      return 0;
    }
    if (platform::Ok(Control(volumes_[i].get(), platform::ioctl::kLockVolume))) unlock_[i] = true;
  }
  return 1;
}

int CMoDevice::CloseVolumes(int index) {
  const int first = index >= 1 && index <= 31 ? index : 0;
  const int last = index >= 1 && index <= 31 ? index : kSlots - 1;
  for (int i = first; i <= last; ++i) {
    if (!volumes_[i]) continue;
    if (unlock_[i]) Control(volumes_[i].get(), platform::ioctl::kUnlockVolume);
    volumes_[i].reset();
    unlock_[i] = false;
  }
  return 1;
}

int CMoDevice::DismountVolumes() {
  int result = 1;
  for (int i = 0; i < kSlots; ++i) {
    if (!volumes_[i]) continue;
    if (!platform::Ok(Control(volumes_[i].get(), platform::ioctl::kDismountVolume))) result = 0;
    unlock_[i] = true;
  }
  return result;
}

int CMoDevice::DismountDevice() {
  if (!device_) return 0;
  if (!opened_) return 1;
  opened_ = false;
  Control(device_.get(), platform::ioctl::kLockVolume);
  const int result = platform::Ok(Control(device_.get(), platform::ioctl::kDismountVolume)) ? 1 : 0;
  Control(device_.get(), platform::ioctl::kUnlockVolume);
  return result;
}

int CMoDevice::CheckMedia(int index) {
  platform::IDeviceHandle* h = index == 0 ? device_.get() : (index > 0 && index < kSlots ? volumes_[index].get() : nullptr);
  Error e = Control(h, platform::ioctl::kCheckVerify);
  if (platform::Ok(e) || e == Error::kCrc) return 1;  // a data error still proves a medium is there
  error_ = true;
  return 0;
}

int CMoDevice::IsWritable() { return platform::Ok(Control(device_.get(), platform::ioctl::kIsWritable)) ? 1 : 0; }

int CMoDevice::PreventRemoval(int on) {
  const uint8_t flag = on == 1 ? 1 : 0;
  Error e = Control(device_.get(), platform::ioctl::kMediaRemoval, &flag, 1);
  if (flag) {
    if (platform::Ok(e)) {
      removalPrevented_ = true;
      return 1;
    }
    error_ = true;
    return 0;
  }
  removalPrevented_ = false;
  return platform::Ok(e) ? 1 : 0;
}

int CMoDevice::GetGeometry() {
  platform::DiskGeometry g{};
  platform::MoCapacity c{};
  // The fields change only when both controls answer, so a medium without a physical
  // format keeps the geometry read before.
  if (!platform::Ok(Control(device_.get(), platform::ioctl::kGetDriveGeometry, nullptr, 0, &g, sizeof g)) ||
      !platform::Ok(Control(device_.get(), platform::ioctl::kMoCapacity, nullptr, 0, &c, sizeof c))) {
    error_ = true;
    return 0;
  }
  sectorsPerTrack_ = g.sectorsPerTrack;
  tracksPerCylinder_ = g.tracksPerCylinder;
  totalSectors_ = c.sectors;
  bytesPerSector_ = c.bytesPerSector;
  return 1;
}

int CMoDevice::GetScsiAddress() {
  platform::ScsiAddress a{};
  if (!platform::Ok(Control(device_.get(), platform::ioctl::kScsiGetAddress, nullptr, 0, &a, sizeof a))) return 0;
  scsi_[0] = a.portNumber;
  scsi_[1] = a.pathId;
  scsi_[2] = a.targetId;
  scsi_[3] = a.lun;
  return 1;
}

int CMoDevice::PhysicalFormat(const platform::IDeviceHandle::ControlProgress& progress) {
  platform::FormatParameters p{platform::kMediaTypeRemovable, 0, 0, 0, 0};
  uint8_t badTrack[2] = {};
  if (!device_) return 0;
  device_->SetControlProgress(progress);
  const Error e = Control(device_.get(), platform::ioctl::kFormatTracks, &p, sizeof p, badTrack, sizeof badTrack);
  device_->SetControlProgress(nullptr);
  if (!platform::Ok(e)) return 0;
  if (CheckMedia(0) && !CheckMedia(0)) return 0;
  return GetGeometry();
}

int CMoDevice::VerifySectors(uint32_t sector, uint32_t count) { return platform::Ok(VerifyRange(sector, count)) ? 1 : 0; }

platform::Error CMoDevice::VerifyRange(uint32_t sector, uint32_t count) {
  const uint64_t bytes = static_cast<uint64_t>(count) * bytesPerSector_;
  if (bytes > UINT32_MAX) return platform::Error::kInvalidParameter;
  platform::VerifyInformation v{static_cast<int64_t>(static_cast<uint64_t>(sector) * bytesPerSector_),
                                static_cast<uint32_t>(bytes), 0};
  return Control(device_.get(), platform::ioctl::kVerify, &v, sizeof v);
}

platform::Error CMoDevice::MediumIdentity(std::string* out) {
  out->clear();
  if (!device_) return lastError_ = Error::kInvalidHandle;
  const Error e = device_->MediumIdentity(out);
  if (e == Error::kMediaChanged) mediaChanged_ = true;
  if (!platform::Ok(e)) lastError_ = e;
  return e;
}

int CMoDevice::Eject() {
  if (removalPrevented_) PreventRemoval(0);
  DismountVolumes();
  CloseVolumes(0);
  if (!LockVolumes()) return 0;
  if (!DismountDevice()) return 0;
  Error e = Control(device_.get(), platform::ioctl::kEjectMedia);
  if (!platform::Ok(e)) e = Control(device_.get(), platform::ioctl::kEjectMedia);
  Close();
  return platform::Ok(e) ? 1 : 0;
}

int CMoDevice::AssignLetters(const uint8_t newMap[32]) {
  if (!host_.dosDevices) return 0;
  platform::IDosDevices& dos = *host_.dosDevices;
  char next[32] = {};
  char current[32] = {};
  for (int i = 0; i < 26; ++i) {
    if (newMap[i] >= 1 && newMap[i] <= 30) next[newMap[i]] = static_cast<char>('A' + i);
    if (letterMap_[i] >= 1 && letterMap_[i] <= 30) current[letterMap_[i]] = static_cast<char>('A' + i);
  }
  int k = 32;
  for (int j = 1; j < 32; ++j) {
    if (current[j] != next[j]) {
      k = j;
      break;
    }
  }
  std::string whole;
  if (!platform::Ok(dos.Query("PhysicalMo" + std::to_string(driveNumber_), &whole)) || whole.empty()) return 0;
  // A partition's target is the whole medium's with its last character replaced by the number.
  auto targetOf = [&whole](int j) { return whole.substr(0, whole.size() - 1) + std::to_string(j); };
  auto nameOf = [](char letter) { return std::string(1, letter) + ":"; };
  for (int j = 31; j >= k; --j) {
    if (current[j] != 0 && !platform::Ok(dos.Remove(nameOf(current[j]), targetOf(j)))) return 0;
  }
  for (int j = k; j <= 30; ++j) {
    if (next[j] == 0) return 1;
    std::string existing;
    if (platform::Ok(dos.Query(nameOf(next[j]), &existing))) return 0;
    if (!platform::Ok(dos.Define(nameOf(next[j]), targetOf(j)))) return 0;
  }
  return 1;
}
