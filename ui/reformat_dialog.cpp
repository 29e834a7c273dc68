#include "ui/reformat_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "app/dialog_rules.h"
#include "app/message_helper.h"
#include "media/layout_view.h"

namespace {


const QString kFat = QStringLiteral("FAT");
const QString kNtfs = QStringLiteral("NTFS");

}  // namespace

CReformatDlg::CReformatDlg(platform::IUserInterface& ui, QWidget* parent)
    : CResourceDialog(
          {133, "Reformat", 240, 97},
          {
              {IDC_STATIC, DLG_KIND::Static, "All data in this partition is cleared, and reformat the partition.", 11,
               10, 216, 8},
              {IDC_STATIC, DLG_KIND::Static, "File system:", 14, 33, 74, 8},
              {IDC_STATIC, DLG_KIND::Static, "Label:", 14, 50, 38, 8},
              {IDC_FILE_SYSTEM, DLG_KIND::ComboListSorted, nullptr, 94, 30, 48, 30},
              {IDC_LABEL, DLG_KIND::Edit, nullptr, 62, 51, 81, 12},
              {IDC_QUICK, DLG_KIND::CheckBox, "Quick format", 14, 74, 133, 10},
              {platform::kIdOk, DLG_KIND::DefButton, "&OK", 167, 24, 50, 14},
              {platform::kIdCancel, DLG_KIND::Button, "Cancel", 167, 44, 50, 14},
              {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 167, 64, 50, 14},
          },
          ui, parent) {
  connect(Combo(IDC_FILE_SYSTEM), &QComboBox::activated, this, [this] { OnSelChangeFileSystem(); });
}

int CReformatDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CReformatDlg::OnInitDialog() {
  if (!view_ || !item_) return;
  AddString(IDC_FILE_SYSTEM, kFat);
  if (CDialogRules::OffersNtfs(*view_)) {
    AddString(IDC_FILE_SYSTEM, kNtfs);
    if (item_->fileSystem == FS_NTFS) fileSystemText_ = kNtfs;
  }
  label_ = QString::fromStdString(CDialogRules::ReformatLabel(*item_));
  quick_ = item_->quick ? 1 : 0;
  UpdateData(false);
  OnSelChangeFileSystem();
}

void CReformatDlg::UpdateData(bool save) {
  QLineEdit* label = Edit(IDC_LABEL);
  auto* quick = static_cast<QCheckBox*>(Control(IDC_QUICK));
  if (save) {
    label_ = label->text();
    quick_ = quick->isChecked() ? 1 : 0;
    fileSystemText_ = ComboText(Combo(IDC_FILE_SYSTEM));
  } else {
    label->setText(label_);
    quick->setChecked(quick_ != 0);
    SelectString(Combo(IDC_FILE_SYSTEM), fileSystemText_);
  }
}

uint32_t CReformatDlg::FileSystemCode() const { return fileSystemText_ == kNtfs ? FS_NTFS : FS_FAT; }

void CReformatDlg::OnSelChangeFileSystem() {
  UpdateData(true);
  if (FitLabelToFileSystem(FileSystemCode(), IDC_LABEL, &label_, &labelLimit_)) UpdateData(false);
}

void CReformatDlg::OnOK() {
  UpdateData(true);
  CMessageHelper helper(ui_);
  int failed = IDC_LABEL;
  if (CDialogRules::AcceptReformat(helper, *view_, static_cast<uint16_t>(FileSystemCode()),
                                   label_.toStdString(), quick_, item_, &failed) != 1) {
    Control(failed)->setFocus();
    return;
  }
  EndDialog(platform::kIdOk);
}
