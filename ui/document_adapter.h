#pragma once
// Joins the program's document to the main view: the view reads the drives and the
// pending edit through it, the edit commands reach the document's editor operations
// through it, the document reaches the view through it, and the view's
// window is registered with the message queue so that the workers' WM_MO_REFLECT and the
// commands the document posts arrive on the user-interface thread.
#include <cstdint>

#include "app/kelvoran_doc.h"
#include "ui/edit_document.h"
#include "ui/view_document.h"

class CKELVORANView;
class CMainFrame;

namespace platform {
class MessageQueue;
}

class CDocumentAdapter : public CViewDocument, public CEditDocument, public IDocumentView {
 public:
  CDocumentAdapter(CKELVORANDoc& document, platform::MessageQueue& queue);
  ~CDocumentAdapter() override;
  CDocumentAdapter(const CDocumentAdapter&) = delete;
  CDocumentAdapter& operator=(const CDocumentAdapter&) = delete;

  // The document's main view from now on; commands posted to it run through the frame's
  // enabling rules when a frame is given. false when the window could not be registered.
  bool Attach(CKELVORANView* view, CMainFrame* frame);
  // The document forgets the view and its window leaves the queue; later posts fail.
  void Detach();

  // The view's window id: message boxes' owner and the target of posted messages.
  static platform::WindowId WindowOf(const CKELVORANView* view);
  // What the view's window does with a message of the queue.
  int64_t HandleMessage(uint32_t message, uint64_t wParam, int64_t lParam);

  // CViewDocument
  int DriveCount() override { return document_.driveCount(); }
  int EditDrive() override { return document_.editDrive(); }
  int EditChanged() override { return document_.editChanged(); }
  int BackupNtfsPresent() override;
  MO_LAYOUT_VIEW* GetLayoutView(int drive, int rebuild) override { return document_.GetLayoutView(drive, rebuild); }
  bool GetScsiAddress(int drive, SCSI_ADDRESS* address) override;
  std::string DeviceText(int drive) override { return document_.DeviceText(drive); }
  uint32_t CreateRefusal(int column) override { return document_.CreateRefusal(column); }
  int GetDriveState(int drive) override { return document_.GetDriveState(drive); }
  int32_t ReflectFailure(int drive) override { return document_.ReflectFailure(drive); }
  int BeginEdit(int drive, int ask) override { return document_.BeginEdit(drive, ask); }
  int WarnOfContents(int drive) override { return document_.WarnOfContents(drive); }
  std::string ContentsText(int drive) override;
  int CancelEdit() override { return document_.CancelEdit(); }
  uint32_t GetCommands(int column) override { return document_.GetCommands(column); }
  bool CanCloseFrame() override { return document_.CanCloseFrame() == 1; }

  // CEditDocument
  int Reflect(platform::WindowId window) override { return document_.Reflect(window); }
  int Eject() override { return document_.Eject(); }
  int GetLetterMap(uint8_t destination[32]) override { return document_.GetLetterMap(destination); }
  int AssignLetters(const uint8_t map[32]) override { return document_.AssignLetters(map); }
  int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId) override {
    return document_.FormatMedium(formatType, physicalFormat, quickFormat, volumeId);
  }
  int CreatePartition(int column, const MO_LAYOUT_ITEM& item) override {
    return document_.CreatePartition(column, item);
  }
  int DeletePartition(int column) override { return document_.DeletePartition(column); }
  int ReformatPartition(int column, const MO_LAYOUT_ITEM& item) override {
    return document_.ReformatPartition(column, item);
  }
  int SetLabel(int column, const MO_LAYOUT_ITEM& item) override { return document_.SetLabel(column, item); }
  int CreateExtended(int column, const MO_LAYOUT_ITEM& item) override {
    return document_.CreateExtended(column, item);
  }
  int ConvertSuperFloppy() override { return document_.ConvertSuperFloppy(); }
  bool SaveRecord(MO_MEDIA_INFO* record) override { return document_.SaveRecord(record) == 1; }
  bool RestoreRecord(const MO_MEDIA_INFO& record) override { return document_.RestoreRecord(record) == 1; }
  std::string OverwriteWarning(const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after) override {
    return document_.OverwriteWarning(before, after);
  }
  std::string ReflectFailureDetail(int drive) override { return document_.ReflectFailureDetail(drive); }

  // IDocumentView
  platform::WindowId ViewWindow() override { return WindowOf(view_); }
  void ShowRowNotEdited(int32_t index) override;
  void StopProgressTimer() override;

  CKELVORANDoc& document() { return document_; }

 private:
  CKELVORANDoc& document_;
  platform::MessageQueue& queue_;
  CKELVORANView* view_ = nullptr;
  CMainFrame* frame_ = nullptr;
  platform::WindowId registered_ = 0;
};
