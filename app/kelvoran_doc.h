#pragma once
// The program's single document: one CMoDrive per MO drive (at most 32) and at most one
// pending edit, kept in memory with a whole copy of the drive's record as it was read, until
// it is reflected onto the medium or cancelled.
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "app/resource_ids.h"
#include "app/mo_drive.h"
#include "media/layout_view.h"
#include "media/mo_media_info.h"
#include "media/write_plan.h"
#include "platform/host.h"

class CKELVORANApp;

// What the document asks of the main view; the user interface implements it.
class IDocumentView {
 public:
  virtual ~IDocumentView() = default;
  // The window that receives posted commands and the end of a reflect.
  virtual platform::WindowId ViewWindow() = 0;
  // Redraw the drive's row as not being edited.
  virtual void ShowRowNotEdited(int32_t index) = 0;
  // The program is closing: the progress timer stops for good.
  virtual void StopProgressTimer() = 0;
};

class CKELVORANDoc {
 public:
  static constexpr int32_t kMaxDrives = 32;

  // app counts the MO devices; the host's ui shows the messages and the wait cursor.
  CKELVORANDoc(const platform::Host& host, CKELVORANApp& app);
  ~CKELVORANDoc();
  CKELVORANDoc(const CKELVORANDoc&) = delete;
  CKELVORANDoc& operator=(const CKELVORANDoc&) = delete;

  // Creates, starts and scans the drives one after another; 0 when a worker cannot start.
  int OnNewDocument();
  // For a front end that works on one drive at a time: creates every drive but starts no
  // worker and scans nothing; StartDrive starts a drive's worker when it is first needed.
  int OnNewDocumentUnscanned();
  // 1 when the drive's worker runs (started now or before).
  int StartDrive(int32_t index);
  // 1 when the program may close; asks 185 (or refuses with 173) first.
  int CanCloseFrame();

  int32_t GetDriveState(int32_t index) const;
  const int16_t* GetScsiAddress(int32_t index) const;
  // Why Create is not offered on the edit drive's item column (a string number), 0 when it is.
  uint32_t CreateRefusal(int32_t column);
  // "/dev/sdb, VENDOR MODEL" for a drive that is a real device; empty for a simulated one.
  std::string DeviceText(int32_t index) const;
  MO_LAYOUT_VIEW* GetLayoutView(int32_t index, int rebuild);

  int BeginEdit(int32_t index, int ask);
  int CancelEdit();
  uint32_t GetCommands(int32_t column);
  int GetLetterMap(uint8_t destination[32]) const;
  int Reflect(platform::WindowId window);
  // 1, or 0 without an edit drive; the rescan that follows overwrites the drive's result,
  // so the eject's own outcome is kept in ejectResult().
  int Eject();
  int AssignLetters(const uint8_t map[32]);

  // The edit drive's pending record, taken and put back whole (undo); 0 without an edit drive.
  int SaveRecord(MO_MEDIA_INFO* record) const;
  int RestoreRecord(const MO_MEDIA_INFO& record);
  // Message 217's text for what the edit drive's last scan identified that a pending record
  // after would overwrite and one before would not; empty when it overwrites nothing known.
  std::string OverwriteWarning(const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after) const;
  // The message of the drive's last failed reflect (0: the plain "format failed"), and its
  // failed step with the host's cause in one line (empty when not known).
  int32_t ReflectFailure(int32_t index) const;
  // What a reflect of the edit drive's pending record would write, in order.
  WRITE_PLAN PendingPlan() const;
  std::string ReflectFailureDetail(int32_t index) const;

  int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId);
  int CreatePartition(int32_t column, const MO_LAYOUT_ITEM& item);
  int DeletePartition(int32_t column);
  int ReformatPartition(int32_t column, const MO_LAYOUT_ITEM& item);
  int SetLabel(int32_t column, const MO_LAYOUT_ITEM& item);
  int CreateExtended(int32_t column, const MO_LAYOUT_ITEM& item);
  int ConvertSuperFloppy();

  // A message of the message table without owner window; the answer, 0 for a number that
  // is not in the table.
  // drive: the drive the message concerns; "permission denied" is told in the host's words.
  int ShowDocMessage(int32_t number, int32_t drive = -1);
  // Before 212, and before 186 of a whole-medium format: message 217 naming what the last
  // scan identified on drive index, when it identified anything. 1 when it was shown.
  int WarnOfContents(int32_t index);
  // Question 212 for drive index, after the rule its layout breaks when it breaks one.
  int AskToFormat(int32_t index);

  void SetMainView(IDocumentView* view) { mainView_ = view; }
  int32_t driveCount() const { return driveCount_; }
  int32_t editDrive() const { return editDrive_; }
  int32_t editChanged() const { return editChanged_; }
  // The record of the edit drive as it was read; meaningful while editDrive() is not -1.
  const MO_MEDIA_INFO& backup() const { return backup_; }
  // The result of the last Eject's request (1 ejected), 0 before any.
  int32_t ejectResult() const { return ejectResult_; }
  // The drive itself, for the front ends' own reads (null for a bad index).
  CMoDrive* drive(int32_t index) const;

 private:
  CMoDrive* EditDriveObject() const { return editDrive_ >= 0 ? drives_[editDrive_].get() : nullptr; }
  // Slot of the item at column of the edit drive's view; false when there is no such item.
  bool SlotOf(int32_t column, uint32_t* slot) const;
  void PostFormatCommand();

  platform::Host host_;
  CKELVORANApp& app_;
  int32_t driveCount_ = 0;
  std::unique_ptr<CMoDrive> drives_[kMaxDrives];
  int32_t editDrive_ = -1;
  int32_t editChanged_ = 0;
  MO_MEDIA_INFO backup_;
  int32_t ejectResult_ = 0;
  IDocumentView* mainView_ = nullptr;
  std::minstd_rand random_;
};
