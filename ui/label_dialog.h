#pragma once
// Dialog 134: a new label for one volume, titled with the volume's letter.
#include <QString>

#include "ui/resource_dialog.h"

struct MO_LAYOUT_ITEM;

class CLabelDlg : public CResourceDialog {
  Q_OBJECT

 public:
  explicit CLabelDlg(platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetItem(const MO_LAYOUT_ITEM* item) { item_ = item; }
  int DoModal();
  void OnInitDialog();
  // Checked and normalised after OK.
  const QString& Label() const { return label_; }

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  const MO_LAYOUT_ITEM* item_ = nullptr;
  QString label_;
};
