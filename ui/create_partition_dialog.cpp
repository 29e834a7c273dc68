#include "ui/create_partition_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstring>

#include "app/message_helper.h"
#include "media/layout_view.h"

namespace {

constexpr int kSizeCharacters = 4;

const QString kFat = QStringLiteral("FAT");
const QString kNtfs = QStringLiteral("NTFS");

QString MegabytesText(uint32_t megabytes) { return QStringLiteral("%1 MB").arg(megabytes); }

DLG_TEMPLATE TemplateOf(uint32_t resource) {
  if (resource == IDD_CREATE_LOGICAL) return {IDD_CREATE_LOGICAL, "Create Logical Drive", 221, 117};
  return {IDD_CREATE_PRIMARY, "Create Primary Partition", 221, 117};
}

std::initializer_list<DLG_CONTROL> ControlsOf(uint32_t resource) {
  static const std::initializer_list<DLG_CONTROL> primary = {
      {IDC_STATIC, DLG_KIND::Static, "Minimum partition size (MB)", 9, 7, 120, 8},
      {IDC_STATIC, DLG_KIND::Static, "Maximum partition size (MB)", 9, 20, 108, 8},
      {IDC_STATIC, DLG_KIND::Static, "Partition size (MB)", 9, 33, 110, 8},
      {IDC_MINIMUM, DLG_KIND::StaticRight, "2 MB", 176, 7, 30, 8},
      {IDC_MAXIMUM, DLG_KIND::StaticRight, "120 MB", 162, 20, 44, 8},
      {IDC_STATIC, DLG_KIND::Static, "File system:", 9, 49, 79, 8},
      {IDC_STATIC, DLG_KIND::Static, "Label:", 9, 65, 46, 8},
      {IDC_STATIC, DLG_KIND::StaticRight, "MB", 193, 33, 13, 8},
      {IDC_SIZE, DLG_KIND::Edit, nullptr, 146, 33, 45, 12},
      {IDC_FILE_SYSTEM, DLG_KIND::ComboList, nullptr, 144, 49, 48, 30},
      {IDC_LABEL, DLG_KIND::Edit, nullptr, 85, 65, 107, 12},
      {IDC_QUICK, DLG_KIND::CheckBox, "Quick format", 9, 82, 110, 10},
      {platform::kIdOk, DLG_KIND::DefButton, "&OK", 18, 99, 50, 14},
      {platform::kIdCancel, DLG_KIND::Button, "Cancel", 86, 99, 50, 14},
      {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 156, 99, 50, 14},
  };
  static const std::initializer_list<DLG_CONTROL> logical = {
      {IDC_STATIC, DLG_KIND::Static, "Mimimum logical drive size (MB)", 9, 7, 120, 8},
      {IDC_STATIC, DLG_KIND::Static, "Maximum logical drive size (MB)", 9, 20, 108, 8},
      {IDC_STATIC, DLG_KIND::Static, "Logical drive size (MB)", 9, 35, 110, 8},
      {IDC_MINIMUM, DLG_KIND::StaticRight, "2 MB", 176, 8, 30, 8},
      {IDC_MAXIMUM, DLG_KIND::StaticRight, "120 MB", 157, 19, 50, 8},
      {IDC_STATIC, DLG_KIND::Static, "File system:", 9, 49, 79, 8},
      {IDC_STATIC, DLG_KIND::Static, "Label:", 9, 65, 46, 8},
      {IDC_STATIC, DLG_KIND::StaticRight, "MB", 192, 36, 14, 8},
      {IDC_SIZE, DLG_KIND::Edit, nullptr, 147, 33, 42, 12},
      {IDC_FILE_SYSTEM, DLG_KIND::ComboList, nullptr, 141, 50, 48, 30},
      {IDC_LABEL, DLG_KIND::Edit, nullptr, 82, 65, 107, 12},
      {IDC_QUICK, DLG_KIND::CheckBox, "Quick format", 9, 82, 110, 10},
      {platform::kIdOk, DLG_KIND::DefButton, "&OK", 18, 98, 50, 14},
      {platform::kIdCancel, DLG_KIND::Button, "Cancel", 86, 98, 50, 14},
      {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 155, 98, 50, 14},
  };
  return resource == IDD_CREATE_LOGICAL ? logical : primary;
}

}  // namespace

CCreatePartitionDlg::CCreatePartitionDlg(uint32_t resource, platform::IUserInterface& ui, QWidget* parent)
    : CResourceDialog(TemplateOf(resource), ControlsOf(resource), ui, parent) {
  connect(Combo(IDC_FILE_SYSTEM), &QComboBox::activated, this, [this] { OnSelChangeFileSystem(); });
}

int CCreatePartitionDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CCreatePartitionDlg::OnInitDialog() {
  if (!view_ || !item_) return;
  range_ = CDialogRules::CreatePartitionRange(*view_, *item_);
  sizeText_ = QString::number(range_.maximumMegabytes);
  maximumText_ = MegabytesText(range_.maximumMegabytes);
  minimumText_ = MegabytesText(range_.minimumMegabytes);
  AddString(IDC_FILE_SYSTEM, kFat);
  if (CDialogRules::OffersNtfs(*view_)) AddString(IDC_FILE_SYSTEM, kNtfs);
  Edit(IDC_SIZE)->setMaxLength(kSizeCharacters);
  UpdateData(false);
  OnSelChangeFileSystem();
}

