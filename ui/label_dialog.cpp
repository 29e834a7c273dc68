#include "ui/label_dialog.h"

#include <algorithm>
#include <QLineEdit>
#include <cstring>
#include <string>

#include "app/dialog_rules.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "media/layout_view.h"

namespace {
}  // namespace

CLabelDlg::CLabelDlg(platform::IUserInterface& ui, QWidget* parent)
    : CResourceDialog({IDD_LABEL, " Label change", 185, 77},
                      {
                          {IDC_STATIC, DLG_KIND::Static, "New label:", 9, 20, 56, 8},
                          {IDC_LABEL, DLG_KIND::Edit, nullptr, 20, 35, 94, 12},
                          {platform::kIdOk, DLG_KIND::DefButton, "&OK", 129, 6, 50, 14},
                          {platform::kIdCancel, DLG_KIND::Button, "Cancel", 129, 24, 50, 14},
                          {IDC_HELP_BUTTON, DLG_KIND::Button, "&Help", 129, 42, 50, 14},
                      },
                      ui, parent) {}

int CLabelDlg::DoModal() {
  OnInitDialog();
  return CResourceDialog::DoModal();
}

void CLabelDlg::OnInitDialog() {
  if (!item_) return;
  label_ = QString::fromStdString(CDialogRules::ShownLabel(*item_));
  if (const char* title = CStringTable::Find(IDS_LABEL_FOR_VOLUME)) {
    // The title's one conversion is the letter; the rest of the string is copied as it is.
    const QString format = QString::fromLatin1(title);
    const QChar letter(static_cast<char16_t>('A' + item_->letter));
    QString text;
    for (int i = 0; i < format.size(); ++i) {
      if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'c') {
        text += letter;
        ++i;
      } else {
        text += format[i];
      }
    }
    setWindowTitle(text);
  }
  // The volume's own label is shown whole, even where it is longer than a typed one may be.
  Edit(IDC_LABEL)->setMaxLength(std::max(CMessageHelper::MaxLabelLength(item_->fileSystem),
                                         static_cast<int>(label_.size())));
  UpdateData(false);
}

void CLabelDlg::UpdateData(bool save) {
  if (save)
    label_ = Edit(IDC_LABEL)->text();
  else
    Edit(IDC_LABEL)->setText(label_);
}

void CLabelDlg::OnOK() {
  UpdateData(true);
  CMessageHelper helper(ui_);
  std::string checked;
  if (CDialogRules::AcceptLabel(helper, *item_, label_.toStdString(), &checked) != 1) {
    Control(IDC_LABEL)->setFocus();
    return;
  }
  label_ = QString::fromStdString(checked);
  UpdateData(false);
  EndDialog(platform::kIdOk);
}
