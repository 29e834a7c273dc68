#include "app/kelvoran_doc.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

#include "app/found_contents.h"
#include "app/kelvoran_app.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "media/edit_rules.h"
#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "media/write_plan.h"

namespace {

// The counted wait cursor of the platform, on for one scope.
class WaitCursor {
 public:
  explicit WaitCursor(platform::IUserInterface* ui) : ui_(ui) {
    if (ui_) ui_->BeginWaitCursor();
  }
  ~WaitCursor() { End(); }
  void End() {
    if (ui_) ui_->EndWaitCursor();
    ui_ = nullptr;
  }

 private:
  platform::IUserInterface* ui_;
};

// The time alone gives every copy started within the same second the same serial numbers;
// the library's non-deterministic source and the fine clock tell the copies apart.
uint32_t SeedOfThisRun() {
  uint32_t entropy = 0;
  try {
    std::random_device device;
    entropy = device();
  } catch (...) {
    // No such source here: the fine clock still differs between copies.
  }
  const auto fine = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::seed_seq mix{static_cast<uint32_t>(std::time(nullptr)), entropy, static_cast<uint32_t>(fine),
                    static_cast<uint32_t>(fine >> 32)};
  uint32_t seed = 0;
  mix.generate(&seed, &seed + 1);
  return seed;
}

}  // namespace

CKELVORANDoc::CKELVORANDoc(const platform::Host& host, CKELVORANApp& app) : host_(host), app_(app) {
  std::memset(&backup_, 0, sizeof backup_);
}

CKELVORANDoc::~CKELVORANDoc() {
  const int32_t count = driveCount_;
  driveCount_ = 0;
  editDrive_ = -1;
  editChanged_ = 0;
  // In index order; each deletion stops its worker and waits for it.
  for (int32_t i = 0; i < count; ++i) drives_[i].reset();
}

CMoDrive* CKELVORANDoc::drive(int32_t index) const {
  return index >= 0 && index < driveCount_ ? drives_[index].get() : nullptr;
}

int CKELVORANDoc::OnNewDocument() {
  if (OnNewDocumentUnscanned() != 1) return 0;
  for (int32_t i = 0; i < driveCount_; ++i) {
    if (StartDrive(i) != 1) return 0;
    drives_[i]->Request(REQ_SCAN);
  }
  return 1;
}

int CKELVORANDoc::OnNewDocumentUnscanned() {
  const int32_t n = std::min(app_.CountMoDevices(), kMaxDrives);
  for (int32_t i = 0; i < n; ++i) {
    drives_[i] = std::make_unique<CMoDrive>(host_, i);
    driveCount_ = i + 1;
  }
  random_.seed(static_cast<std::minstd_rand::result_type>(SeedOfThisRun()));
  return 1;
}

int CKELVORANDoc::StartDrive(int32_t index) {
  CMoDrive* d = drive(index);
  if (!d) return 0;
  if (d->threadRunning == 1) return 1;
  return d->Start();
}

int32_t CKELVORANDoc::GetDriveState(int32_t index) const {
  CMoDrive* d = drive(index);
  return d ? d->state.load() : -1;
}

const int16_t* CKELVORANDoc::GetScsiAddress(int32_t index) const {
  CMoDrive* d = drive(index);
  return d ? d->scsiAddress : nullptr;
}

uint32_t CKELVORANDoc::CreateRefusal(int32_t column) {
  CMoDrive* d = drive(editDrive());
  MO_LAYOUT_VIEW* view = d ? GetLayoutView(editDrive(), 1) : nullptr;
  if (!view || column < 0 || column >= static_cast<int32_t>(view->itemCount)) return IDS_WHY_NO_SELECTION;
  const MO_LAYOUT_ITEM& item = view->items[column];
  if (item.commands & CMD_CREATE) return 0;
  if (item.fileSystem != FS_FREE) return IDS_WHY_NOT_OFFERED;
  // The next partition takes the drive's letter of the next volume number, as the view's
  // rules count them: every item that is not free space.
  uint32_t volumes = 0;
  for (uint32_t i = 0; i < view->itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i)
    if (view->items[i].fileSystem != FS_FREE) ++volumes;
  if (LetterOfVolume(d->mediaInfo, volumes) == 0) return IDS_WHY_NO_FREE_LETTER;
  if (CMessageHelper::SectorsToMegabytes(item.sectors, view->bytesPerSector, 0) < 2) return IDS_WHY_AREA_TOO_SMALL;
  return IDS_WHY_TABLE_FULL;
}

