#pragma once
// Dialog 133: file system, label and quick format with which an existing partition is
// formatted again. On OK the results are in the caller's copy of the item.
#include <QString>
#include <cstdint>

#include "ui/resource_dialog.h"

struct MO_LAYOUT_VIEW;
struct MO_LAYOUT_ITEM;

class CReformatDlg : public CResourceDialog {
  Q_OBJECT

 public:
  explicit CReformatDlg(platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetLayoutView(const MO_LAYOUT_VIEW* view) { view_ = view; }
  void SetItem(MO_LAYOUT_ITEM* item) { item_ = item; }
  int DoModal();
  void OnInitDialog();

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  void OnSelChangeFileSystem();
  uint32_t FileSystemCode() const;

  QString label_;
  int quick_ = 0;
  QString fileSystemText_ = QStringLiteral("FAT");
  const MO_LAYOUT_VIEW* view_ = nullptr;
  MO_LAYOUT_ITEM* item_ = nullptr;
  int labelLimit_ = 0;
};
