#pragma once
// The edit commands of the Execute, Partition and Volume menus, and Undo, as the window
// shows them: the edit session decides each command's rule, question and effect; here are
// its dialogs and what the view redraws afterwards. Nothing reaches a medium before Reflect.
#include <cstdint>

#include "app/edit_session.h"
#include "platform/ui_services.h"
#include "ui/edit_document.h"

class QWidget;
class CKELVORANView;
class CViewDocument;
struct MO_LAYOUT_ITEM;
struct MO_LAYOUT_VIEW;

namespace platform {
class IDosDevices;
}

class CEditCommands : public IEditPrompts {
 public:
  CEditCommands(CKELVORANView& view, CViewDocument& document, CEditDocument& edit, platform::IUserInterface& ui,
                platform::IDosDevices& dos);

  // true when id is one of these commands. A command whose enabling rule is false does
  // nothing, however it arrives.
  bool OnCommand(uint32_t id);

  // The edit drive's layout view, when mask is 0 or the selection's command flags have
  // one of its bits; with copy, also a copy of the selected item (none without one).
  MO_LAYOUT_VIEW* GetSelectedItem(uint32_t mask, MO_LAYOUT_ITEM* copy);

  CEditSession& Session() { return session_; }

  void OnReflect();
  void OnCreate() { Edited(ID_PARTITION_CREATE); }
  void OnDelete() { Edited(ID_PARTITION_DELETE); }
  void OnReformat() { Edited(ID_PARTITION_REFORMAT); }
  void OnCreateExtended() { Edited(ID_PARTITION_CREATE_EXTENDED); }
  void OnLabel() { Edited(ID_PARTITION_LABEL); }
  void OnFormat() { Edited(ID_VOLUME_FORMAT); }
  void OnConvert() { Edited(ID_VOLUME_CONVERT); }
  void OnUndo() { Edited(ID_EDIT_UNDO); }
  void OnEject();
  void OnAssign();

  // IEditPrompts: the dialogs, modal on the main window.
  platform::IUserInterface& Ui() override { return ui_; }
  platform::WindowId Owner() override;
  platform::WindowId ReflectWindow() override;
  bool FormatDialog(const MO_LAYOUT_VIEW& view, MO_FORMAT_CHOICE* choice) override;
  bool CreatePartitionDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool CreateExtendedDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool ReformatDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool LabelDialog(const MO_LAYOUT_ITEM& item, std::string* label) override;
  bool AssignDialog(const uint8_t current[32], uint8_t chosen[32]) override;
  // In the status bar, until the next prompt takes its place.
  void Note(const std::string& text) override;

 private:
  QWidget* DialogParent() const;
  // Runs an edit of the pending record through the session and redraws the edit drive's
  // row either way: a refused edit changed nothing, and the user must see that it did not
  // happen rather than wonder why the map looks the same.
  void Edited(uint32_t command);

  CKELVORANView& view_;
  CViewDocument& document_;
  CEditDocument& edit_;
  platform::IUserInterface& ui_;
  platform::IDosDevices& dos_;
  CEditSession session_;
};