std::string CKELVORANDoc::DeviceText(int32_t index) const {
  platform::DriveDescription d;
  if (!drive(index) || !host_.deviceFiles || !host_.deviceFiles->DescribeDrive(static_cast<uint32_t>(index), &d))
    return {};
  std::string maker = d.vendor;
  if (!d.model.empty()) maker += (maker.empty() ? "" : " ") + d.model;
  return maker.empty() ? d.device : d.device + ", " + maker;
}

MO_LAYOUT_VIEW* CKELVORANDoc::GetLayoutView(int32_t index, int rebuild) {
  CMoDrive* d = drive(index);
  if (!d) return nullptr;
  if (rebuild == 1 && d->viewStale == 1) {
    CLayoutEditor editor(&d->mediaInfo, &d->layoutView);
    editor.BuildView();
    d->viewStale = 0;
  }
  if (index == editDrive_) editChanged_ = d->layoutView.changed;
  return &d->layoutView;
}

void CKELVORANDoc::PostFormatCommand() {
  if (host_.windows) host_.windows->PostMessage(mainView_->ViewWindow(), WM_COMMAND, ID_VOLUME_FORMAT, 0);
}

int CKELVORANDoc::BeginEdit(int32_t index, int ask) {
  CMoDrive* d = drive(index);
  if (!d) return 0;
  for (;;) {
    // Nobody rebuilds the view while the worker rewrites the record.
    d->viewStale = 0;
    WaitCursor cursor(host_.ui);
    if (editDrive_ != -1) CancelEdit();
    const int r = d->Request(REQ_OPEN);
    cursor.End();
    d->viewStale = 1;
    if (r != 1) return r;
    const int32_t result = d->result;
    const int32_t error = d->errorMessage;
    const int32_t question = d->questionMessage;
    if (error != 0 || question != 0) {
      if (mainView_) mainView_->ShowRowNotEdited(index);
      if (error != 0) {
        if (ShowDocMessage(error, index) == platform::kIdRetry) {
          ask = 1;
          continue;
        }
      } else if (ask == 1) {
        if (question == QST_UNSUPPORTED_LAYOUT) WarnOfContents(index);
        const int answer = question == QST_UNSUPPORTED_LAYOUT ? AskToFormat(index) : ShowDocMessage(question);
        if (answer == platform::kIdYes && mainView_ &&
            (question == QST_NOT_PHYSICALLY_FORMATTED || question == QST_UNSUPPORTED_LAYOUT))
          PostFormatCommand();
      }
    } else {
      MO_LAYOUT_VIEW* view = GetLayoutView(index, 1);
      if (view->notEditable == 1) {
        if (mainView_) mainView_->ShowRowNotEdited(index);
        if (ask == 1) WarnOfContents(index);
        if (ask == 1 && AskToFormat(index) == platform::kIdYes && mainView_) PostFormatCommand();
      }
    }
    if (result == 1) {
      editDrive_ = index;
      std::memcpy(&backup_, &d->mediaInfo, sizeof backup_);
    }
    return result;
  }
}

int CKELVORANDoc::CancelEdit() {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  d->Request(REQ_CLOSE);
  std::memcpy(&d->mediaInfo, &backup_, sizeof backup_);
  editDrive_ = -1;
  const int32_t was = editChanged_;
  editChanged_ = 0;
  d->viewStale = 1;
  return was;
}

uint32_t CKELVORANDoc::GetCommands(int32_t column) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  const MO_LAYOUT_VIEW& view = d->layoutView;
  editChanged_ = view.changed;
  if (view.notEditable == 1 || column < 0 || static_cast<uint32_t>(column) >= view.itemCount ||
      static_cast<uint32_t>(column) >= MO_MAX_LAYOUT_ITEMS)
    return 0;
  return view.items[column].commands;
}

int CKELVORANDoc::GetLetterMap(uint8_t destination[32]) const {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  std::memcpy(destination, d->mediaInfo.driveLetters, 32);
  return 1;
}

