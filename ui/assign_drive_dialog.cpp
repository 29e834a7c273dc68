#include "ui/assign_drive_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <cstring>
#include <string>

#include "app/message_helper.h"
#include "platform/dos_devices.h"

namespace {

constexpr uint8_t kFree = 0xFF;

QString Entry(char letter) { return QStringLiteral(" %1:").arg(QChar(static_cast<char16_t>(letter))); }
const QString kEndEntry = QStringLiteral(" ");

int Selection(QListWidget* list) { return list->currentRow(); }

void SetSelection(QListWidget* list, int row) {
  if (row >= 0 && row < list->count())
    list->setCurrentRow(row);
  else
    list->setCurrentRow(-1);
}

}  // namespace

CAssignDriveDlg::CAssignDriveDlg(platform::IUserInterface& ui, platform::IDosDevices& dos, QWidget* parent)
    : CResourceDialog({IDD_ASSIGN_DRIVE, "Assign Drive Letter", 182, 118},
                      {
                          {IDC_STATIC, DLG_KIND::Static, "Assign drive", 8, 6, 50, 8},
                          {IDC_ASSIGNED, DLG_KIND::ListBox, nullptr, 8, 16, 50, 72},
                          {IDC_ADD, DLG_KIND::Button, "<- Add", 66, 30, 50, 14},
                          {IDC_REMOVE, DLG_KIND::Button, "Remove ->", 66, 52, 50, 14},
                          {IDC_STATIC, DLG_KIND::Static, "Select drive", 124, 6, 50, 8},
                          {IDC_FREE, DLG_KIND::ListBoxSorted, nullptr, 124, 16, 50, 72},
                          {platform::kIdOk, DLG_KIND::DefButton, "&OK", 8, 96, 50, 14},
                          {platform::kIdCancel, DLG_KIND::Button, "Cancel", 66, 96, 50, 14},
                          {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 124, 96, 50, 14},
                      },
                      ui, parent),
      dos_(dos) {
  connect(static_cast<QPushButton*>(Control(IDC_ADD)), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(static_cast<QPushButton*>(Control(IDC_REMOVE)), &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(List(IDC_ASSIGNED), &QListWidget::itemDoubleClicked, this, [this] { OnRemove(); });
  connect(List(IDC_FREE), &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
  connect(List(IDC_ASSIGNED), &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  connect(List(IDC_FREE), &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
}

void CAssignDriveDlg::SetInputMap(const uint8_t map[32]) { std::memcpy(inputMap_, map, sizeof inputMap_); }

int CAssignDriveDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CAssignDriveDlg::RefreshFreeLetters() {
  for (int i = 2; i <= 25; ++i) {
    if (inputMap_[i] != 0 && inputMap_[i] != kFree) continue;
    const std::string name{static_cast<char>('a' + i), ':'};
    std::string target;
    inputMap_[i] = platform::Ok(dos_.Query(name, &target)) ? 0 : kFree;
  }
}

void CAssignDriveDlg::OnInitDialog() {
  RefreshFreeLetters();
  std::memset(assigned_, 0, sizeof assigned_);
  std::memset(freeFlags_, 0, sizeof freeFlags_);
  for (int i = 3; i <= 25; ++i) {
    const uint8_t v = inputMap_[i];
    if (v == kFree)
      freeFlags_[i] = 1;
    else if (v != 0)
      assigned_[v % 32] = static_cast<char>('A' + i);
  }
  assignedCount_ = 0;
  for (int k = 0; k < 32; ++k) {
    if (assigned_[k] == 0) continue;
    const char letter = assigned_[k];
    assigned_[k] = 0;
    assigned_[assignedCount_++] = letter;
  }
  QListWidget* assignedList = List(IDC_ASSIGNED);
  QListWidget* freeList = List(IDC_FREE);
  assignedList->clear();
  freeList->clear();
  for (int k = 0; k < assignedCount_; ++k) AddString(IDC_ASSIGNED, Entry(assigned_[k]));
  AddString(IDC_ASSIGNED, kEndEntry);
  SetSelection(assignedList, assignedList->count() - 1);
  freeCount_ = 0;
  for (int i = 0; i < 26; ++i) {
    if (!freeFlags_[i]) continue;
    AddString(IDC_FREE, Entry(static_cast<char>('A' + i)));
    ++freeCount_;
  }
  SetSelection(freeList, 0);
  UpdateButtons();
}

void CAssignDriveDlg::OnAdd() {
  QListWidget* assignedList = List(IDC_ASSIGNED);
  QListWidget* freeList = List(IDC_FREE);
  const int s = Selection(freeList);
  if (assignedCount_ >= kMaxLetters || freeCount_ == 0 || s < 0) return;
  int letter = -1;
  for (int i = 0, seen = 0; i < 26; ++i) {
    if (!freeFlags_[i]) continue;
    if (seen++ == s) {
      letter = i;
      break;
    }
  }
  if (letter < 0) return;
  freeFlags_[letter] = 0;
  delete freeList->takeItem(s);
  --freeCount_;
  if (freeList->count() > 0) SetSelection(freeList, s < freeList->count() ? s : s - 1);

  int n = 0;
  if (assignedCount_ != 0) {
    n = Selection(assignedList);
    if (n < 0 || n > assignedCount_) n = assignedCount_;
  }
  assignedList->insertItem(n, Entry(static_cast<char>('A' + letter)));
  SetSelection(assignedList, n + 1);
  std::memmove(assigned_ + n + 1, assigned_ + n, static_cast<size_t>(assignedCount_ - n));
  assigned_[n] = static_cast<char>('A' + letter);
  ++assignedCount_;
  UpdateButtons();
}

void CAssignDriveDlg::OnRemove() {
  QListWidget* assignedList = List(IDC_ASSIGNED);
  const int r = Selection(assignedList);
  if (assignedCount_ == 0 || r < 0 || r >= assignedCount_) return;
  const char letter = assigned_[r];
  delete assignedList->takeItem(r);
  SetSelection(assignedList, r);
  std::memmove(assigned_ + r, assigned_ + r + 1, static_cast<size_t>(assignedCount_ - r - 1));
  assigned_[--assignedCount_] = 0;
  freeFlags_[letter - 'A'] = 1;
  ++freeCount_;
  AddString(IDC_FREE, Entry(letter));
  UpdateButtons();
}

void CAssignDriveDlg::UpdateButtons() {
  const int wantAdd = freeCount_ != 0 && assignedCount_ < kMaxLetters && Selection(List(IDC_FREE)) >= 0 ? 1 : 0;
  const int r = Selection(List(IDC_ASSIGNED));
  const int wantRemove = assignedCount_ > 0 && r >= 0 && r < assignedCount_ ? 1 : 0;
  if (wantAdd != addEnabled_) {
    Control(IDC_ADD)->setEnabled(wantAdd != 0);
    addEnabled_ = wantAdd;
  }
  if (wantRemove != removeEnabled_) {
    Control(IDC_REMOVE)->setEnabled(wantRemove != 0);
    removeEnabled_ = wantRemove;
  }
}

void CAssignDriveDlg::OnOK() {
  if (assignedCount_ == 0) {
    CMessageHelper(ui_).ShowMessage(MSG_NO_LETTER_ASSIGNED);
    return;
  }
  for (int i = 0; i < 32; ++i) outputMap_[i] = inputMap_[i] == kFree ? kFree : 0;
  for (int k = 0; k < assignedCount_; ++k) outputMap_[assigned_[k] - 'A'] = static_cast<uint8_t>(k + 1);
  EndDialog(platform::kIdOk);
}
