#pragma once
// Dialog 130: how the whole medium of the edit drive is to be formatted: format type,
// physical format, quick format and the volume identifier. Changes nothing itself.
#include <QString>
#include <cstdint>

#include "app/dialog_rules.h"
#include "ui/resource_dialog.h"

class CFormatDlg : public CResourceDialog {
  Q_OBJECT

 public:
  explicit CFormatDlg(platform::IUserInterface& ui, QWidget* parent = nullptr);

  void SetLayoutView(const MO_LAYOUT_VIEW* view) { view_ = view; }
  int DoModal();

  // Valid after OK.
  uint32_t FormatType() const { return choice_.formatType; }
  int PhysicalFormat() const { return choice_.physicalFormat; }
  int QuickFormat() const { return choice_.quickFormat; }
  QString VolumeId() const { return QString::fromStdString(choice_.volumeId); }

  // Opening: fields from the view, then the controls; called by DoModal before the
  // dialog shows, and by tests that look at the opened state without running it.
  void OnInitDialog();

 protected:
  void UpdateData(bool save) override;
  void OnOK() override;

 private:
  void OnSelChangeFormatType();
  // Gives the controls the enabled states and the identifier limit of the choice, each
  // only when it changed.
  void ApplyStates();

  const MO_LAYOUT_VIEW* view_ = nullptr;
  MO_FORMAT_CHOICE choice_{FT_SFPD_NT, 0, 0, {}, false, true, true, 0};
  int idLimit_ = 0;
  int idEnabled_ = 1;
  int quickEnabled_ = 1;
};