int CKELVORANDoc::Reflect(platform::WindowId window) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  d->viewStale = 0;
  d->notifyWindow = window;
  d->serialSeed = static_cast<int32_t>(random_() % 32768);
  WaitCursor cursor(host_.ui);
  int r = d->Request(REQ_REFLECT);
  if (r == 1) r = d->result;
  cursor.End();
  editDrive_ = -1;
  editChanged_ = 0;
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::Eject() {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  std::memcpy(&d->mediaInfo, &backup_, sizeof backup_);
  editChanged_ = 0;
  d->viewStale = 0;
  {
    WaitCursor cursor(host_.ui);
    d->Request(REQ_EJECT);
  }
  editDrive_ = -1;
  ejectResult_ = d->result;
  if (ejectResult_ != 1) ShowDocMessage(MSG_EJECT_FAILED);
  d->Request(REQ_SCAN);
  d->viewStale = 1;
  return 1;
}

int CKELVORANDoc::AssignLetters(const uint8_t map[32]) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  std::memcpy(d->mediaInfo.driveLetters, map, 32);
  d->viewStale = 0;
  WaitCursor cursor(host_.ui);
  int r = d->Request(REQ_ASSIGN);
  if (r == 1) r = d->result;
  cursor.End();
  editDrive_ = -1;
  editChanged_ = 0;
  d->viewStale = 1;
  if (r != 1) ShowDocMessage(d->errorMessage);
  return r;
}

bool CKELVORANDoc::SlotOf(int32_t column, uint32_t* slot) const {
  CMoDrive* d = EditDriveObject();
  if (!d || column < 0 || static_cast<uint32_t>(column) >= d->layoutView.itemCount ||
      static_cast<uint32_t>(column) >= MO_MAX_LAYOUT_ITEMS)
    return false;
  *slot = d->layoutView.items[column].slot;
  return true;
}

int CKELVORANDoc::SaveRecord(MO_MEDIA_INFO* record) const {
  CMoDrive* d = EditDriveObject();
  if (!d || !record) return 0;
  std::memcpy(record, &d->mediaInfo, sizeof *record);
  return 1;
}

int CKELVORANDoc::RestoreRecord(const MO_MEDIA_INFO& record) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  std::memcpy(&d->mediaInfo, &record, sizeof record);
  d->viewStale = 1;
  // What is pending now is what the record says, whatever the edit taken back had set.
  GetLayoutView(editDrive_, 1);
  return 1;
}

int32_t CKELVORANDoc::ReflectFailure(int32_t index) const {
  const CMoDrive* d = drive(index);
  return d ? d->errorMessage : 0;
}

std::string CKELVORANDoc::ReflectFailureDetail(int32_t index) const {
  const CMoDrive* d = drive(index);
  // Written by the worker before it posts the end of the reflect, which is when this is asked.
  return d ? ReflectFailureText(d->reflectFailure) : std::string();
}

int CKELVORANDoc::FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  const int r = CLayoutEditor(&d->mediaInfo).FormatMedium(formatType, physicalFormat, quickFormat,
                                                          volumeId ? std::string_view(volumeId) : std::string_view());
  d->viewStale = 1;
  // A refused format left the record as it was: nothing to reflect, and the caller says so.
  if (r == 1) editChanged_ = 1;
  return r;
}

