#include "ui/document_adapter.h"

#include "app/found_contents.h"
#include "app/mo_drive.h"
#include "platform/message_queue.h"
#include "app/resource_ids.h"
#include "ui/kelvoran_view.h"
#include "ui/main_frame.h"

CDocumentAdapter::CDocumentAdapter(CKELVORANDoc& document, platform::MessageQueue& queue)
    : document_(document), queue_(queue) {}

CDocumentAdapter::~CDocumentAdapter() { Detach(); }

platform::WindowId CDocumentAdapter::WindowOf(const CKELVORANView* view) {
  // The same id the view gives CMessageHelper as the owner of its boxes.
  return reinterpret_cast<platform::WindowId>(view);
}

bool CDocumentAdapter::Attach(CKELVORANView* view, CMainFrame* frame) {
  Detach();
  view_ = view;
  frame_ = frame;
  if (!view_) return false;
  registered_ = WindowOf(view_);
  if (!queue_.RegisterWindow(registered_, [this](uint32_t message, uint64_t wParam, int64_t lParam) {
        return HandleMessage(message, wParam, lParam);
      })) {
    registered_ = 0;
    view_ = nullptr;
    frame_ = nullptr;
    return false;
  }
  document_.SetMainView(this);
  return true;
}

void CDocumentAdapter::Detach() {
  if (registered_ != 0) queue_.UnregisterWindow(registered_);
  registered_ = 0;
  if (view_) document_.SetMainView(nullptr);
  view_ = nullptr;
  frame_ = nullptr;
}

int64_t CDocumentAdapter::HandleMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!view_) return -1;
  switch (message) {
    case WM_MO_REFLECT: return view_->OnReflectMessage(wParam, lParam);
    case WM_COMMAND: {
      // The command number is the low word; a posted command meets the same rules as a
      // menu item.
      const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
      if (frame_) return frame_->RunCommand(id) ? 0 : 1;
      return view_->IsCommandEnabled(id) && view_->OnCommand(id) ? 0 : 1;
    }
    case WM_MO_HELP_CONTEXT: return view_->HelpContext();
    default: return -1;
  }
}

std::string CDocumentAdapter::ContentsText(int drive) {
  const CMoDrive* d = document_.drive(drive);
  if (!d) return {};
  // A worker that is reflecting writes the list when its last scan ends: it is read only
  // once the worker is idle again.
  const int32_t state = d->state.load();
  if (state != DS_IDLE && state != DS_STOPPED) return {};
  // Only a medium of another system gets a line of its own when nothing was found on it.
  if (d->contents.empty() && d->mediaInfo.formatType != FT_UNKNOWN) return {};
  if (!d->contents.empty() && !HoldsData(d->contents) && d->mediaInfo.formatType != FT_UNKNOWN) return {};
  return ContentsLine(d->contents);
}

int CDocumentAdapter::BackupNtfsPresent() {
  return document_.editDrive() != -1 ? document_.backup().ntfsPresent : 0;
}

bool CDocumentAdapter::GetScsiAddress(int drive, SCSI_ADDRESS* address) {
  const int16_t* scsi = document_.GetScsiAddress(drive);
  if (!scsi || !address) return false;
  address->portNumber = static_cast<uint16_t>(scsi[0]);
  address->pathId = static_cast<uint16_t>(scsi[1]);
  address->targetId = static_cast<uint16_t>(scsi[2]);
  address->lun = static_cast<uint16_t>(scsi[3]);
  return true;
}

void CDocumentAdapter::ShowRowNotEdited(int32_t index) {
  if (view_) view_->UpdateRow(index, 0);
}

void CDocumentAdapter::StopProgressTimer() {
  if (view_) view_->StopProgressTimer(1);
}
