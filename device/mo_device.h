#pragma once
// The one gate between the program and an MO drive: the handle of the whole medium, the
// handles of the drive's volumes, sector I/O and the device controls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_messages.h"
#include "platform/host.h"

// Builds a drive-letter map of drive `drive` from the DOS device table: 0xFF for a letter
// that is not defined, n for a letter on partition n of the drive, 0 for any other letter.
// Returns how many letters belong to the drive.
int BuildLetterMap(platform::IDosDevices& dos, uint32_t drive, uint8_t map[32]);
// The maps of drives 0 to drives - 1 from one look at the table (a check over every drive
// must not read the table once per drive).
struct LETTER_MAP {
  uint8_t map[32];
};
std::vector<LETTER_MAP> BuildLetterMaps(platform::IDosDevices& dos, uint32_t drives);

class CMoDevice {
 public:
  static constexpr int kSlots = 32;
  // How long a lock of the volumes waits for a holder that may only be passing.
  static constexpr int kLockPatienceMs = 1000;

  CMoDevice(const platform::Host& host, uint32_t driveNumber);
  virtual ~CMoDevice();
  CMoDevice(const CMoDevice&) = delete;
  CMoDevice& operator=(const CMoDevice&) = delete;

  int Open(int mode);
  // Opens the whole medium as an edit or a copy takes it. mode 0: read, for display; 1:
  // read-write with every volume of the drive locked (an edit, a restore); 2: read with the
  // volumes locked (a backup). lockNow false leaves the lock of mode 1 to the caller (the
  // scan reads the volumes' labels first), who then gives EditMessage its outcome.
  // 0 when the medium cannot be opened, *message saying why (164, 166, or 178 when the
  // user may not open the drive); 1 when it is open, *message 0 or why it may not be used
  // as asked (164 volumes in use, 178 the user may only read it, 165 write-protected:
  // modes 0 and 1), while it stays open to be read.
  int OpenForEdit(int mode, int* message, bool lockNow = true);
  // The message of an open medium: a protected medium without a format is refused for
  // its protection first, any other for its volumes in use first (178 when the user may
  // only read the drive).
  int EditMessage(int mode, bool lockFailed) const;
  void Close();
  int ReadSectors(void* buffer, uint32_t sector, uint32_t count);
  int WriteSectors(const void* buffer, uint32_t sector, uint32_t count);
  // Several writes as one gathered write of the handle (one flush on a real device).
  struct SECTOR_PIECE {
    const void* buffer;
    uint32_t sector, count;
  };
  int WriteSectorsEach(const SECTOR_PIECE* pieces, size_t n);
  int LockVolumes();
  int CloseVolumes(int index);
  int DismountVolumes();
  int DismountDevice();
  int CheckMedia(int index);
  int IsWritable();
  int PreventRemoval(int on);
  int GetGeometry();
  int GetScsiAddress();
  // progress hears the drive's percent and may give up the wait (see SetControlProgress).
  int PhysicalFormat(const platform::IDeviceHandle::ControlProgress& progress = nullptr);
  int VerifySectors(uint32_t sector, uint32_t count);
  // The same with the device's answer: kCrc for a medium error, kNoDataDetected for sectors
  // never written, kNotReady when the medium has gone.
  platform::Error VerifyRange(uint32_t sector, uint32_t count);
  int Eject();
  // Which medium the whole medium was opened on (see IDeviceHandle::MediumIdentity): a long
  // job asks it at every step, and a carried-on one compares it with what it recorded.
  // Fails, setting the media-changed mark on an exchange, once that medium has left.
  platform::Error MediumIdentity(std::string* out);
  // Fills this device's own letter map (used by Open).
  int BuildLetterMap();
  // Changes the DOS device table from the map of the last Open to newMap: every letter of
  // this drive from the first partition whose letter changes is removed and given again.
  int AssignLetters(const uint8_t newMap[32]);

