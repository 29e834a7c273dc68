#pragma once
// Dialog 135: the drive letters of the edit drive's volumes, by position: the first letter
// of the "Assign drive" list goes to partition 1, the next to partition 2, and so on. At
// most 8 letters, D to Z only. Works on a copy of the drive-letter map.
#include <cstdint>

#include "ui/resource_dialog.h"

namespace platform {
class IDosDevices;
}

class CAssignDriveDlg : public CResourceDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLetters = 8;

  CAssignDriveDlg(platform::IUserInterface& ui, platform::IDosDevices& dos, QWidget* parent = nullptr);

  void SetInputMap(const uint8_t map[32]);
  int DoModal();
  void OnInitDialog();
  // Valid after OK.
  const uint8_t* OutputMap() const { return outputMap_; }
  const uint8_t* InputMap() const { return inputMap_; }
  int AssignedCount() const { return assignedCount_; }
  int FreeCount() const { return freeCount_; }

  void OnAdd();
  void OnRemove();
  void UpdateButtons();

 protected:
  void OnOK() override;

 private:
  // Letters that were free or used elsewhere when the drive was read are looked up again
  // now: one freed since then is offered, one taken since then is not.
  void RefreshFreeLetters();

  platform::IDosDevices& dos_;
  uint8_t inputMap_[32] = {};
  uint8_t outputMap_[32] = {};
  int addEnabled_ = 1;
  int removeEnabled_ = 1;
  int assignedCount_ = 0;
  int freeCount_ = 0;
  char assigned_[32] = {};
  uint8_t freeFlags_[26] = {};
};
