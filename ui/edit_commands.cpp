#include "ui/edit_commands.h"

#include <QStatusBar>

#include <QMainWindow>

#include <cstring>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/resource_ids.h"
#include "media/layout_view.h"
#include "ui/assign_drive_dialog.h"
#include "ui/create_partition_dialog.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/format_dialog.h"
#include "ui/kelvoran_view.h"
#include "ui/label_dialog.h"
#include "ui/reformat_dialog.h"
#include "ui/view_document.h"

CEditCommands::CEditCommands(CKELVORANView& view, CViewDocument& document, CEditDocument& edit,
                             platform::IUserInterface& ui, platform::IDosDevices& dos)
    : view_(view), document_(document), edit_(edit), ui_(ui), dos_(dos), session_(edit, *this) {}

QWidget* CEditCommands::DialogParent() const { return view_.window(); }

platform::WindowId CEditCommands::Owner() { return reinterpret_cast<platform::WindowId>(&view_); }

platform::WindowId CEditCommands::ReflectWindow() { return reinterpret_cast<platform::WindowId>(&view_); }

bool CEditCommands::OnCommand(uint32_t id) {
  const bool ours = (id >= ID_EXECUTE_REFLECT && id <= ID_VOLUME_ASSIGN && id != ID_EXECUTE_CANCEL) || id == ID_EDIT_UNDO;
  if (!ours) return false;
  if (!view_.IsCommandEnabled(id)) return true;
  switch (id) {
    case ID_EXECUTE_REFLECT: OnReflect(); break;
    case ID_VOLUME_EJECT: OnEject(); break;
    case ID_VOLUME_ASSIGN: OnAssign(); break;
    default: Edited(id); break;
  }
  return true;
}

void CEditCommands::Edited(uint32_t command) {
  const EditOutcome outcome = session_.Run(command, view_.selectedColumn);
  // A dialog or question answered No changed nothing: the row stays as it is drawn.
  if (outcome == EditOutcome::kDone || outcome == EditOutcome::kRefused) view_.RefreshEditRow();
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
  const int column = view_.selectedColumn;
  view_.editRow = -1;
  switch (session_.Run(ID_EXECUTE_REFLECT, column)) {
    case EditOutcome::kDone:
      view_.StartProgress();
      if (CDiskRow* row = view_.Row(edit)) row->BeginBusy();
      view_.Select(-1, -1);
      break;
    case EditOutcome::kRefused:
      // The document refused (its worker is gone); the session said 170.
      if (CDiskRow* row = view_.Row(edit)) row->EndBusy(0);
      view_.Select(edit, -1);
      break;
    default:
      view_.editRow = edit;
      break;
  }
}

void CEditCommands::OnEject() {
  const int edit = document_.EditDrive();
  if (session_.Run(ID_VOLUME_EJECT, view_.selectedColumn) != EditOutcome::kDone) return;
  view_.commandFlags = 0;
  if (CDiskRow* row = view_.Row(edit)) row->Button()->SetCurrent(0, 1);
  view_.UpdateRow(edit, 0);
  view_.Select(edit, -1);
}

void CEditCommands::OnAssign() {
  const int edit = document_.EditDrive();
  const EditOutcome outcome = session_.Run(ID_VOLUME_ASSIGN, view_.selectedColumn);
  if (outcome != EditOutcome::kDone && outcome != EditOutcome::kRefused) return;
  CDiskRow* row = view_.Row(edit);
  if (outcome == EditOutcome::kDone) {
    // The session edits the drive again after a good assignment.
    const bool again = document_.EditDrive() == edit;
    if (!again && row) row->Button()->SetCurrent(0, 1);
    view_.editRow = edit;
    view_.UpdateRow(edit, again ? 1 : 0);
    view_.Select(edit, again ? 0 : -1);
  } else {
    view_.editRow = -1;
    if (row) row->Button()->SetCurrent(0, 1);
    view_.UpdateRow(edit, 0);
    if (view_.selectedRow == edit && view_.selectedColumn != -1) view_.Select(edit, -1);
  }
}

bool CEditCommands::FormatDialog(const MO_LAYOUT_VIEW& view, MO_FORMAT_CHOICE* choice) {
  CFormatDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(&view);
  if (dialog.DoModal() != platform::kIdOk) return false;
  choice->formatType = dialog.FormatType();
  choice->physicalFormat = dialog.PhysicalFormat();
  choice->quickFormat = dialog.QuickFormat();
  choice->volumeId = dialog.VolumeId().toStdString();
  return true;
}

bool CEditCommands::CreatePartitionDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  CCreatePartitionDlg dialog(item->logical == 1 ? IDD_CREATE_LOGICAL : IDD_CREATE_PRIMARY, ui_, DialogParent());
  dialog.SetLayoutView(&view);
  dialog.SetItem(item);
  return dialog.DoModal() == platform::kIdOk;
}

bool CEditCommands::CreateExtendedDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  CCreateExtendedDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(&view);
  dialog.SetItem(item);
  return dialog.DoModal() == platform::kIdOk;
}

bool CEditCommands::ReformatDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  CReformatDlg dialog(ui_, DialogParent());
  dialog.SetLayoutView(&view);
  dialog.SetItem(item);
  return dialog.DoModal() == platform::kIdOk;
}

bool CEditCommands::LabelDialog(const MO_LAYOUT_ITEM& item, std::string* label) {
  CLabelDlg dialog(ui_, DialogParent());
  dialog.SetItem(&item);
  if (dialog.DoModal() != platform::kIdOk) return false;
  *label = dialog.Label().toStdString();
  return true;
}

bool CEditCommands::AssignDialog(const uint8_t current[32], uint8_t chosen[32]) {
  uint8_t map[32];
  std::memcpy(map, current, sizeof map);
  CAssignDriveDlg dialog(ui_, dos_, DialogParent());
  dialog.SetInputMap(map);
  if (dialog.DoModal() != platform::kIdOk) return false;
  std::memcpy(chosen, dialog.OutputMap(), 32);
  return true;
}

void CEditCommands::Note(const std::string& text) {
  if (auto* frame = qobject_cast<QMainWindow*>(view_.window()))
    frame->statusBar()->showMessage(QString::fromStdString(text));
}
