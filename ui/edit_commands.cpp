#include "ui/edit_commands.h"

#include <cstring>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "media/layout_view.h"
#include "ui/assign_drive_dialog.h"
#include "app/resource_ids.h"
#include "ui/create_partition_dialog.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/edit_document.h"
#include "ui/format_dialog.h"
#include "ui/kelvoran_view.h"
#include "ui/label_dialog.h"
#include "ui/reformat_dialog.h"
#include "ui/view_document.h"

namespace {



}  // namespace

CEditCommands::CEditCommands(CKELVORANView& view, CViewDocument& document, CEditDocument& edit,
                             platform::IUserInterface& ui, platform::IDosDevices& dos)
    : view_(view), document_(document), edit_(edit), ui_(ui), dos_(dos) {}

QWidget* CEditCommands::DialogParent() const { return view_.window(); }

bool CEditCommands::OnCommand(uint32_t id) {
  if (id < ID_EXECUTE_REFLECT || id > ID_VOLUME_ASSIGN || id == ID_EXECUTE_CANCEL) return false;
  if (!view_.IsCommandEnabled(id)) return true;
  switch (id) {
    case ID_EXECUTE_REFLECT: OnReflect(); break;
    case ID_PARTITION_CREATE: OnCreate(); break;
    case ID_PARTITION_DELETE: OnDelete(); break;
    case ID_PARTITION_REFORMAT: OnReformat(); break;
    case ID_PARTITION_CREATE_EXTENDED: OnCreateExtended(); break;
    case ID_PARTITION_LABEL: OnLabel(); break;
    case ID_VOLUME_FORMAT: OnFormat(); break;
    case ID_VOLUME_CONVERT: OnConvert(); break;
    case ID_VOLUME_EJECT: OnEject(); break;
    case ID_VOLUME_ASSIGN: OnAssign(); break;
    default: break;
  }
  return true;
}

// The row is redrawn either way; a refused edit changed nothing, and the user must see that
// it did not happen rather than wonder why the map looks the same.
void CEditCommands::Edited(uint32_t command, int result) {
  view_.RefreshEditRow();
  if (result == 1) return;
  CMessageHelper helper(ui_);
  helper.SetHelpContext(HELP_COMMAND_BASE + static_cast<int32_t>(command));
  helper.ShowMessage(MSG_EDIT_REFUSED);
}

MO_LAYOUT_VIEW* CEditCommands::GetSelectedItem(uint32_t mask, MO_LAYOUT_ITEM* copy) {
  if (mask != 0 && (view_.commandFlags & mask) == 0) return nullptr;
  const int edit = document_.EditDrive();
  if (edit == -1) return nullptr;
  MO_LAYOUT_VIEW* layout = document_.GetLayoutView(edit, 1);
  if (!layout || !copy) return layout;
  const int column = view_.selectedColumn;
  if (column < 0 || column >= static_cast<int>(layout->itemCount)) return nullptr;
  *copy = layout->items[column];
  return layout;
}

void CEditCommands::OnReflect() {
  const int edit = document_.EditDrive();
  if (view_.selectedColumn == -1 || edit == -1) return;
  const MO_LAYOUT_VIEW* layout = document_.GetLayoutView(edit, 1);
  if (!layout) return;
  const uint32_t question = layout->newLayout == 1 ? QST_ALL_DATA_LOST : QST_REFLECT_PARTITIONS;
  if (question == QST_ALL_DATA_LOST) document_.WarnOfContents(edit);
  if (view_.Ask(question, HID_EXECUTE_REFLECT, question == QST_ALL_DATA_LOST ? edit : -1) != platform::kIdYes) return;
  view_.editRow = -1;
  const int r = edit_.Reflect(reinterpret_cast<platform::WindowId>(&view_));
  if (r == 1) {
    view_.StartProgress();
    if (CDiskRow* row = view_.Row(edit)) row->BeginBusy();
    view_.Select(-1, -1);
  } else {
    if (CDiskRow* row = view_.Row(edit)) row->EndBusy(0);
    view_.Select(edit, -1);
    CMessageHelper(ui_).ShowMessage(MSG_FORMAT_FAILED);
  }
}

void CEditCommands::OnCreate() {
  MO_LAYOUT_ITEM copy;
  MO_LAYOUT_VIEW* layout = GetSelectedItem(CMD_CREATE, &copy);
  if (!layout) return;
  CCreatePartitionDlg dialog(copy.logical == 1 ? IDD_CREATE_LOGICAL : IDD_CREATE_PRIMARY, ui_, DialogParent());
  dialog.SetLayoutView(layout);
  dialog.SetItem(&copy);
  if (dialog.DoModal() != platform::kIdOk) return;
  Edited(ID_PARTITION_CREATE, edit_.CreatePartition(view_.selectedColumn, copy));
}

void CEditCommands::OnDelete() {
  MO_LAYOUT_ITEM copy;
  if (!GetSelectedItem(CMD_DELETE, &copy)) return;
  if (copy.fileSystem != FS_FREE) {
    const bool logical = copy.logical == 1;
    if (view_.Ask(logical ? QST_DELETE_LOGICAL : QST_DELETE_PARTITION,
                  logical ? HID_DELETE_LOGICAL : HID_PARTITION_DELETE) != platform::kIdYes)
      return;
  }
  Edited(ID_PARTITION_DELETE, edit_.DeletePartition(view_.selectedColumn));
}

