#pragma once
// The scan of one drive's medium and the sector helpers that the writers share with it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/mo_device.h"
#include "media/engine_drive.h"
#include "media/mo_media_info.h"

// Message and question numbers a scan can leave.
constexpr int MSG_CANNOT_LOCK = 164;
constexpr int MSG_WRITE_PROTECTED = 165;
constexpr int MSG_NOT_READY = 166;
constexpr int MSG_UNSUPPORTED_FORMAT = 167;
constexpr int QST_NOT_PHYSICALLY_FORMATTED = 211;

class CMediaEngine : public CMoDevice {
 public:
  static constexpr uint32_t kBufferSize = 2048;

  // record: the drive's media record, owned by the drive; drive may be null where nothing
  // needs the stop event (tools, tests of the scan).
  CMediaEngine(const platform::Host& host, uint32_t driveNumber, MO_MEDIA_INFO* record, IEngineDrive* drive);
  ~CMediaEngine() override;

  // mode 0: display scan, 1: edit scan (read-write, volumes locked). 1 when the medium is usable.
  int Scan(int mode);

  int ReadSector(uint32_t sector);
  void ForgetCachedSector() { cachedSector_ = -1; }
  int IsFatBootSector() const;
  // label: at least 12 bytes.
  int ReadFatLabel(uint32_t sector, uint16_t* fileSystem, char* label);
  // label: at least 34 bytes.
  int ReadIfsVolume(uint32_t sector, uint16_t* fileSystem, char* label, int partitionNumber);

  // width 0: identifier field -> text (target at least 32 bytes); width n: text -> n-byte field.
  static void CopyIdentifier(char* target, const char* source, int width);
  static int TagChecksum(uint8_t* descriptor, int set);
  static void CompleteTag(uint8_t* descriptor, uint32_t length);
  static uint16_t Crc16(const uint8_t* data, size_t length);

  // Writes the pending edit of the record to the medium (tables, physical format, file
  // systems, labels); 1 on success. Runs on the drive's worker after an edit scan.
  int Reflect();

  int message() const { return message_; }
  int question() const { return question_; }
  void SetMessages(int message, int question) {
    message_ = message;
    question_ = question;
  }
  uint8_t* sectorBuffer() { return buffer_.get(); }
  int64_t cachedSector() const { return cachedSector_; }
  bool ntfsMark() const { return ntfsMark_; }
  MO_MEDIA_INFO& record() { return *info_; }
  IEngineDrive* drive() { return drive_; }

 private:
  void EnsureBuffer();
  void ClearBody();
  bool RecogniseNsr();
  bool RecogniseSuperFloppy();
  bool RecognisePcAt();
  bool RecogniseKzt();

  MO_MEDIA_INFO* info_;
  IEngineDrive* drive_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t cachedSector_ = -1;
  int message_ = 0;
  int question_ = 0;
  bool ntfsMark_ = false;
};
