#pragma once
// One pending edit, as the window and kelvoran-cli both drive it: opening a drive for
// editing, each command's enabling rule and the reason when it is greyed, each command with
// its dialog and its questions, undo of the last step, reflect, cancel and what the end of a
// reflect says. What the user is asked goes through IEditPrompts, which each face
// implements (dialogs and message boxes in the window, parsed steps and --yes/--no at the
// command line); the messages themselves are composed here, so both faces say the same.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dialog_rules.h"
#include "media/layout_view.h"
#include "media/mo_media_info.h"
#include "platform/ui_services.h"

// The document as an edit needs it. The program's document answers through this (directly
// at the command line, through the window's adapter there); tests give their own.
class IEditDocument {
 public:
  virtual ~IEditDocument() = default;
  virtual int EditDrive() = 0;
  virtual int EditChanged() = 0;
  // ntfsPresent of the copy taken when the edit began.
  virtual int BackupNtfsPresent() = 0;
  virtual MO_LAYOUT_VIEW* GetLayoutView(int drive, int rebuild) = 0;
  virtual uint32_t GetCommands(int column) = 0;
  // Why Create is not offered on the edit drive's column (a string number), 0 when it is.
  virtual uint32_t CreateRefusal(int /*column*/) { return 0; }
  // The real device behind a drive ("/dev/sdb, VENDOR MODEL"); empty for a simulated one.
  virtual std::string DeviceText(int /*drive*/) { return {}; }
  virtual int BeginEdit(int drive, int ask) = 0;
  virtual int CancelEdit() = 0;
  // Message 217 before a question that formats a medium holding another system's data.
  virtual int WarnOfContents(int /*drive*/) { return 0; }
  // The message of the drive's last failed reflect; 0 for the plain "format failed".
  virtual int32_t ReflectFailure(int /*drive*/) { return 0; }
  // Which step of the drive's last failed reflect failed and the host's cause, in one line;
  // empty when nothing more than the message is known.
  virtual std::string ReflectFailureDetail(int /*drive*/) { return {}; }

  virtual int Reflect(platform::WindowId window) = 0;
  virtual int Eject() = 0;
  virtual int GetLetterMap(uint8_t destination[32]) = 0;
  virtual int AssignLetters(const uint8_t map[32]) = 0;
  virtual int FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat, const char* volumeId) = 0;
  virtual int CreatePartition(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int DeletePartition(int column) = 0;
  virtual int ReformatPartition(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int SetLabel(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int CreateExtended(int column, const MO_LAYOUT_ITEM& item) = 0;
  virtual int ConvertSuperFloppy() = 0;

  // The edit drive's pending record, taken and put back for undo; false when this document
  // keeps none (then nothing can be undone).
  virtual bool SaveRecord(MO_MEDIA_INFO* /*record*/) { return false; }
  virtual bool RestoreRecord(const MO_MEDIA_INFO& /*record*/) { return false; }
  // Message 217's text naming what the last scan identified that the pending record after
  // would overwrite and the one before would not; empty when it overwrites nothing known.
  virtual std::string OverwriteWarning(const MO_MEDIA_INFO& /*before*/, const MO_MEDIA_INFO& /*after*/) { return {}; }
};

// How a face asks. Message boxes go through the host's user-interface services (the same
// message table in both faces); the dialogs are the face's own.
class IEditPrompts {
 public:
  virtual ~IEditPrompts() = default;
  virtual platform::IUserInterface& Ui() = 0;
  // The owner of the boxes (0: the message window) and the window that the end of a reflect
  // is posted to.
  virtual platform::WindowId Owner() { return 0; }
  virtual platform::WindowId ReflectWindow() = 0;
  // The dialogs, with the item or the choice filled in as they were left; false for any end
  // but OK (nothing changes then). A face that checks the input itself shows its messages.
  virtual bool FormatDialog(const MO_LAYOUT_VIEW& view, MO_FORMAT_CHOICE* choice) = 0;
  virtual bool CreatePartitionDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) = 0;
  virtual bool CreateExtendedDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) = 0;
  virtual bool ReformatDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) = 0;
  virtual bool LabelDialog(const MO_LAYOUT_ITEM& item, std::string* label) = 0;
  virtual bool AssignDialog(const uint8_t /*current*/[32], uint8_t /*chosen*/[32]) { return false; }
  // A remark on a step that was done as asked but not to the letter ("300 MB asked, 299
  // MB: ..."): the window's status bar, a line of the command line's output.
  virtual void Note(const std::string& /*text*/) {}
};

