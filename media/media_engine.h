#pragma once
// The scan of one drive's medium and the sector helpers that the writers share with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/mo_device.h"
#include "media/engine_drive.h"
#include "media/media_messages.h"
#include "media/mo_media_info.h"
#include "media/write_plan.h"
#include "platform/contents.h"

// NN of the format utility's progress line "NN percent completed." (0 to 100), else -1.
int FormatUtilityPercent(std::string_view line);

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
  // The volume whose boot sector is at sector, in a partition of regionSectors. A boot
  // sector that claims more than its partition is no file system of that kind: writing
  // through it would reach the next partition. label: at least MO_FAT_LABEL_SIZE bytes; it
  // receives the label as UTF-8 text.
  int ReadFatLabel(uint32_t sector, uint32_t regionSectors, uint16_t* fileSystem, char* label);
  // label: at least MO_LABEL_SIZE bytes.
  int ReadIfsVolume(uint32_t sector, uint32_t regionSectors, uint16_t* fileSystem, char* label,
                    int partitionNumber);

  // width 0: identifier field -> text (target at least 32 bytes); width n: text -> n-byte field.
  static void CopyIdentifier(char* target, const char* source, int width);
  static int TagChecksum(uint8_t* descriptor, int set);
  static void CompleteTag(uint8_t* descriptor, uint32_t length);
  static uint16_t Crc16(const uint8_t* data, size_t length);

  // Writes the pending edit of the record to the medium (tables, physical format, file
  // systems, labels); 1 on success. Runs on the drive's worker after an edit scan.
  int Reflect();
  // result, with the message of a reflect that a changed medium stopped.
  int Failed(int result);
  // Table t of a PC-AT record, written where the medium's copy differs from it.
  int WritePcAtTable(int t);
  // The FAT16 super-floppy writer (format types 150 and 151) over the whole medium.
  int WriteSuperFloppy();
  // Where the last reflect failed and why; step -1 when it did not.
  const REFLECT_FAILURE& reflectFailure() const { return failure_; }

  // One volume of the medium, in the driver's partition-number order.
  struct FINISH_VOLUME {
    uint16_t state;
    uint16_t fileSystem;
    const char* label;
  };
  // Formats or relabels the volumes that ask for it, each through its drive letter;
  // onlyVolume, when not 0, is the one number of them to finish.
  int FinishVolumes(const std::vector<FINISH_VOLUME>& volumes, int onlyVolume = 0);
  // Runs the system format utility on letter index i (0 = A); 1 when it ended with code 0.
  int RunFormatUtility(int letterIndex, uint16_t fileSystem, const char* label, int quick);
  // Cylinder-head-sector fields (bytes 1-3 and 5-7) of a 16-byte partition entry.
  static void SetChs(uint32_t first, uint32_t length, uint8_t* entry, uint32_t sectorsPerTrack,
                     uint32_t tracksPerCylinder);
  // The drive's serial seed in the upper half, the current time's seconds in the lower.
  uint32_t NewSerialNumber();

  // The environment variable that tells the format utility which medium it is to format.
  static constexpr const char* kMediumVariable = "KELVORAN_MEDIUM";
  // How long one wait for the format utility's output lasts before the stop is looked at.
  static constexpr uint32_t kUtilityPollMs = 100;
  // How many table and clearing writes the PC-AT writer made in its last run.
  uint32_t sectorsWritten() const { return sectorsWritten_; }

  int message() const { return message_; }
  int question() const { return question_; }
  void SetMessages(int message, int question) {
    message_ = message;
    question_ = question;
  }
  uint8_t* sectorBuffer() { return buffer_.get(); }
  int64_t cachedSector() const { return cachedSector_; }
  bool ntfsMark() const { return ntfsMark_; }
  // What the last scan found before a broken extended chain; reason CHAIN_INTACT otherwise.
  const MO_CHAIN_BREAK& chainBreak() const { return chainBreak_; }
  // What the last scan identified of other systems: over the whole medium when no layout was
  // recognised, else in each area of the layout that holds no file system the program knows.
  const std::vector<platform::FoundContent>& contents() const { return contents_; }
  MO_MEDIA_INFO& record() { return *info_; }
  IEngineDrive* drive() { return drive_; }

 private:
  uint32_t OemCodePage() const;
  bool VolumeFits(uint64_t count, uint32_t volumeBps, uint32_t regionSectors) const;
  void EnsureBuffer();
  void ClearBody();
  // Reads the medium's layout into the record; false when it has none the program knows.
  bool Recognise();
  class LayoutRecorder;
  bool StopRequested() { return drive_ && drive_->IsStopRequested(); }
  int ClearOldStructures();
  int RunStep(const WRITE_STEP& step);
  void NoteFailure(int index, const WRITE_STEP& step);
  // The record's volumes in the driver's numbering, as FinishVolumes takes them.
  std::vector<FINISH_VOLUME> LayoutVolumes();
  // The letter index of volume number v, 30 when it has none.
  int LetterIndexOfVolume(int v) const;
  void IdentifyContents();
  // false when nothing was identified there, or the area lies off the medium.
  bool IdentifyArea(uint64_t firstSector, uint64_t sectors);

  MO_MEDIA_INFO* info_;
  IEngineDrive* drive_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t cachedSector_ = -1;
  int message_ = 0;
  int question_ = 0;
  bool ntfsMark_ = false;
  MO_CHAIN_BREAK chainBreak_{};
  std::vector<uint8_t> work_;  // the writers' work buffer, alive while Reflect runs
  uint32_t sectorsWritten_ = 0;
  std::vector<platform::FoundContent> contents_;
  REFLECT_FAILURE failure_;
  // What the last run of the format utility ended with, for a failed reflect's cause.
  struct UTILITY_RUN {
    bool started = false;
    uint32_t exitCode = 0;
    std::string errorText;  // the first line of its error output, printable characters only
  } utility_;
};
