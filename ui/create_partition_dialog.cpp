#include "ui/create_partition_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstring>

#include "app/message_helper.h"
#include "media/layout_view.h"

namespace {

constexpr int IDC_QUICK = 1002;
constexpr int IDC_FILE_SYSTEM = 1009;
constexpr int IDC_LABEL = 1011;
constexpr int IDC_MAXIMUM = 1013;
constexpr int IDC_SIZE = 1029;
constexpr int IDC_MINIMUM = 1036;
constexpr int kSizeCharacters = 4;

const QString kFat = QStringLiteral("FAT");
const QString kNtfs = QStringLiteral("NTFS");

uint32_t CylinderSectors(const MO_LAYOUT_VIEW& view) { return view.sectorsPerTrack * view.tracksPerCylinder; }

uint32_t RoundDownTo(uint32_t sectors, uint32_t unit) { return unit == 0 ? sectors : sectors - sectors % unit; }

QString MegabytesText(uint32_t megabytes) { return QStringLiteral("%1 MB").arg(megabytes); }

void StoreLabel(MO_LAYOUT_ITEM& item, const char* label) {
  std::memset(item.label, 0, sizeof item.label);
  std::strncpy(item.label, label, sizeof item.label - 1);
}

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
  const uint32_t bytes = view_->bytesPerSector;
  minimumMegabytes_ = 0;
  maximumSectors_ = item_->sectors;
  if (view_->formatType == FT_PCAT) {
    const uint32_t cylinder = CylinderSectors(*view_);
    minimumMegabytes_ = CMessageHelper::SectorsToMegabytes(cylinder, bytes, 1);
    maximumSectors_ = RoundDownTo(maximumSectors_, cylinder);
  }
  if (minimumMegabytes_ < 2) minimumMegabytes_ = 2;
  maximumMegabytes_ = CMessageHelper::SectorsToMegabytes(maximumSectors_, bytes, 0);
  sizeText_ = QString::number(maximumMegabytes_);
  maximumText_ = MegabytesText(maximumMegabytes_);
  minimumText_ = MegabytesText(minimumMegabytes_);
  AddString(IDC_FILE_SYSTEM, kFat);
  if (view_->formatType == FT_PCAT) AddString(IDC_FILE_SYSTEM, kNtfs);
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
  const int limit = CMessageHelper::MaxLabelLength(FileSystemCode());
  if (limit != labelLimit_) {
    Edit(IDC_LABEL)->setMaxLength(limit);
    labelLimit_ = limit;
  }
  if (label_.size() > labelLimit_) {
    label_.truncate(labelLimit_);
    UpdateData(false);
  }
}

void CCreatePartitionDlg::OnOK() {
  UpdateData(true);
  const uint32_t code = FileSystemCode();
  item_->fileSystem = code;
  CMessageHelper helper(ui_);
  // The label first: a bad size is only reported once the label is right.
  if (helper.CheckLabel(label_.toLatin1().toStdString(), code) != 1) {
    Control(IDC_LABEL)->setFocus();
    return;
  }
  StoreLabel(*item_, helper.Label());
  if (helper.CheckNumber(sizeText_.toLatin1().toStdString(), minimumMegabytes_, maximumMegabytes_) != 1) {
    Control(IDC_SIZE)->setFocus();
    return;
  }
  item_->sectors = helper.MegabytesToSectors(helper.Number(), view_->bytesPerSector, maximumSectors_);
  item_->quick = static_cast<uint32_t>(quick_);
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
  const uint32_t bytes = view_->bytesPerSector;
  const uint32_t cylinder = CylinderSectors(*view_);
  const uint32_t first = item_->firstSector;
  // The extended partition starts on a cylinder boundary, and never in the first cylinder,
  // which holds the master boot record.
  uint32_t pad = 0;
  if (cylinder != 0 && (first == 0 || first % cylinder != 0)) pad = cylinder - first % cylinder;
  item_->firstSector = first + pad;
  maximumSectors_ = RoundDownTo(item_->sectors > pad ? item_->sectors - pad : 0, cylinder);
  maximumMegabytes_ = CMessageHelper::SectorsToMegabytes(maximumSectors_, bytes, 0);
  minimumMegabytes_ = CMessageHelper::SectorsToMegabytes(2 * cylinder, bytes, 1);
  if (minimumMegabytes_ < 3) minimumMegabytes_ = 3;
  sizeText_ = QString::number(maximumMegabytes_);
  maximumText_ = MegabytesText(maximumMegabytes_);
  minimumText_ = MegabytesText(minimumMegabytes_);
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
  if (helper.CheckNumber(sizeText_.toLatin1().toStdString(), minimumMegabytes_, maximumMegabytes_) != 1) {
    Control(IDC_SIZE)->setFocus();
    return;
  }
  const uint32_t sectors = helper.MegabytesToSectors(helper.Number(), view_->bytesPerSector, maximumSectors_);
  item_->sectors = RoundDownTo(sectors, CylinderSectors(*view_));
  EndDialog(platform::kIdOk);
}
