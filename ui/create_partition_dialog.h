#pragma once
// Dialogs 131 (Create Primary Partition) and 136 (Create Logical Drive): size, file
// system, label and quick format of a new partition in a free area. On OK the results
// are in the caller's copy of the free item.
#include <QString>
#include <cstdint>

#include "app/resource_ids.h"
#include "app/dialog_rules.h"
#include "ui/resource_dialog.h"


class CCreatePartitionDlg : public CResourceDialog {
  Q_OBJECT

 public:
  CCreatePartitionDlg(uint32_t resource, platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetLayoutView(const MO_LAYOUT_VIEW* view) { view_ = view; }
  void SetItem(MO_LAYOUT_ITEM* item) { item_ = item; }
  int DoModal();
  void OnInitDialog();

  uint32_t MaximumSectors() const { return range_.maximumSectors; }
  uint32_t MaximumMegabytes() const { return range_.maximumMegabytes; }
  uint32_t MinimumMegabytes() const { return range_.minimumMegabytes; }

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  void OnSelChangeFileSystem();
  uint32_t FileSystemCode() const;

  const MO_LAYOUT_VIEW* view_ = nullptr;
  MO_LAYOUT_ITEM* item_ = nullptr;
  QString sizeText_;
  QString fileSystemText_ = QStringLiteral("FAT");
  QString label_;
  int quick_ = 1;
  QString maximumText_;
  QString minimumText_;
  int labelLimit_ = 0;
  MO_SIZE_RANGE range_{0, 0, 0};
};

// Dialog 132: the size of a new extended partition, in whole cylinders.
class CCreateExtendedDlg : public CResourceDialog {
  Q_OBJECT

 public:
  explicit CCreateExtendedDlg(platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetLayoutView(const MO_LAYOUT_VIEW* view) { view_ = view; }
  void SetItem(MO_LAYOUT_ITEM* item) { item_ = item; }
  int DoModal();
  // Also moves the item's first sector to a cylinder boundary.
  void OnInitDialog();

  uint32_t MaximumSectors() const { return range_.maximumSectors; }
  uint32_t MaximumMegabytes() const { return range_.maximumMegabytes; }
  uint32_t MinimumMegabytes() const { return range_.minimumMegabytes; }

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  const MO_LAYOUT_VIEW* view_ = nullptr;
  MO_LAYOUT_ITEM* item_ = nullptr;
  QString maximumText_;
  QString sizeText_;
  QString minimumText_;
  MO_SIZE_RANGE range_{0, 0, 0};
};