int CKELVORANDoc::CreatePartition(int32_t column, const MO_LAYOUT_ITEM& item) {
  uint32_t slot = 0;
  if (!SlotOf(column, &slot)) return 0;
  CMoDrive* d = EditDriveObject();
  const int r = CLayoutEditor(&d->mediaInfo).CreatePartition(slot, item);
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::DeletePartition(int32_t column) {
  uint32_t slot = 0;
  if (!SlotOf(column, &slot)) return 0;
  CMoDrive* d = EditDriveObject();
  const int r = CLayoutEditor(&d->mediaInfo).DeletePartition(slot);
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::ReformatPartition(int32_t column, const MO_LAYOUT_ITEM& item) {
  uint32_t slot = 0;
  if (!SlotOf(column, &slot)) return 0;
  CMoDrive* d = EditDriveObject();
  const int r = CLayoutEditor(&d->mediaInfo).ReformatPartition(slot, item);
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::SetLabel(int32_t column, const MO_LAYOUT_ITEM& item) {
  uint32_t slot = 0;
  if (!SlotOf(column, &slot)) return 0;
  CMoDrive* d = EditDriveObject();
  const int r = CLayoutEditor(&d->mediaInfo).SetLabel(slot, item);
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::CreateExtended(int32_t /*column*/, const MO_LAYOUT_ITEM& item) {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  const int r = CLayoutEditor(&d->mediaInfo).CreateExtended(item);
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::ConvertSuperFloppy() {
  CMoDrive* d = EditDriveObject();
  if (!d) return 0;
  const int r = CLayoutEditor(&d->mediaInfo).ConvertSuperFloppy();
  d->viewStale = 1;
  return r;
}

int CKELVORANDoc::ShowDocMessage(int32_t number, int32_t drive) {
  if (!host_.ui || number <= 0) return 0;
  if (number == MSG_PERMISSION_DENIED) {
    // The program's own table has no such text: the host says which device, whose it is and
    // what to do.
    std::string text = drive >= 0 && host_.deviceFiles ? host_.deviceFiles->AccessAdvice(static_cast<uint32_t>(drive)) : "";
    if (text.empty()) text = "permission denied";
    return host_.ui->MessageBox(0, text, CStringTable::ApplicationName(), platform::kMbOk | platform::kMbIconStop);
  }
  CMessageHelper helper(*host_.ui);
  return helper.ShowMessage(static_cast<uint32_t>(number));
}

int CKELVORANDoc::AskToFormat(int32_t index) {
  CMoDrive* d = drive(index);
  if (!d || !host_.ui) return 0;
  // A layout that breaks one of the program's rules says which before it offers a format;
  // a medium without any layout needs no reason.
  const MO_EDIT_BLOCK block = WhyNotEditable(d->mediaInfo);
  if (block.rule == ER_NONE || block.rule == ER_NO_LAYOUT) return ShowDocMessage(QST_UNSUPPORTED_LAYOUT);
  const std::string why = NotEditableReason(d->mediaInfo, d->contents);
  if (why.empty()) return ShowDocMessage(QST_UNSUPPORTED_LAYOUT);
  const std::string text = "This layout cannot be edited: " + why + ".\r\n" +
                           std::string(CStringTable::Load(QST_UNSUPPORTED_LAYOUT));
  return CMessageHelper(*host_.ui).ShowMessageText(QST_UNSUPPORTED_LAYOUT, text);
}

std::string CKELVORANDoc::OverwriteWarning(const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after) const {
  const CMoDrive* d = EditDriveObject();
  if (!d) return {};
  // A format of the whole medium is named once, before its question (186) at the reflect.
  if (PlanReplacesMedium(BuildWritePlan(after, &backup_))) return {};
  // Judged against the medium as the edit scan read it.
  return StepOverwriteWarning(backup_, d->contents, before, after, editDrive_);
}

WRITE_PLAN CKELVORANDoc::PendingPlan() const {
  const CMoDrive* d = EditDriveObject();
  if (!d) return {};
  return BuildWritePlan(d->mediaInfo, &backup_);
}

int CKELVORANDoc::WarnOfContents(int32_t index) {
  CMoDrive* d = drive(index);
  if (!d || !host_.ui) return 0;
  // What the medium held when it was read: the edit drive's record may already be the new layout.
  const MO_MEDIA_INFO& scanned = index == editDrive_ ? backup_ : d->mediaInfo;
  const std::string text = OverwriteWarningText(IdentifiedVolumes(scanned, d->contents), index, true);
  if (text.empty()) return 0;
  CMessageHelper(*host_.ui).ShowMessageText(MSG_HOLDS_DATA, text);
  return 1;
}

int CKELVORANDoc::CanCloseFrame() {
  if (!host_.ui) return 1;
  CMessageHelper help(*host_.ui);
  help.SetHelpContext(HID_APP_EXIT);
  bool busy = false;
  for (int32_t i = 0; i < driveCount_; ++i) {
    const int32_t s = drives_[i]->state.load();
    if (s == DS_PHYSICAL_FORMAT) {
      ShowDocMessage(MSG_EXIT_DENIED);
      return 0;
    }
    if (s >= DS_BUSY) busy = true;
  }
  const bool pending = !busy && editDrive_ != -1 && editChanged_ == 1;
  if ((busy || pending) && ShowDocMessage(MSG_EXIT_WITH_PENDING) != platform::kIdYes) return 0;
  // The help context is back when `help` goes.
  if (mainView_) mainView_->StopProgressTimer();
  return 1;
}