void CCreatePartitionDlg::UpdateData(bool save) {
  QLineEdit* size = Edit(IDC_SIZE);
  QLineEdit* label = Edit(IDC_LABEL);
  auto* maximum = static_cast<QLabel*>(Control(IDC_MAXIMUM));
  auto* minimum = static_cast<QLabel*>(Control(IDC_MINIMUM));
  auto* quick = static_cast<QCheckBox*>(Control(IDC_QUICK));
  if (save) {
    sizeText_ = size->text();
    label_ = label->text();
    maximumText_ = maximum->text();
    minimumText_ = minimum->text();
    fileSystemText_ = ComboText(Combo(IDC_FILE_SYSTEM));
    quick_ = quick->isChecked() ? 1 : 0;
  } else {
    size->setText(sizeText_);
    label->setText(label_);
    maximum->setText(maximumText_);
    minimum->setText(minimumText_);
    SelectString(Combo(IDC_FILE_SYSTEM), fileSystemText_);
    quick->setChecked(quick_ != 0);
  }
}

uint32_t CCreatePartitionDlg::FileSystemCode() const { return fileSystemText_ == kNtfs ? FS_NTFS : FS_FAT; }

void CCreatePartitionDlg::OnSelChangeFileSystem() {
  UpdateData(true);
  if (FitLabelToFileSystem(FileSystemCode(), IDC_LABEL, &label_, &labelLimit_)) UpdateData(false);
}

void CCreatePartitionDlg::OnOK() {
  UpdateData(true);
  CMessageHelper helper(ui_);
  int failed = IDC_SIZE;
  if (CDialogRules::AcceptCreatePartition(helper, *view_, range_, static_cast<uint16_t>(FileSystemCode()),
                                          label_.toLatin1().toStdString(), sizeText_.toLatin1().toStdString(), quick_,
                                          item_, &failed) != 1) {
    Control(failed)->setFocus();
    return;
  }
  EndDialog(platform::kIdOk);
}

CCreateExtendedDlg::CCreateExtendedDlg(platform::IUserInterface& ui, QWidget* parent)
    : CResourceDialog({132, "Create Extended Partition", 226, 97},
                      {
                          {IDC_STATIC, DLG_KIND::Static, "Minimum partition size (MB)", 12, 9, 112, 8},
                          {IDC_STATIC, DLG_KIND::Static, "Maximum partition size (MB)", 12, 25, 106, 8},
                          {IDC_STATIC, DLG_KIND::Static, "Partition size (MB)", 12, 43, 109, 8},
                          {IDC_MINIMUM, DLG_KIND::StaticRight, "3 MB", 176, 9, 30, 8},
                          {IDC_MAXIMUM, DLG_KIND::StaticRight, "128 MB", 161, 25, 45, 8},
                          {IDC_STATIC, DLG_KIND::StaticRight, "MB", 192, 45, 14, 8},
                          {IDC_SIZE, DLG_KIND::Edit, nullptr, 151, 43, 40, 12},
                          {platform::kIdOk, DLG_KIND::DefButton, "&OK", 22, 72, 50, 14},
                          {platform::kIdCancel, DLG_KIND::Button, "Cancel", 89, 72, 50, 14},
                          {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 157, 72, 50, 14},
                      },
                      ui, parent) {}

int CCreateExtendedDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CCreateExtendedDlg::OnInitDialog() {
  if (!view_ || !item_) return;
  // Moves the start to a cylinder boundary off the master boot record's cylinder.
  range_ = CDialogRules::CreateExtendedRange(*view_, item_);
  sizeText_ = QString::number(range_.maximumMegabytes);
  maximumText_ = MegabytesText(range_.maximumMegabytes);
  minimumText_ = MegabytesText(range_.minimumMegabytes);
  Edit(IDC_SIZE)->setMaxLength(kSizeCharacters);
  UpdateData(false);
}

void CCreateExtendedDlg::UpdateData(bool save) {
  QLineEdit* size = Edit(IDC_SIZE);
  auto* maximum = static_cast<QLabel*>(Control(IDC_MAXIMUM));
  auto* minimum = static_cast<QLabel*>(Control(IDC_MINIMUM));
  if (save) {
    maximumText_ = maximum->text();
    sizeText_ = size->text();
    minimumText_ = minimum->text();
  } else {
    maximum->setText(maximumText_);
    size->setText(sizeText_);
    minimum->setText(minimumText_);
  }
}

void CCreateExtendedDlg::OnOK() {
  UpdateData(true);
  CMessageHelper helper(ui_);
  if (CDialogRules::AcceptCreateExtended(helper, *view_, range_, sizeText_.toLatin1().toStdString(), item_) != 1) {
    Control(IDC_SIZE)->setFocus();
    return;
  }
  EndDialog(platform::kIdOk);
}
