#include "ui/format_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "app/message_helper.h"
#include "media/layout_view.h"

namespace {

constexpr int IDC_PHYSICAL = 1001;
constexpr int IDC_QUICK = 1002;
constexpr int IDC_FORMAT_TYPE = 1004;
constexpr int IDC_VOLUME_ID = 1005;
constexpr int IDC_VOLUME_ID_TEXT = 1006;

const QString kNsr = QStringLiteral("NSR");
const QString kSfpd = QStringLiteral("S-FPD");
const QString kPcAt = QStringLiteral("PC-AT");

uint32_t CodeOf(const QString& text) {
  if (text == kNsr) return FT_NSR;
  if (text == kPcAt) return FT_PCAT;
  return FT_SFPD_NT;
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
  physical_ = view_->wasUnformatted == 1 ? 1 : (view_->physicalFormat ? 1 : 0);
  quick_ = view_->quickFormat ? 1 : 0;
  volumeId_ = QString::fromLatin1(view_->volumeLabel, static_cast<qsizetype>(strnlen(view_->volumeLabel, sizeof view_->volumeLabel)));
  if (view_->wasUnformatted == 1) {
    AddString(IDC_FORMAT_TYPE, kSfpd);
    // The medium must get its physical format first; the choice is not the user's.
    Control(IDC_PHYSICAL)->setEnabled(false);
  } else {
    AddString(IDC_FORMAT_TYPE, kNsr);
    AddString(IDC_FORMAT_TYPE, kSfpd);
    AddString(IDC_FORMAT_TYPE, kPcAt);
    if (view_->formatType == FT_PCAT)
      typeText_ = kPcAt;
    else if (view_->formatType == FT_NSR)
      typeText_ = kNsr;
  }
  UpdateData(false);
  OnSelChangeFormatType();
}

void CFormatDlg::UpdateData(bool save) {
  QComboBox* combo = Combo(IDC_FORMAT_TYPE);
  auto* physical = static_cast<QCheckBox*>(Control(IDC_PHYSICAL));
  auto* quick = static_cast<QCheckBox*>(Control(IDC_QUICK));
  QLineEdit* id = Edit(IDC_VOLUME_ID);
  if (save) {
    typeText_ = ComboText(combo);
    physical_ = physical->isChecked() ? 1 : 0;
    quick_ = quick->isChecked() ? 1 : 0;
    volumeId_ = id->text();
  } else {
    SelectString(combo, typeText_);
    physical->setChecked(physical_ != 0);
    quick->setChecked(quick_ != 0);
    id->setText(volumeId_);
  }
}

void CFormatDlg::OnSelChangeFormatType() {
  UpdateData(true);
  bool changed = false;
  if (typeText_ == kPcAt) {
    if (idEnabled_) {
      Control(IDC_VOLUME_ID)->setEnabled(false);
      Control(IDC_VOLUME_ID_TEXT)->setEnabled(false);
      idEnabled_ = 0;
      if (!volumeId_.isEmpty()) changed = true;
      volumeId_.clear();
    }
  } else if (!idEnabled_) {
    Control(IDC_VOLUME_ID)->setEnabled(true);
    Control(IDC_VOLUME_ID_TEXT)->setEnabled(true);
    idEnabled_ = 1;
  }
  if (typeText_ == kSfpd) {
    if (!quickEnabled_) {
      Control(IDC_QUICK)->setEnabled(true);
      quickEnabled_ = 1;
    }
  } else if (quickEnabled_) {
    Control(IDC_QUICK)->setEnabled(false);
    quickEnabled_ = 0;
    if (quick_) {
      quick_ = 0;
      changed = true;
    }
  }
  int limit = idLimit_;
  if (typeText_ == kSfpd) limit = CMessageHelper::MaxLabelLength(FT_SFPD_NT);
  if (typeText_ == kNsr) limit = CMessageHelper::MaxLabelLength(FT_NSR);
  if (limit != idLimit_) {
    idLimit_ = limit;
    Edit(IDC_VOLUME_ID)->setMaxLength(limit);
  }
  if (volumeId_.size() > idLimit_) {
    volumeId_.truncate(idLimit_);
    changed = true;
  }
  if (changed) UpdateData(false);
}

void CFormatDlg::OnOK() {
  UpdateData(true);
  typeCode_ = CodeOf(typeText_);
  if (typeCode_ != FT_PCAT) {
    CMessageHelper helper(ui_);
    if (helper.CheckLabel(volumeId_.toLatin1().toStdString(), typeCode_, 174) != 1) {
      Control(IDC_VOLUME_ID)->setFocus();
      return;
    }
    volumeId_ = QString::fromLatin1(helper.Label());
    UpdateData(false);
  }
  EndDialog(platform::kIdOk);
}
