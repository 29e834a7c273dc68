/*
 * Drives one pending edit from command to outcome. Run tests the enabling rule, takes a copy of
 * the selected item, lets the prompts fill it in and hands the change to Apply, which makes it in
 * the document's record, asks what must be asked and either keeps the step or restores the record.
 * history_ holds the records before the steps and after_ the one the newest step left; undo works
 * while the document still matches after_. Opening, cancelling, reflecting, ejecting and assigning
 * letters drop that history before the document acts.
 */
#include "app/edit_session.h"

#include <cstring>

#include "app/message_helper.h"
#include "app/resource_ids.h"
#include "app/string_table.h"

namespace {

bool SameRecord(const MO_MEDIA_INFO& a, const MO_MEDIA_INFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The flag commands need no selection test because State gives flags of 0 without one; a face that
// fills in the state itself must do the same.
bool CEditSession::Rule(uint32_t command, const EDIT_RULE_STATE& s) {
  const bool item = s.itemSelected;
  const uint32_t flags = s.commandFlags;
  switch (command) {
    case ID_EXECUTE_REFLECT:
    case ID_EXECUTE_CANCEL: return item && s.editDrive != -1 && s.editChanged == 1;
    case ID_PARTITION_CREATE: return (flags & CMD_CREATE) != 0;
    case ID_PARTITION_DELETE: return (flags & CMD_DELETE) != 0;
    case ID_PARTITION_REFORMAT: return (flags & CMD_REFORMAT) != 0;
    case ID_PARTITION_CREATE_EXTENDED: return (flags & CMD_CREATE_EXTENDED) != 0;
    case ID_PARTITION_LABEL: return (flags & CMD_LABEL) != 0;
    case ID_VOLUME_FORMAT: return item;
    case ID_VOLUME_CONVERT: return (flags & CMD_CONVERT) != 0;
    case ID_VOLUME_EJECT: return item && s.backupNtfsPresent == 0;
    case ID_VOLUME_ASSIGN: return item && s.editChanged != 1;
    case ID_EDIT_UNDO: return s.editDrive != -1 && s.undoDepth > 0;
    // A command unknown here counts as enabled; Run still answers kNotEnabled for it.
    default: return true;
  }
}

uint32_t CEditSession::RuleReason(uint32_t command, const EDIT_RULE_STATE& s,
                                  const std::function<uint32_t()>& createRefusal) {
  if (Rule(command, s)) return 0;
  // With Rule already false, one test is enough to name the cause: with an item selected, a
  // refused ID_VOLUME_ASSIGN can mean nothing but editChanged == 1.
  const bool item = s.itemSelected && s.editDrive != -1;
  switch (command) {
    case ID_EXECUTE_REFLECT:
    case ID_EXECUTE_CANCEL: return item ? IDS_WHY_NOTHING_CHANGED : IDS_WHY_NO_SELECTION;
    case ID_VOLUME_ASSIGN: return item ? IDS_WHY_EDIT_PENDING : IDS_WHY_NO_SELECTION;
    case ID_EDIT_UNDO: return s.editDrive != -1 ? IDS_WHY_NOTHING_TO_UNDO : IDS_WHY_NO_SELECTION;
    case ID_PARTITION_CREATE:
    case ID_PARTITION_DELETE:
    case ID_PARTITION_REFORMAT:
    case ID_PARTITION_CREATE_EXTENDED:
    case ID_PARTITION_LABEL:
    case ID_VOLUME_CONVERT:
      if (!item) return IDS_WHY_NO_SELECTION;
      // Nothing is offered anywhere on a layout that cannot be edited: that is the reason,
      // not the selected area.
      if (s.notEditable) return IDS_WHY_NOT_EDITABLE;
      if (command == ID_PARTITION_CREATE && createRefusal) return createRefusal();
      return IDS_WHY_NOT_OFFERED;
    case ID_VOLUME_FORMAT:
    case ID_VOLUME_EJECT: return item ? IDS_WHY_NOT_OFFERED : IDS_WHY_NO_SELECTION;
    default: return 0;
  }
}

EDIT_RULE_STATE CEditSession::State(int column) {
  EDIT_RULE_STATE s{};
  s.editDrive = document_.EditDrive();
  s.itemSelected = column != -1 && s.editDrive != -1;
  s.editChanged = document_.EditChanged();
  s.backupNtfsPresent = s.editDrive != -1 ? document_.BackupNtfsPresent() : 0;
  s.commandFlags = s.itemSelected ? document_.GetCommands(column) : 0;
  s.undoDepth = UndoDepth();
  // Reads the view with rebuild 0; Item asks for a rebuild before a command works on it.
  const MO_LAYOUT_VIEW* view = s.editDrive != -1 ? document_.GetLayoutView(s.editDrive, 0) : nullptr;
  s.notEditable = view && view->notEditable == 1;
  return s;
}

bool CEditSession::IsEnabled(uint32_t command, int column) { return Rule(command, State(column)); }

uint32_t CEditSession::Reason(uint32_t command, int column) {
  return RuleReason(command, State(column), [&] { return document_.CreateRefusal(column); });
}

int CEditSession::Show(uint32_t message, int32_t topic, const std::string& detail) {
  CMessageHelper helper(prompts_.Ui(), prompts_.Owner());
  if (topic != 0) helper.SetHelpContext(topic);
  return helper.ShowMessage(message, detail);
}

void CEditSession::ShowFormatFailed(const std::string& detail) { Show(MSG_FORMAT_FAILED, 0, detail); }

int CEditSession::Open(int drive, int ask) {
  Forget();
  const int r = document_.BeginEdit(drive, ask);
  // Read back from the document, since BeginEdit may leave another drive, or none, being edited.
  // The history is gone even when the open fails.
  historyDrive_ = document_.EditDrive();
  return r;
}

int CEditSession::Cancel() {
  if (document_.EditDrive() == -1) return 1;
  // An untouched edit is dropped without a question; a No returns 0 with edit and history intact.
  if (document_.EditChanged() == 1 && Show(QST_CANCEL_ALL, HID_EXECUTE_CANCEL) != platform::kIdYes) return 0;
  Forget();
  document_.CancelEdit();
  return 1;
}

// All or nothing: one byte of difference from after_ makes the whole history unusable, because the
// steps were taken one on top of the other.
size_t CEditSession::UndoDepth() const {
  if (history_.empty() || document_.EditDrive() != historyDrive_) return 0;
  // Anything that changed the record behind this session's back (another front end's
  // edit, a new scan) leaves nothing it could take back.
  MO_MEDIA_INFO now;
  if (!document_.SaveRecord(&now) || !SameRecord(now, after_)) return 0;
  return history_.size();
}

int CEditSession::Undo() {
  if (UndoDepth() == 0) return 0;
  // Copied because pop_back destroys the entry, which goes only after the restore has succeeded.
  const MO_MEDIA_INFO before = history_.back();
  if (!document_.RestoreRecord(before)) return 0;
  history_.pop_back();
  // With records A, B, C made in turn, history_ is [A, B] and after_ is C. Undo restores B and
  // sets after_ to B; without that the next UndoDepth would see a foreign change and A would be
  // out of reach.
  after_ = before;
  document_.GetLayoutView(document_.EditDrive(), 1);
  return 1;
}

// The copy is by value, so a dialog can be filled in and declined without touching the view. A
// flag of 0 skips the command test, and without copy the column is not checked against itemCount:
// formatting and converting concern the whole medium.
bool CEditSession::Item(int column, uint32_t flag, MO_LAYOUT_ITEM* copy, MO_LAYOUT_VIEW** view) {
  const int edit = document_.EditDrive();
  if (edit == -1) return false;
  MO_LAYOUT_VIEW* layout = document_.GetLayoutView(edit, 1);
  if (!layout) return false;
  if (flag != 0 && (document_.GetCommands(column) & flag) == 0) return false;
  if (copy) {
    if (column < 0 || column >= static_cast<int>(layout->itemCount)) return false;
    *copy = layout->items[column];
  }
  *view = layout;
  return true;
}

// The edit returns 1 for success. Deleting a partition, for example, saves the record, deletes,
// compares before and after for the warning, then asks; a No restores the record and rebuilds the
// view, so the partition is back. The edit runs inside this call, so the lambdas may capture the
// caller's locals by reference.
EditOutcome CEditSession::Apply(uint32_t command, uint32_t question, int32_t topic, const std::function<int()>& edit) {
  MO_MEDIA_INFO before;
  const bool kept = document_.SaveRecord(&before);
  if (!kept) {
    // A document without records asks first, as it always did.
    if (question != 0 && Show(question, topic) != platform::kIdYes) return EditOutcome::kDeclined;
    // Without a saved record no step is pushed, so such an edit cannot be undone.
    if (edit() == 1) return EditOutcome::kDone;
    Show(MSG_EDIT_REFUSED, HELP_COMMAND_BASE + static_cast<int32_t>(command));
    return EditOutcome::kRefused;
  }
  // The edit is made in memory first, so that what it would overwrite is known before the
  // questions; a No puts the record back as it was.
  const int r = edit();
  if (r != 1) {
    document_.RestoreRecord(before);
    // A command with a question still asks it although the edit has failed: a No ends as
    // kDeclined, and the refusal is shown only after a Yes.
    if (question != 0 && Show(question, topic) != platform::kIdYes) return EditOutcome::kDeclined;
    Show(MSG_EDIT_REFUSED, HELP_COMMAND_BASE + static_cast<int32_t>(command));
    return EditOutcome::kRefused;
  }
  MO_MEDIA_INFO after;
  document_.SaveRecord(&after);
  const std::string warning = document_.OverwriteWarning(before, after);
  if (!warning.empty()) {
    CMessageHelper helper(prompts_.Ui(), prompts_.Owner());
    helper.SetHelpContext(HELP_COMMAND_BASE + static_cast<int32_t>(command));
    // Before the command's own question. Shown as a notice it is answered by that question
    // (or by the reflect's); asked, its No ends the step here.
    const int answer = helper.ShowMessageText(MSG_HOLDS_DATA, warning);
    // Any answer but No or Cancel goes on, which lets a plain OK notice through to the question
    // below.
    if (answer == platform::kIdNo || answer == platform::kIdCancel) {
      document_.RestoreRecord(before);
      document_.GetLayoutView(document_.EditDrive(), 1);
      return EditOutcome::kDeclined;
    }
  }
  if (question != 0 && Show(question, topic) != platform::kIdYes) {
    document_.RestoreRecord(before);
    document_.GetLayoutView(document_.EditDrive(), 1);
    return EditOutcome::kDeclined;
  }
  // The records belong to one drive; steps of another must not be restored onto this one.
  if (document_.EditDrive() != historyDrive_) {
    history_.clear();
    historyDrive_ = document_.EditDrive();
  }
  // A step begun on a record this session did not leave starts a new history.
  if (!history_.empty() && !SameRecord(before, after_)) history_.clear();
  // Pushed only here, after the last question, so declined and refused edits leave no step.
  history_.push_back(before);
  after_ = after;
  return EditOutcome::kDone;
}

EditOutcome CEditSession::Run(uint32_t command, int column) {
  if (!IsEnabled(command, column)) return EditOutcome::kNotEnabled;
  MO_LAYOUT_ITEM copy;
  MO_LAYOUT_VIEW* view = nullptr;
  switch (command) {
    case ID_EXECUTE_REFLECT: return Reflect(column);
    case ID_EXECUTE_CANCEL: return Cancel() == 1 ? EditOutcome::kDone : EditOutcome::kDeclined;
    case ID_EDIT_UNDO: return Undo() == 1 ? EditOutcome::kDone : EditOutcome::kRefused;
    case ID_PARTITION_CREATE: {
      if (!Item(column, CMD_CREATE, &copy, &view)) return EditOutcome::kNotEnabled;
      if (!prompts_.CreatePartitionDialog(*view, &copy)) return EditOutcome::kDeclined;
      const EditOutcome done = Apply(command, 0, 0, [&] { return document_.CreatePartition(column, copy); });
      // The new partition takes the free area's place in the view.
      const MO_LAYOUT_VIEW* made = done == EditOutcome::kDone ? document_.GetLayoutView(document_.EditDrive(), 1) : nullptr;
      if (made && column >= 0 && static_cast<uint32_t>(column) < made->itemCount) {
        // copy.sectors is still what the dialog asked for, since CreatePartition takes the item as
        // const; the view has what was made.
        const std::string note = SizeRoundingNote(*made, copy.sectors, made->items[column].sectors);
        if (!note.empty()) prompts_.Note("MO " + std::to_string(document_.EditDrive()) + ": " + note);
      }
      return done;
    }
    case ID_PARTITION_DELETE: return Delete(column);
    case ID_PARTITION_REFORMAT: {
      if (!Item(column, CMD_REFORMAT, &copy, &view)) return EditOutcome::kNotEnabled;
      if (!prompts_.ReformatDialog(*view, &copy)) return EditOutcome::kDeclined;
      return Apply(command, 0, 0, [&] { return document_.ReformatPartition(column, copy); });
    }
    case ID_PARTITION_CREATE_EXTENDED: {
      if (!Item(column, CMD_CREATE_EXTENDED, &copy, &view)) return EditOutcome::kNotEnabled;
      if (!prompts_.CreateExtendedDialog(*view, &copy)) return EditOutcome::kDeclined;
      return Apply(command, 0, 0, [&] { return document_.CreateExtended(column, copy); });
    }
    case ID_PARTITION_LABEL: {
      if (!Item(column, CMD_LABEL, &copy, &view)) return EditOutcome::kNotEnabled;
      std::string label;
      if (!prompts_.LabelDialog(copy, &label)) return EditOutcome::kDeclined;
      // An unchanged label changes nothing (exact, case-sensitive).
      if (std::strncmp(label.c_str(), copy.label, sizeof copy.label) == 0) return EditOutcome::kUnchanged;
      // strncpy stops one byte short, so the cleared last byte is the terminator.
      std::memset(copy.label, 0, sizeof copy.label);
      std::strncpy(copy.label, label.c_str(), sizeof copy.label - 1);
      return Apply(command, 0, 0, [&] { return document_.SetLabel(column, copy); });
    }
    case ID_VOLUME_FORMAT: {
      if (!Item(column, 0, nullptr, &view)) return EditOutcome::kNotEnabled;
      MO_FORMAT_CHOICE choice = CDialogRules::OpenFormat(*view);
      if (!prompts_.FormatDialog(*view, &choice)) return EditOutcome::kDeclined;
      return Apply(command, 0, 0, [&] {
        return document_.FormatMedium(choice.formatType, choice.physicalFormat, choice.quickFormat,
                                      choice.volumeId.c_str());
      });
    }
    case ID_VOLUME_CONVERT: return Convert(column);
    case ID_VOLUME_EJECT: return Eject(column);
    case ID_VOLUME_ASSIGN: return Assign(column);
    default: return EditOutcome::kNotEnabled;
  }
}

EditOutcome CEditSession::Delete(int column) {
  MO_LAYOUT_ITEM copy;
  MO_LAYOUT_VIEW* view = nullptr;
  if (!Item(column, CMD_DELETE, &copy, &view)) return EditOutcome::kNotEnabled;
  // A free area (of an empty extended partition) goes without a question.
  uint32_t question = 0;
  int32_t topic = 0;
  if (copy.fileSystem != FS_FREE) {
    const bool logical = copy.logical == 1;
    question = logical ? QST_DELETE_LOGICAL : QST_DELETE_PARTITION;
    topic = logical ? HID_DELETE_LOGICAL : HID_PARTITION_DELETE;
  }
  return Apply(ID_PARTITION_DELETE, question, topic, [&] { return document_.DeletePartition(column); });
}

EditOutcome CEditSession::Convert(int column) {
  MO_LAYOUT_VIEW* view = nullptr;
  if (!Item(column, CMD_CONVERT, nullptr, &view)) return EditOutcome::kNotEnabled;
  uint32_t question = 0;
  // The question names the target kind, the opposite of the present one; any other format cannot
  // be converted.
  if (view->formatType == FT_SFPD_DOS)
    question = QST_CONVERT_TO_NT;
  else if (view->formatType == FT_SFPD_NT)
    question = QST_CONVERT_TO_DOS;
  else
    return EditOutcome::kNotEnabled;
  return Apply(ID_VOLUME_CONVERT, question, HID_VOLUME_CONVERT, [&] { return document_.ConvertSuperFloppy(); });
}

EditOutcome CEditSession::Reflect(int column) {
  const int edit = document_.EditDrive();
  if (column == -1 || edit == -1) return EditOutcome::kNotEnabled;
  const MO_LAYOUT_VIEW* layout = document_.GetLayoutView(edit, 1);
  if (!layout) return EditOutcome::kNotEnabled;
  // A new layout replaces the whole medium, so it gets the stronger question, the contents warning
  // before it and the device name; otherwise the plain question comes alone.
  const uint32_t question = layout->newLayout == 1 ? QST_ALL_DATA_LOST : QST_REFLECT_PARTITIONS;
  if (question == QST_ALL_DATA_LOST) document_.WarnOfContents(edit);
  // A question that destroys a whole medium names the device it is on.
  const std::string device = question == QST_ALL_DATA_LOST ? document_.DeviceText(edit) : std::string();
  // For drive 1 and a device text of "/dev/sdb, VENDOR MODEL" the detail reads "MO 1: /dev/sdb,
  // VENDOR MODEL"; an empty text stays empty rather than leaving a bare prefix.
  if (Show(question, HID_EXECUTE_REFLECT, device.empty() ? device : "MO " + std::to_string(edit) + ": " + device) !=
      platform::kIdYes)
    return EditOutcome::kDeclined;
  // From here on the medium is being written: nothing of this edit can be taken back.
  Forget();
  // A 1 means the reflect was begun; how it ended comes later through ReflectEnded. Undo is gone
  // even when it could not begin.
  if (document_.Reflect(prompts_.ReflectWindow()) != 1) {
    ShowFormatFailed();
    return EditOutcome::kRefused;
  }
  return EditOutcome::kDone;
}

// Any result but 1 is a failure. The detail is read for the plain format failure, not for an
// exchanged medium.
void CEditSession::ReflectEnded(int drive, int64_t result) {
  if (result == 1) return;
  // A medium exchanged during the reflect says so; any other failure is the format's.
  if (document_.ReflectFailure(drive) == MSG_NOT_READY) {
    Show(MSG_NOT_READY);
    return;
  }
  ShowFormatFailed(document_.ReflectFailureDetail(drive));
}

EditOutcome CEditSession::Eject(int column) {
  if (column == -1 || document_.BackupNtfsPresent() != 0 || document_.EditDrive() == -1)
    return EditOutcome::kNotEnabled;
  // Pending changes get their own question, as a Yes gives them up.
  const uint32_t question = document_.EditChanged() == 1 ? QST_EJECT_PENDING : QST_EJECT;
  if (Show(question, HID_VOLUME_EJECT) != platform::kIdYes) return EditOutcome::kDeclined;
  Forget();
  document_.Eject();
  return EditOutcome::kDone;
}

EditOutcome CEditSession::Assign(int /*column*/) {
  const int edit = document_.EditDrive();
  if (edit == -1 || document_.EditChanged() == 1) return EditOutcome::kNotEnabled;
  uint8_t map[32];
  if (document_.GetLetterMap(map) != 1) return EditOutcome::kRefused;
  uint8_t chosen[32];
  // Starts as the present map, so a dialog need write only the entries that change.
  std::memcpy(chosen, map, sizeof chosen);
  if (!prompts_.AssignDialog(map, chosen)) return EditOutcome::kDeclined;
  if (Show(QST_ASSIGN, HID_ASSIGN_DRIVE) != platform::kIdYes) return EditOutcome::kDeclined;
  Forget();
  // The document shows 175 or 176 on failure and ends the pending edit either way; after a
  // success the drive is edited again, freshly read and without questions.
  if (document_.AssignLetters(chosen) != 1) return EditOutcome::kRefused;
  // The assignment ended the edit, so the drive is opened anew; Open also sets historyDrive_
  // again.
  Open(edit, 0);
  return EditOutcome::kDone;
}

// Example: 614400 sectors of 512 bytes asked (300 MB) and one track of 32 fewer made gives 299 MB
// and a first track of 16 KB. A shortfall that leaves the number of whole megabytes the same gives
// no note.
std::string SizeRoundingNote(const MO_LAYOUT_VIEW& view, uint32_t askedSectors, uint32_t madeSectors) {
  const uint32_t bps = view.bytesPerSector;
  if (bps == 0 || madeSectors >= askedSectors) return {};
  const uint32_t asked = CMessageHelper::SectorsToMegabytes(askedSectors, bps, 0);
  const uint32_t made = CMessageHelper::SectorsToMegabytes(madeSectors, bps, 0);
  if (asked == made) return {};
  auto size = [](uint64_t bytes) {
    // Whole megabytes where they are whole, else kilobytes: 4 MB, 64 KB.
    return bytes % 1048576 == 0 ? std::to_string(bytes / 1048576) + " MB" : std::to_string(bytes / 1024) + " KB";
  };
  std::string why;
  // A shortfall of exactly one track is put down to the partition table, any other to cylinder
  // rounding.
  if (askedSectors - madeSectors == view.sectorsPerTrack)
    why = "the partition table keeps the first track (" + size(uint64_t{view.sectorsPerTrack} * bps) + ") before it";
  else
    why = "whole cylinders of " + size(uint64_t{view.sectorsPerTrack} * view.tracksPerCylinder * bps);
  return std::to_string(asked) + " MB asked, " + std::to_string(made) + " MB: " + why;
}
