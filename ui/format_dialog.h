#pragma once
// Dialog 130: how the whole medium of the edit drive is to be formatted: format type,
// physical format, quick format and the volume identifier. Changes nothing itself.
#include <QString>
#include <cstdint>

#include "ui/resource_dialog.h"

struct MO_LAYOUT_VIEW;

class CFormatDlg : public CResourceDialog {
  Q_OBJECT

 public:
  explicit CFormatDlg(platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetLayoutView(const MO_LAYOUT_VIEW* view) { view_ = view; }
  int DoModal();

  // Valid after OK.
  uint32_t FormatType() const { return typeCode_; }
  int PhysicalFormat() const { return physical_; }
  int QuickFormat() const { return quick_; }
  const QString& VolumeId() const { return volumeId_; }

  // Opening: fields from the view, then the controls; called by DoModal before the
  // dialog shows, and by tests that look at the opened state without running it.
  void OnInitDialog();

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  void OnSelChangeFormatType();

  const MO_LAYOUT_VIEW* view_ = nullptr;
  QString typeText_ = QStringLiteral("S-FPD");
  uint32_t typeCode_ = 0;
  int physical_ = 0;
  int quick_ = 0;
  QString volumeId_;
  int idLimit_ = 0;
  int idEnabled_ = 1;
  int quickEnabled_ = 1;
};
