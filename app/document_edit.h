/*
 * Lets a front end that owns the document run it under a CEditSession by passing the session's
 * calls straight on. It keeps nothing but the reference, so the edit drive, the pending record and
 * the layout view all live in the document.
 */
#pragma once
// The program's document as an edit session needs it, for a front end that holds the
// document itself (the command line).
#include "app/edit_session.h"
#include "app/kelvoran_doc.h"

class CDocumentEdit : public IEditDocument {
 public:
  // The document must outlive this object, and this object the session built on it.
  explicit CDocumentEdit(CKELVORANDoc& document) : document_(document) {}

  int EditDrive() override { return document_.editDrive(); }
  int EditChanged() override { return document_.editChanged(); }
  // The backup is the copy taken when the edit began, so it is read only while a drive is edited;
  // otherwise the answer is 0.
  int BackupNtfsPresent() override { return document_.editDrive() != -1 ? document_.backup().ntfsPresent : 0; }
  MO_LAYOUT_VIEW* GetLayoutView(int drive, int rebuild) override { return document_.GetLayoutView(drive, rebuild); }
  uint32_t GetCommands(int column) override { return document_.GetCommands(column); }
  // IEditDocument has a default for this and for the text, warning and record calls below; drop an
  // override and the code still compiles, but the session quietly gets an empty answer.
  uint32_t CreateRefusal(int column) override { return document_.CreateRefusal(column); }
  std::string DeviceText(int drive) override { return document_.DeviceText(drive); }
  int BeginEdit(int drive, int ask) override { return document_.BeginEdit(drive, ask); }
  int CancelEdit() override { return document_.CancelEdit(); }
  int WarnOfContents(int drive) override { return document_.WarnOfContents(drive); }
  int32_t ReflectFailure(int drive) override { return document_.ReflectFailure(drive); }
  std::string ReflectFailureDetail(int drive) override { return document_.ReflectFailureDetail(drive); }

  int Reflect(platform::WindowId window) override { return document_.Reflect(window); }
  int Eject() override { return document_.Eject(); }
  int GetLetterMap(uint8_t destination[32]) override { return document_.GetLetterMap(destination); }
  int AssignLetters(const uint8_t map[32]) override { return document_.AssignLetters(map); }
  int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId) override {
    return document_.FormatMedium(formatType, physicalFormat, quickFormat, volumeId);
  }
  int CreatePartition(int column, const MO_LAYOUT_ITEM& item) override { return document_.CreatePartition(column, item); }
  int DeletePartition(int column) override { return document_.DeletePartition(column); }
  int ReformatPartition(int column, const MO_LAYOUT_ITEM& item) override {
    return document_.ReformatPartition(column, item);
  }
  int SetLabel(int column, const MO_LAYOUT_ITEM& item) override { return document_.SetLabel(column, item); }
  int CreateExtended(int column, const MO_LAYOUT_ITEM& item) override { return document_.CreateExtended(column, item); }
  int ConvertSuperFloppy() override { return document_.ConvertSuperFloppy(); }
  // Only 1 counts as success. A false here means no undo step is kept and makes
  // CEditSession::Apply ask its question before the edit instead of after it.
  bool SaveRecord(MO_MEDIA_INFO* record) override { return document_.SaveRecord(record) == 1; }
  bool RestoreRecord(const MO_MEDIA_INFO& record) override { return document_.RestoreRecord(record) == 1; }
  std::string OverwriteWarning(const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after) override {
    return document_.OverwriteWarning(before, after);
  }

  CKELVORANDoc& document() { return document_; }

 private:
  CKELVORANDoc& document_;
};
