#include "ui/format_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/message_helper.h"
#include "media/layout_view.h"

namespace {


const QString kNsr = QStringLiteral("NSR");
const QString kSfpd = QStringLiteral("S-FPD");
const QString kPcAt = QStringLiteral("PC-AT");

uint32_t CodeOf(const QString& text) {
  if (text == kNsr) return FT_NSR;
  if (text == kPcAt) return FT_PCAT;
  return FT_SFPD_NT;
}

QString TextOf(uint32_t code) {
  if (code == FT_NSR) return kNsr;
  if (code == FT_PCAT) return kPcAt;
  return kSfpd;
}

}  // namespace

CFormatDlg::CFormatDlg(platform::IUserInterface& ui, QWidget* parent)
    : CResourceDialog({130, "Format", 237, 97},
                      {
                          {IDC_STATIC, DLG_KIND::Static, "Format type:", 10, 12, 60, 8},
                          {IDC_FORMAT_TYPE, DLG_KIND::ComboList, nullptr, 87, 12, 64, 38},
                          {IDC_VOLUME_ID_TEXT, DLG_KIND::Static, "Volume ID:", 10, 31, 50, 8},
                          {IDC_VOLUME_ID, DLG_KIND::Edit, nullptr, 71, 31, 81, 12},
                          {IDC_PHYSICAL, DLG_KIND::CheckBox, "Physical format", 6, 59, 104, 10},
                          {IDC_QUICK, DLG_KIND::CheckBox, "Quick format", 6, 76, 112, 10},
                          {platform::kIdOk, DLG_KIND::DefButton, "&OK", 174, 11, 50, 14},
                          {platform::kIdCancel, DLG_KIND::Button, "Cancel", 174, 31, 50, 14},
                          {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 174, 51, 50, 14},
                      },
                      ui, parent) {
  connect(Combo(IDC_FORMAT_TYPE), &QComboBox::activated, this, [this] { OnSelChangeFormatType(); });
}

int CFormatDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CFormatDlg::OnInitDialog() {
  if (!view_) return;
  // The opening of the rules includes their first selection change.
  choice_ = CDialogRules::OpenFormat(*view_);
  if (choice_.onlySuperFloppy) {
    AddString(IDC_FORMAT_TYPE, kSfpd);
    // The medium must get its physical format first; the choice is not the user's.
    Control(IDC_PHYSICAL)->setEnabled(false);
  } else {
    AddString(IDC_FORMAT_TYPE, kNsr);
    AddString(IDC_FORMAT_TYPE, kSfpd);
    AddString(IDC_FORMAT_TYPE, kPcAt);
  }
  ApplyStates();
  UpdateData(false);
}

void CFormatDlg::UpdateData(bool save) {
  QComboBox* combo = Combo(IDC_FORMAT_TYPE);
  auto* physical = static_cast<QCheckBox*>(Control(IDC_PHYSICAL));
  auto* quick = static_cast<QCheckBox*>(Control(IDC_QUICK));
  QLineEdit* id = Edit(IDC_VOLUME_ID);
  if (save) {
    choice_.formatType = CodeOf(ComboText(combo));
    choice_.physicalFormat = physical->isChecked() ? 1 : 0;
    choice_.quickFormat = quick->isChecked() ? 1 : 0;
    choice_.volumeId = id->text().toLatin1().toStdString();
  } else {
    SelectString(combo, TextOf(choice_.formatType));
    physical->setChecked(choice_.physicalFormat != 0);
    quick->setChecked(choice_.quickFormat != 0);
    id->setText(QString::fromLatin1(choice_.volumeId.c_str()));
  }
}

void CFormatDlg::ApplyStates() {
  const int idEnabled = choice_.identifierEnabled ? 1 : 0;
  if (idEnabled != idEnabled_) {
    Control(IDC_VOLUME_ID)->setEnabled(idEnabled != 0);
    Control(IDC_VOLUME_ID_TEXT)->setEnabled(idEnabled != 0);
    idEnabled_ = idEnabled;
  }
  const int quickEnabled = choice_.quickEnabled ? 1 : 0;
  if (quickEnabled != quickEnabled_) {
    Control(IDC_QUICK)->setEnabled(quickEnabled != 0);
    quickEnabled_ = quickEnabled;
  }
  if (choice_.identifierLimit != idLimit_) {
    idLimit_ = choice_.identifierLimit;
    Edit(IDC_VOLUME_ID)->setMaxLength(idLimit_);
  }
}

void CFormatDlg::OnSelChangeFormatType() {
  UpdateData(true);
  CDialogRules::SelectFormatType(&choice_, choice_.formatType);
  ApplyStates();
  UpdateData(false);
}

void CFormatDlg::OnOK() {
  UpdateData(true);
  CMessageHelper helper(ui_);
  if (CDialogRules::AcceptFormat(helper, &choice_) != 1) {
    Control(IDC_VOLUME_ID)->setFocus();
    return;
  }
  UpdateData(false);
  EndDialog(platform::kIdOk);
}