void CEditCommands::OnReformat() {
  MO_LAYOUT_ITEM copy;
  MO_LAYOUT_VIEW* layout = GetSelectedItem(CMD_REFORMAT, &copy);
  if (!layout) return;
  CReformatDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(layout);
  dialog.SetItem(&copy);
  if (dialog.DoModal() != platform::kIdOk) return;
  Edited(ID_PARTITION_REFORMAT, edit_.ReformatPartition(view_.selectedColumn, copy));
}

void CEditCommands::OnCreateExtended() {
  MO_LAYOUT_ITEM copy;
  MO_LAYOUT_VIEW* layout = GetSelectedItem(CMD_CREATE_EXTENDED, &copy);
  if (!layout) return;
  CCreateExtendedDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(layout);
  dialog.SetItem(&copy);
  if (dialog.DoModal() != platform::kIdOk) return;
  Edited(ID_PARTITION_CREATE_EXTENDED, edit_.CreateExtended(view_.selectedColumn, copy));
}

void CEditCommands::OnLabel() {
  MO_LAYOUT_ITEM copy;
  if (!GetSelectedItem(CMD_LABEL, &copy)) return;
  CLabelDlg dialog(ui_, DialogParent());
  dialog.SetItem(&copy);
  if (dialog.DoModal() != platform::kIdOk) return;
  const QByteArray label = dialog.Label().toUtf8();
  if (std::strncmp(label.constData(), copy.label, sizeof copy.label) == 0) return;
  std::memset(copy.label, 0, sizeof copy.label);
  std::strncpy(copy.label, label.constData(), sizeof copy.label - 1);
  Edited(ID_PARTITION_LABEL, edit_.SetLabel(view_.selectedColumn, copy));
}

void CEditCommands::OnFormat() {
  MO_LAYOUT_VIEW* layout = GetSelectedItem(0, nullptr);
  if (!layout) return;
  CFormatDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(layout);
  if (dialog.DoModal() != platform::kIdOk) return;
  const QByteArray volumeId = dialog.VolumeId().toLatin1();
  Edited(ID_VOLUME_FORMAT, edit_.FormatMedium(dialog.FormatType(), dialog.PhysicalFormat(), dialog.QuickFormat(),
                                              volumeId.constData()));
}

void CEditCommands::OnConvert() {
  const MO_LAYOUT_VIEW* layout = GetSelectedItem(CMD_CONVERT, nullptr);
  if (!layout) return;
  uint32_t question = 0;
  if (layout->formatType == FT_SFPD_DOS)
    question = QST_CONVERT_TO_NT;
  else if (layout->formatType == FT_SFPD_NT)
    question = QST_CONVERT_TO_DOS;
  else
    return;
  if (view_.Ask(question, HID_VOLUME_CONVERT) != platform::kIdYes) return;
  Edited(ID_VOLUME_CONVERT, edit_.ConvertSuperFloppy());
}

void CEditCommands::OnEject() {
  const int edit = document_.EditDrive();
  if (view_.selectedColumn == -1 || document_.BackupNtfsPresent() != 0 || edit == -1) return;
  const uint32_t question = document_.EditChanged() == 1 ? QST_EJECT_PENDING : QST_EJECT;
  if (view_.Ask(question, HID_VOLUME_EJECT) != platform::kIdYes) return;
  view_.commandFlags = 0;
  edit_.Eject();
  if (CDiskRow* row = view_.Row(edit)) row->Button()->SetCurrent(0, 1);
  view_.UpdateRow(edit, 0);
  view_.Select(edit, -1);
}

void CEditCommands::OnAssign() {
  const int edit = document_.EditDrive();
  if (edit == -1 || document_.EditChanged() == 1) return;
  uint8_t map[32];
  if (edit_.GetLetterMap(map) != 1) return;
  CAssignDriveDlg dialog(ui_, dos_, DialogParent());
  dialog.SetInputMap(map);
  if (dialog.DoModal() != platform::kIdOk) return;
  if (view_.Ask(QST_ASSIGN, HID_ASSIGN_DRIVE) != platform::kIdYes) return;
  uint8_t newMap[32];
  std::memcpy(newMap, dialog.OutputMap(), sizeof newMap);
  const int r = edit_.AssignLetters(newMap);
  CDiskRow* row = view_.Row(edit);
  if (r == 1) {
    const int r2 = document_.BeginEdit(edit, 0);
    if (r2 != 1 && row) row->Button()->SetCurrent(0, 1);
    view_.editRow = edit;
    view_.UpdateRow(edit, r2 == 1 ? 1 : 0);
    view_.Select(edit, r2 == 1 ? 0 : -1);
  } else {
    view_.editRow = -1;
    if (row) row->Button()->SetCurrent(0, 1);
    view_.UpdateRow(edit, 0);
    if (view_.selectedRow == edit && view_.selectedColumn != -1) view_.Select(edit, -1);
  }
}
