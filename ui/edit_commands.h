#pragma once
// The edit commands of the Execute, Partition and Volume menus (Cancel is the view's own):
// each takes a copy of the selected item of the edit drive, lets its dialog fill it in,
// hands it to the document and redraws the edit drive's row. Nothing reaches a medium
// before Reflect.
#include <cstdint>

#include "platform/ui_services.h"

class CEditDocument;
class QWidget;
class CKELVORANView;
class CViewDocument;
struct MO_LAYOUT_ITEM;
struct MO_LAYOUT_VIEW;

namespace platform {
class IDosDevices;
}

class CEditCommands {
 public:
  CEditCommands(CKELVORANView& view, CViewDocument& document, CEditDocument& edit, platform::IUserInterface& ui,
                platform::IDosDevices& dos);

  // true when id is one of these commands. A command whose enabling rule is false does
  // nothing, however it arrives.
  bool OnCommand(uint32_t id);

  // The edit drive's layout view, when mask is 0 or the selection's command flags have
  // one of its bits; with copy, also a copy of the selected item (none without one).
  MO_LAYOUT_VIEW* GetSelectedItem(uint32_t mask, MO_LAYOUT_ITEM* copy);

  void OnReflect();
  void OnCreate();
  void OnDelete();
  void OnReformat();
  void OnCreateExtended();
  void OnLabel();
  void OnFormat();
  void OnConvert();
  void OnEject();
  void OnAssign();

 private:
  QWidget* DialogParent() const;
  // Redraws the edit drive's row after an editor operation; a refusal is shown as 179.
  void Edited(uint32_t command, int result);

  CKELVORANView& view_;
  CViewDocument& document_;
  CEditDocument& edit_;
  platform::IUserInterface& ui_;
  platform::IDosDevices& dos_;
};