  uint32_t driveNumber() const { return driveNumber_; }
  bool IsOpen() const { return device_ != nullptr; }
  bool IsVolumeOpen(int slot) const { return slot >= 0 && slot < kSlots && volumes_[slot] != nullptr; }
  bool UnlockMark(int slot) const { return slot >= 0 && slot < kSlots && unlock_[slot]; }
  bool openedMark() const { return opened_; }
  bool errorState() const { return error_; }
  bool unformattedMark() const { return unformatted_; }
  bool writeProtectedMark() const { return writeProtected_; }
  bool unavailableMark() const { return unavailable_; }
  bool removalPreventedMark() const { return removalPrevented_; }
  // The drive reported that its medium may have changed since this device was opened: what
  // was read of the medium no longer holds.
  bool mediaChangedMark() const { return mediaChanged_; }
  // This user may not open the drive at all.
  bool accessDeniedMark() const { return accessDenied_; }
  uint32_t bytesPerSector() const { return bytesPerSector_; }
  uint32_t sectorsPerTrack() const { return sectorsPerTrack_; }
  uint32_t tracksPerCylinder() const { return tracksPerCylinder_; }
  uint32_t totalSectors() const { return totalSectors_; }
  const uint8_t* letterMap() const { return letterMap_; }
  // What the host answered to the last read, write or control of the whole medium or a volume.
  platform::Error lastError() const { return lastError_; }
  // The last read or write of sectors that failed, with the host's answer: what a failed
  // writer reports as its cause.
  struct FAILED_TRANSFER {
    enum class Kind : uint8_t { kNone, kRead, kWrite };
    Kind kind = Kind::kNone;
    uint32_t sector = 0;
    uint32_t count = 0;
    platform::Error error = platform::Error::kSuccess;
  };
  const FAILED_TRANSFER& failedTransfer() const { return failedTransfer_; }
  void ForgetFailedTransfer() { failedTransfer_ = {}; }
  // Port, path id, target id, logical unit; the port is -1 until the address is known.
  const int16_t* scsiAddress() const { return scsi_; }

  // What reading the medium has cost since the last reset: every read the host made on this
  // drive's medium in this process (the volume services' and the driver's own included)
  // where the host counts them, else the reads of ReadSectors.
  struct ReadStats {
    uint64_t reads = 0;
    uint64_t sectors = 0;
    uint64_t bytes = 0;
  };
  ReadStats readStats() const;
  void ResetReadStats();

 protected:
  const platform::Host& host() const { return host_; }
  // The whole medium's handle while open, for host services that look at it themselves.
  platform::IDeviceHandle* mediumHandle() { return device_.get(); }

 private:
  platform::Error Control(platform::IDeviceHandle* h, uint32_t code, const void* in = nullptr,
                          uint32_t inSize = 0, void* out = nullptr, uint32_t outSize = 0);
  platform::Error OpenVolume(int slot, uint32_t access, uint32_t share,
                             std::unique_ptr<platform::IDeviceHandle>* out);

  platform::Host host_;
  uint32_t driveNumber_;
  int16_t scsi_[4] = {-1, 0, 0, 0};
  std::unique_ptr<platform::IDeviceHandle> device_;
  std::unique_ptr<platform::IDeviceHandle> volumes_[kSlots];
  bool unlock_[kSlots] = {};
  bool opened_ = false;
  bool error_ = false;
  bool unformatted_ = false;
  bool writeProtected_ = false;
  bool unavailable_ = false;
  bool removalPrevented_ = false;
  bool mediaChanged_ = false;
  bool accessDenied_ = false;
  bool writeDenied_ = false;  // the last OpenForEdit could read the medium, not write it
  uint32_t bytesPerSector_ = 0;
  uint32_t sectorsPerTrack_ = 0;
  uint32_t tracksPerCylinder_ = 0;
  uint32_t totalSectors_ = 0;
  uint8_t letterMap_[32] = {};
  platform::Error lastError_ = platform::Error::kSuccess;
  FAILED_TRANSFER failedTransfer_;
  ReadStats readStats_;
  platform::IoCount hostBase_;  // the host's count at the last reset
};