// The remark on a created partition whose size shows as another number of megabytes than
// was asked: why it is smaller. Empty when it shows as asked.
std::string SizeRoundingNote(const MO_LAYOUT_VIEW& view, uint32_t askedSectors, uint32_t madeSectors);

enum class EditOutcome {
  kDone,        // the command did what it does
  kUnchanged,   // it ran and left nothing to change (a label typed as it was)
  kNotEnabled,  // its enabling rule is false: Reason() says why
  kDeclined,    // a dialog or question was not answered OK or Yes
  kRefused,     // the layout editor refused (179 was shown) or the document did (170)
};

// What the enabling rules read: the selection, the pending edit and what undo holds.
struct EDIT_RULE_STATE {
  bool itemSelected;     // an item of the edit drive's map is selected
  int editDrive;         // -1: no pending edit
  int editChanged;
  uint32_t commandFlags; // the selected item's, 0 when none or the layout is not editable
  int backupNtfsPresent;
  size_t undoDepth;
  bool notEditable;      // the edit drive's layout cannot be edited
};

class CEditSession {
 public:
  // The rules themselves, for a face that keeps the selection on its side.
  static bool Rule(uint32_t command, const EDIT_RULE_STATE& state);
  // createRefusal: why Create is not offered on the selected item (asked only for Create).
  static uint32_t RuleReason(uint32_t command, const EDIT_RULE_STATE& state,
                             const std::function<uint32_t()>& createRefusal);

  CEditSession(IEditDocument& document, IEditPrompts& prompts) : document_(document), prompts_(prompts) {}

  // A click on the drive button: BeginEdit with its questions; 1 when the drive is now the
  // edit drive. Whatever the earlier edit could undo is gone.
  int Open(int drive, int ask);
  // Cancel: 180 when the edit changed anything; 1 when no pending edit is left.
  int Cancel();

  EDIT_RULE_STATE State(int column);
  // The command's enabling rule, for an item column of the edit drive (-1: none selected).
  bool IsEnabled(uint32_t command, int column);
  // Why the command is greyed (a string number), 0 when it is enabled.
  uint32_t Reason(uint32_t command, int column);
  // The command with its dialog and questions. Reflect, Eject and Assign Drive end the
  // pending edit when they are done.
  EditOutcome Run(uint32_t command, int column);

  // Steps that undo can take back, newest last.
  size_t UndoDepth() const;
  // The record as it was before the last step; 1 when a step was taken back.
  int Undo();

  // The end of a reflect posted by the drive's worker: the failure said as both faces say
  // it (166 through the message table when another medium came in, else 170 with the
  // step and the host's cause when they are known).
  void ReflectEnded(int drive, int64_t result);

  // The message box of a number of the message table, with detail under its text and topic
  // as the help context while it is up.
  int Show(uint32_t message, int32_t topic = 0, const std::string& detail = {});
  // Message 170 as the framework shows it (application name, stop icon), with detail.
  void ShowFormatFailed(const std::string& detail = {});

 private:
  EditOutcome Reflect(int column);
  EditOutcome Eject(int column);
  EditOutcome Assign(int column);
  EditOutcome Convert(int column);
  EditOutcome Delete(int column);
  // Runs edit on the document; with 217 when the record after it would overwrite what the
  // medium holds, then the command's question (0: none); a No puts the record back.
  EditOutcome Apply(uint32_t command, uint32_t question, int32_t topic, const std::function<int()>& edit);
  // The item at column when its command flags have flag.
  bool Item(int column, uint32_t flag, MO_LAYOUT_ITEM* copy, MO_LAYOUT_VIEW** view);
  void Forget() { history_.clear(); }

  IEditDocument& document_;
  IEditPrompts& prompts_;
  int historyDrive_ = -1;
  std::vector<MO_MEDIA_INFO> history_;
  // The record as the last step left it: undo only takes back what this session did.
  MO_MEDIA_INFO after_{};
};
