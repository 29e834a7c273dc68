// `edit N STEP [STEP ...]`: a pending edit on drive N, driven the way the main window's
// commands drive it: a click on the drive button (BeginEdit with its questions), then each
// step as its command with the command's enabling rule, its question and its dialog's
// rules, and the layout view shown after each. Nothing reaches the medium before a reflect.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "app/dialog_rules.h"
#include "app/document_edit.h"
#include "app/edit_session.h"
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/message_queue.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "tools/kelvoran-cli/drive_report.h"
#include "tools/kelvoran-cli/plan_report.h"

namespace cli {

const char kEditUsage[] =
    "usage: kelvoran-cli [--yes|--no] edit N STEP [STEP ...]\n"
    "steps (ITEM: an index of the layout view as scan prints it, from 0):\n"
    "  format (pcat|sfpd|nsr) [--physical] [--quick] [--volume-id ID]\n"
    "  create ITEM --size MB|min|max [--fs FAT|NTFS] [--label L] [--full]\n"
    "  extended ITEM --size MB|min|max\n"
    "  delete ITEM\n"
    "  reformat ITEM --fs FAT|NTFS [--label L] [--quick]\n"
    "  label ITEM LABEL\n"
    "  convert\n"
    "  undo\n"
    "  reflect [--wait]\n"
    "  cancel\n";

namespace {

// The main window's commands and the help topics of their questions.


// The window the document and the worker talk to; any id no other window of this process uses.
constexpr platform::WindowId kEditWindow = 0x45444954;

// Ctrl-C and SIGTERM while a reflect writes: counted here, acted on by the wait.
volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_lastSignal = 0;

extern "C" void OnInterrupt(int signo) {
  g_lastSignal = signo;
  g_interrupts = g_interrupts + 1;
}

// SIGINT and SIGTERM caught for one scope; a SIGINT that the caller ignores (a background
// job) stays ignored.
class InterruptScope {
 public:
  InterruptScope() {
    g_interrupts = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &oldTerm_);
    sigaction(SIGINT, nullptr, &oldInt_);
    if (oldInt_.sa_handler != SIG_IGN) sigaction(SIGINT, &sa, nullptr);
  }
  ~InterruptScope() {
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
  }

 private:
  struct sigaction oldTerm_ {};
  struct sigaction oldInt_ {};
};

// A status line on a terminal, rewritten in place; nothing when standard error is not one.
class StatusLine {
 public:
  StatusLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}
  ~StatusLine() { End(); }
  void Show(const std::string& text) {
    if (!terminal_ || text == shown_) return;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    shown_ = text;
  }
  void End() {
    if (!shown_.empty()) std::fputc('\n', stderr);
    shown_.clear();
  }

 private:
  bool terminal_;
  std::string shown_;
};

enum class Kind { kFormat, kCreate, kExtended, kDelete, kReformat, kLabel, kConvert, kUndo, kReflect, kCancel };

struct Step {
  Kind kind = Kind::kFormat;
  std::string text;  // the step as typed, for the output
  int item = -1;
  uint32_t formatType = 0;
  bool physical = false;
  bool quick = false;
  bool full = false;
  bool wait = false;
  uint16_t fileSystem = FS_FAT;
  bool fileSystemGiven = false;
  std::optional<std::string> volumeId;
  std::optional<std::string> label;
  std::optional<std::string> size;
};

struct StepSyntax {
  const char* name;
  Kind kind;
  bool hasItem;
  bool hasLabel;        // a LABEL word after the item
  const char* options;  // allowed options, separated by blanks
};

const StepSyntax kSteps[] = {
    {"format", Kind::kFormat, false, false, "--physical --quick --volume-id"},
    {"create", Kind::kCreate, true, false, "--size --fs --label --full"},
    {"extended", Kind::kExtended, true, false, "--size"},
    {"delete", Kind::kDelete, true, false, ""},
    {"reformat", Kind::kReformat, true, false, "--fs --label --quick"},
    {"label", Kind::kLabel, true, true, ""},
    {"convert", Kind::kConvert, false, false, ""},
    {"undo", Kind::kUndo, false, false, ""},
    {"reflect", Kind::kReflect, false, false, "--wait"},
    {"cancel", Kind::kCancel, false, false, ""},
};

const StepSyntax* FindStep(const std::string& word) {
  for (const StepSyntax& s : kSteps)
    if (word == s.name) return &s;
  return nullptr;
}

bool Allows(const StepSyntax& s, const std::string& option) {
  const std::string list = std::string(" ") + s.options + " ";
  return list.find(" " + option + " ") != std::string::npos;
}

bool ParseItem(const std::string& word, int* item) {
  if (word.empty() || word.size() > 2) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  *item = std::stoi(word);
  return *item < static_cast<int>(MO_MAX_LAYOUT_ITEMS);
}

bool ParseFileSystem(const std::string& word, uint16_t* fs) {
  if (word == "FAT" || word == "fat") {
    *fs = FS_FAT;
  } else if (word == "NTFS" || word == "ntfs") {
    *fs = FS_NTFS;
  } else {
    return false;
  }
  return true;
}

// Every step is read before the first one runs, so that a mistyped line touches nothing.
bool ParseSteps(const std::vector<std::string>& args, size_t i, std::vector<Step>* steps, std::string* error) {
  while (i < args.size()) {
    const StepSyntax* syntax = FindStep(args[i]);
    if (!syntax) {
      *error = "unknown step '" + args[i] + "'";
      return false;
    }
    Step step;
    step.kind = syntax->kind;
    step.text = args[i];
    ++i;
    if (syntax->hasItem) {
      if (i >= args.size() || !ParseItem(args[i], &step.item)) {
        *error = step.text + " needs an item number";
        return false;
      }
      step.text += " " + args[i++];
    }
    if (step.kind == Kind::kFormat) {
      const std::string type = i < args.size() ? args[i] : "";
      if (type == "pcat") {
        step.formatType = FT_PCAT;
      } else if (type == "sfpd") {
        step.formatType = FT_SFPD_NT;
      } else if (type == "nsr") {
        step.formatType = FT_NSR;
      } else {
        *error = "format needs pcat, sfpd or nsr";
        return false;
      }
      step.text += " " + args[i++];
    }
    if (syntax->hasLabel) {
      if (i >= args.size()) {
        *error = step.text + " needs a label";
        return false;
      }
      step.label = args[i];
      step.text += " " + args[i++];
    }
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
      const std::string option = args[i++];
      if (!Allows(*syntax, option)) {
        *error = step.text + ": unknown option " + option;
        return false;
      }
      step.text += " " + option;
      if (option == "--physical") {
        step.physical = true;
      } else if (option == "--quick") {
        step.quick = true;
      } else if (option == "--full") {
        step.full = true;
      } else if (option == "--wait") {
        step.wait = true;
      } else {
        if (i >= args.size()) {
          *error = step.text + " needs a value";
          return false;
        }
        const std::string value = args[i++];
        step.text += " " + value;
        if (option == "--fs") {
          if (!ParseFileSystem(value, &step.fileSystem)) {
            *error = "--fs is FAT or NTFS";
            return false;
          }
          step.fileSystemGiven = true;
        } else if (option == "--label") {
          step.label = value;
        } else if (option == "--volume-id") {
          step.volumeId = value;
        } else if (option == "--size") {
          step.size = value;  // checked by the dialog's rule, with its message
        }
      }
    }
    if ((step.kind == Kind::kCreate || step.kind == Kind::kExtended) && !step.size) {
      *error = step.text + " needs --size MB (or min, max)";
      return false;
    }
    if (step.kind == Kind::kReformat && !step.fileSystemGiven) {
      *error = step.text + " needs --fs FAT|NTFS";
      return false;
    }
    steps->push_back(step);
  }
  if (steps->empty()) {
    *error = "no step given";
    return false;
  }
  return true;
}

// The drive's record as it stands after a step, in 16 hex digits (FNV-1a over its bytes):
// equal digests are equal records, so a script can see that undo gave back the record before.
std::string RecordDigest(const MO_MEDIA_INFO& record) {
  uint64_t h = 14695981039346656037ull;
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) h = (h ^ p[i]) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The command's short name from its prompt string ("Create partition\nCreate").
std::string CommandName(uint32_t command) {
  const std::string_view name = CStringTable::Field(command, 1);
  return name.empty() ? "command " + std::to_string(command) : std::string(name);
}

// The main view as far as an edit needs it: the selection on the edit drive's row, the
// window that receives posted commands and the worker's reflect messages, and the dialogs
// of the edit session, filled in from the step's words as the dialogs' own rules check them.
class EditSession : public IDocumentView, public IEditPrompts {
 public:
  EditSession(Context& ctx, int drive)
      : ctx_(ctx), doc_(*ctx.doc), n_(drive), edit_(*ctx.doc), session_(edit_, *this) {
    ctx_.windows->RegisterWindow(kEditWindow, [this](uint32_t message, uint64_t wParam, int64_t lParam) {
      return OnMessage(message, wParam, lParam);
    });
    doc_.SetMainView(this);
  }
  ~EditSession() override {
    // A pending edit that no reflect took is dropped: the medium stays as it was.
    if (doc_.editDrive() == n_) doc_.CancelEdit();
    doc_.SetMainView(nullptr);
    ctx_.windows->UnregisterWindow(kEditWindow);
  }

  platform::WindowId ViewWindow() override { return kEditWindow; }
  void ShowRowNotEdited(int32_t) override {}
  void StopProgressTimer() override {}

  // IEditPrompts
  platform::IUserInterface& Ui() override { return *ctx_.host.ui; }
  platform::WindowId ReflectWindow() override { return kEditWindow; }
  bool FormatDialog(const MO_LAYOUT_VIEW& view, MO_FORMAT_CHOICE* choice) override;
  bool CreatePartitionDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool CreateExtendedDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool ReformatDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) override;
  bool LabelDialog(const MO_LAYOUT_ITEM& item, std::string* label) override;

  int Run(const std::vector<Step>& steps) {
    int status = kExitOk;
    for (const Step& step : steps) {
      if (doc_.editDrive() != n_ && !Begin()) {
        status = kExitFailed;
        break;
      }
      status = RunStep(step);
      if (status != kExitOk) break;
    }
    if (status == kExitOk && doc_.editDrive() == n_ && doc_.editChanged() == 1) {
      Note("MO " + std::to_string(n_) + ": the edit was not reflected; the medium is unchanged");
      pendingLeft_ = true;
    }
    if (ctx_.json) PrintDocument(status);
    return status;
  }

 private:
  int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (message == WM_COMMAND && wParam == ID_VOLUME_FORMAT) {
      formatPosted_ = true;
    } else if (message == WM_MO_REFLECT && static_cast<int>(wParam) == n_) {
      if (lParam & MO_REFLECT_PHYSICAL_FORMAT_ENDED) {
        if (status_) status_->End();
        Note("MO " + std::to_string(n_) + ": physical format ended; " + CStringTable::Find(IDS_IN_FORMATTING));
      } else {
        reflectEnded_ = true;
        reflectResult_ = lParam;
      }
    }
    return 0;
  }

  // What is said beside the result: on standard output as text, on standard error beside
  // a JSON document, so that the document stays whole.
  void Note(const std::string& text) override {
    std::FILE* to = ctx_.json ? stderr : stdout;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
  }

  // A click on the drive button: the session opens the drive with its questions, then the
  // first item is selected.
  bool Begin() {
    formatPosted_ = false;
    const int r = session_.Open(n_, 1);
    ctx_.windows->Pump();  // the Format command the document may have posted
    if (r != 1) {
      Record("edit", "the drive cannot be opened for editing");
      std::fprintf(stderr, "kelvoran-cli: MO %d cannot be opened for editing\n", n_);
      return false;
    }
    selected_ = 0;
    Refresh();
    Show("edit");
    if (formatPosted_) Note("MO " + std::to_string(n_) + ": the program offers the Format command; a format step takes it");
    return true;
  }

  // RefreshEditRow: the view rebuilt and the selection kept inside it.
  MO_LAYOUT_VIEW& Refresh() {
    MO_LAYOUT_VIEW& view = *doc_.GetLayoutView(n_, 1);
    if (selected_ >= static_cast<int>(view.itemCount)) selected_ = view.itemCount ? view.itemCount - 1 : 0;
    return view;
  }

  // The boxes shown since the last step, as the document lists them.
  nlohmann::ordered_json Messages() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ConsoleUserInterface::Shown& box : ctx_.ui->TakeShown()) {
      nlohmann::ordered_json b;
      b["number"] = box.number;
      b["caption"] = box.caption;
      b["text"] = box.text;
      b["answer"] = AnswerName(box.answer);
      list.push_back(b);
    }
    return list;
  }
  static const char* AnswerName(int answer) {
    switch (answer) {
      case platform::kIdOk: return "OK";
      case platform::kIdCancel: return "Cancel";
      case platform::kIdYes: return "Yes";
      case platform::kIdNo: return "No";
      case platform::kIdRetry: return "Retry";
      default: return "";
    }
  }

  // One step into the document: its words, the boxes it showed, the view it left and, when
  // it failed, why.
  void Record(const std::string& what, const std::string& failure = {}) {
    if (!ctx_.json) return;
    nlohmann::ordered_json step;
    step["step"] = what;
    step["messages"] = Messages();
    if (MO_LAYOUT_VIEW* view = doc_.GetLayoutView(n_, 1)) step["layoutView"] = LayoutViewJson(*view);
    step["recordDigest"] = RecordDigest(doc_.drive(n_)->mediaInfo);
    if (!failure.empty()) step["failure"] = failure;
    steps_.push_back(step);
  }

  void Show(const std::string& what) {
    const MO_LAYOUT_VIEW& view = *doc_.GetLayoutView(n_, 1);
    if (ctx_.json) {
      Record(what);
      return;
    }
    std::printf("== %s\n", what.c_str());
    PrintDriveText(*doc_.drive(n_), view);
    std::fflush(stdout);
  }

  void PrintDocument(int status) {
    nlohmann::ordered_json out;
    out["drive"] = n_;
    // Boxes shown after the last step (the end of a reflect) belong to it.
    nlohmann::ordered_json late = Messages();
    if (!late.empty()) {
      if (steps_.empty()) Record("edit");
      for (auto& m : late) steps_.back()["messages"].push_back(m);
    }
    out["steps"] = steps_;
    out["plan"] = plan_;
    nlohmann::ordered_json result;
    result["status"] = status;
    result["reflected"] = reflected_;
    result["pendingLeft"] = pendingLeft_;
    if (!failure_.empty()) result["failure"] = failure_;
    if (!reflectFailure_.is_null()) result["reflectFailure"] = reflectFailure_;
    out["result"] = result;
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
  }

  int Refused(const std::string& why) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
    failure_ = why;
    return kExitFailed;
  }

  // A click on item ITEM of the edit drive's map.
  bool Select(const Step& step) {
    const MO_LAYOUT_VIEW& view = Refresh();
    if (step.item >= static_cast<int>(view.itemCount)) {
      Refused("MO " + std::to_string(n_) + " has no item " + std::to_string(step.item));
      Record(step.text, failure_);
      return false;
    }
    selected_ = step.item;
    return true;
  }

  // The command through the session, and what its outcome says here.
  int Command(const Step& step, uint32_t command) {
    current_ = &step;
    dialogFailed_ = false;
    const EditOutcome outcome = session_.Run(command, selected_);
    current_ = nullptr;
    Refresh();
    switch (outcome) {
      case EditOutcome::kDone: Show(step.text); return kExitOk;
      case EditOutcome::kUnchanged: Show(step.text + " (the label is unchanged)"); return kExitOk;
      case EditOutcome::kNotEnabled: {
        // The reason the window's status bar gives for the greyed command.
        const std::string why(CStringTable::Load(session_.Reason(command, selected_)));
        const std::string where = step.item >= 0 ? " for item " + std::to_string(step.item) : std::string();
        const int r = Refused(CommandName(command) + " is not enabled" + where + (why.empty() ? "" : ": " + why));
        Record(step.text, failure_);
        return r;
      }
      case EditOutcome::kDeclined: {
        // A step whose words the dialog refused has said why already.
        const int r = dialogFailed_ ? kExitFailed : Refused(step.text + ": not confirmed");
        if (dialogFailed_ && failure_.empty()) failure_ = step.text + ": refused by the dialog";
        Record(step.text, dialogFailed_ ? step.text + ": refused by the dialog" : failure_);
        return r;
      }
      case EditOutcome::kRefused: {
        Show(step.text);
        const int r = Refused(step.text + ": refused by the layout editor; nothing was changed");
        if (ctx_.json) steps_.back()["failure"] = failure_;
        return r;
      }
    }
    return kExitFailed;
  }

  int RunStep(const Step& step) {
    switch (step.kind) {
      case Kind::kFormat: return Command(step, ID_VOLUME_FORMAT);
      case Kind::kCreate: return Select(step) ? Command(step, ID_PARTITION_CREATE) : kExitFailed;
      case Kind::kExtended: return Select(step) ? Command(step, ID_PARTITION_CREATE_EXTENDED) : kExitFailed;
      case Kind::kDelete: return Select(step) ? Command(step, ID_PARTITION_DELETE) : kExitFailed;
      case Kind::kReformat: return Select(step) ? Command(step, ID_PARTITION_REFORMAT) : kExitFailed;
      case Kind::kLabel: return Select(step) ? Command(step, ID_PARTITION_LABEL) : kExitFailed;
      case Kind::kConvert: return Command(step, ID_VOLUME_CONVERT);
      case Kind::kUndo: return Command(step, ID_EDIT_UNDO);
      case Kind::kReflect: return Reflect(step);
      case Kind::kCancel: return Command(step, ID_EXECUTE_CANCEL);
    }
    return kExitUsage;
  }

  // What the row would blink, with the utility's percent when it told one.
  std::string ProgressText() {
    const CMoDrive& d = *doc_.drive(n_);
    const int32_t state = d.state.load();
    std::string text = "MO " + std::to_string(n_) + ": ";
    text += CStringTable::Find(state == DS_PHYSICAL_FORMAT ? IDS_IN_PHYSICAL_FORMATTING : IDS_IN_FORMATTING);
    // The format utility's percent, or the drive's during a physical format.
    const int32_t percent = d.formatPercent.load();
    if ((state == DS_FORMATTING || state == DS_PHYSICAL_FORMAT) && percent >= 0)
      text += " " + std::to_string(percent) + " percent completed.";
    return text;
  }

  // The first signal stops the reflect as the program's exit does: the drive's stop event,
  // then the worker's end awaited (it ends the format utility). A physical format cannot
  // be broken off: the drive formats on, and only the wait for it ends. A second signal
  // leaves at once, saying what that leaves on the medium.
  int Interrupted(StatusLine& status) {
    status.End();
    CMoDrive& d = *doc_.drive(n_);
    if (d.state.load() == DS_PHYSICAL_FORMAT) {
      doc_.ShowDocMessage(MSG_EXIT_DENIED);
      std::fprintf(stderr, "kelvoran-cli: MO %d formats on by itself; the reflect stops waiting for it\n", n_);
    } else {
      std::fprintf(stderr, "kelvoran-cli: stopping the reflect of MO %d at its next step\n", n_);
    }
    d.RequestStop();
    while (d.state.load() == DS_PHYSICAL_FORMAT || d.state.load() == DS_FORMATTING) {
      if (g_interrupts > 1) break;
      ctx_.windows->WaitForWork(std::chrono::milliseconds(50));
      ctx_.windows->Pump();
    }
    const bool ended = d.state.load() != DS_PHYSICAL_FORMAT && d.state.load() != DS_FORMATTING;
    std::fprintf(stderr,
                 "kelvoran-cli: MO %d: the reflect was %s; the medium may be half-written: "
                 "format it again before use\n",
                 n_, ended ? "stopped before its end" : "left running when this program ended");
    const int signo = g_lastSignal ? static_cast<int>(g_lastSignal) : SIGINT;
    if (!ended) {
      std::fflush(nullptr);
      std::_Exit(128 + signo);
    }
    failure_ = "interrupted";
    return 128 + signo;
  }

  // The window queue pumped until the worker posts the end of the reflect; a reflect that
  // runs past a second shows its progress on a terminal. kExitOk, or the status to end with.
  int WaitForReflect() {
    StatusLine status;
    status_ = &status;
    struct Forget {
      StatusLine*& line;
      ~Forget() { line = nullptr; }
    } forget{status_};
    const auto start = std::chrono::steady_clock::now();
    while (!reflectEnded_) {
      ctx_.windows->WaitForWork(std::chrono::milliseconds(100));
      ctx_.windows->Pump();
      if (reflectEnded_) break;
      if (g_interrupts > 0) return Interrupted(status);
      if (doc_.GetDriveState(n_) == DS_STOPPED)
        return Refused("the worker of MO " + std::to_string(n_) + " ended during the reflect");
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) status.Show(ProgressText());
    }
    return kExitOk;
  }

  int Reflect(const Step& step) {
    const MO_LAYOUT_VIEW& view = Refresh();
    reflectEnded_ = false;
    if (doc_.editDrive() == n_ && doc_.editChanged() == 1) plan_ = cli::PlanJson(doc_.PendingPlan());
    // The state the worker takes at the start: read afterwards, a quick physical format may
    // already have ended.
    const bool physical = view.physicalFormat == 1;
    // Caught before the worker starts: a signal that comes as soon as the reflect is shown
    // as started stops the reflect instead of killing the program half way.
    InterruptScope interrupts;
    switch (session_.Run(ID_EXECUTE_REFLECT, selected_)) {
      case EditOutcome::kDone: break;
      case EditOutcome::kNotEnabled: {
        const std::string why(CStringTable::Load(session_.Reason(ID_EXECUTE_REFLECT, selected_)));
        const int r = Refused(CommandName(ID_EXECUTE_REFLECT) + " is not enabled" + (why.empty() ? "" : ": " + why));
        Record(step.text, failure_);
        return r;
      }
      case EditOutcome::kRefused: {
        const int r = Refused(step.text + ": the drive did not take the reflect");
        Record(step.text, failure_);
        return r;  // 170 was shown
      }
      default: {
        const int r = Refused(step.text + ": not confirmed; nothing was written");
        Record(step.text, failure_);
        return r;
      }
    }
    // The worker writes in this process: leaving now would stop it half way, so the end is
    // awaited with or without --wait.
    Note("MO " + std::to_string(n_) + ": reflect started; " +
         CStringTable::Find(physical ? IDS_IN_PHYSICAL_FORMATTING : IDS_IN_FORMATTING));
    if (const int r = WaitForReflect(); r != kExitOk) {
      Record(step.text, failure_);
      return r;
    }
    if (reflectResult_ != 1) {
      // Another medium in the drive stopped the reflect (166), or a step failed (170 with
      // what failed). The record still holds the edit, not the medium: no view of it is
      // shown as a result.
      session_.ReflectEnded(n_, reflectResult_);
      const std::string detail = edit_.ReflectFailureDetail(n_);
      failure_ = step.text + ": " + (edit_.ReflectFailure(n_) == MSG_NOT_READY ? "the drive was not ready"
                                                                                 : "the format failed") +
                 (detail.empty() ? "" : "; " + detail);
      if (ctx_.json) {
        nlohmann::ordered_json s;
        s["step"] = step.text;
        s["messages"] = Messages();
        s["failure"] = failure_;
        // Which step of the plan failed, the transfer and the host's answer.
        s["reflectFailure"] = cli::ReflectFailureJson(doc_.drive(n_)->reflectFailure);
        steps_.push_back(s);
        reflectFailure_ = s["reflectFailure"];
      }
      return kExitFailed;
    }
    reflected_ = true;
    Show(step.text + " (done; the medium as read again)");
    return kExitOk;
  }

  Context& ctx_;
  CKELVORANDoc& doc_;
  int n_;
  CDocumentEdit edit_;
  CEditSession session_;
  int selected_ = 0;
  const Step* current_ = nullptr;  // the step whose dialog the session opens
  bool dialogFailed_ = false;      // the dialog's rules refused the step's words, and said so
  bool formatPosted_ = false;
  bool reflectEnded_ = false;
  bool reflected_ = false;
  bool pendingLeft_ = false;
  int64_t reflectResult_ = 0;
  StatusLine* status_ = nullptr;  // while a reflect is awaited
  nlohmann::ordered_json steps_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json plan_ = nlohmann::ordered_json::array();
  std::string failure_;
  nlohmann::ordered_json reflectFailure_;
};

// The Format dialog opened on the view, the type chosen, the options given, OK.
bool EditSession::FormatDialog(const MO_LAYOUT_VIEW& /*view*/, MO_FORMAT_CHOICE* choice) {
  const Step& step = *current_;
  dialogFailed_ = true;
  if (choice->onlySuperFloppy && step.formatType != FT_SFPD_NT)
    return Refused("a medium without a physical format is offered S-FPD only"), false;
  CDialogRules::SelectFormatType(choice, step.formatType);
  if (step.physical) choice->physicalFormat = 1;
  if (step.quick) {
    if (!choice->quickEnabled) return Refused("Quick format is offered for S-FPD only"), false;
    choice->quickFormat = 1;
  }
  if (step.volumeId) {
    if (!choice->identifierEnabled) return Refused("PC-AT has no volume ID"), false;
    choice->volumeId = *step.volumeId;
  }
  CMessageHelper helper(*ctx_.host.ui);
  if (!CDialogRules::AcceptFormat(helper, choice)) return false;  // 174 was shown
  dialogFailed_ = false;
  return true;
}

// --size max takes the whole free area, min the smallest size the dialog accepts.
std::string SizeWord(const std::string& size, const MO_SIZE_RANGE& range) {
  if (size == "max") return std::to_string(range.maximumMegabytes);
  if (size == "min") return std::to_string(range.minimumMegabytes);
  return size;
}

// After message 168: the range the dialog shows beside its size field.
void SizeRefused(const MO_SIZE_RANGE& range) {
  std::fprintf(stderr, "kelvoran-cli: the size must be %u to %u MB here (MB of 2^20 bytes; or --size min, --size max)\n",
               range.minimumMegabytes, range.maximumMegabytes);
}

bool EditSession::CreatePartitionDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  const Step& step = *current_;
  dialogFailed_ = true;
  if (step.fileSystem == FS_NTFS && !CDialogRules::OffersNtfs(view))
    return Refused("NTFS is offered on PC-AT media only"), false;
  const MO_SIZE_RANGE range = CDialogRules::CreatePartitionRange(view, *item);
  CMessageHelper helper(*ctx_.host.ui);
  int failed = 0;
  if (!CDialogRules::AcceptCreatePartition(helper, view, range, step.fileSystem, step.label.value_or(""),
                                           SizeWord(*step.size, range), step.full ? 0 : 1, item, &failed)) {
    if (failed == IDC_SIZE) SizeRefused(range);  // 169, 168 or 177 was shown
    return false;
  }
  dialogFailed_ = false;
  return true;
}

bool EditSession::CreateExtendedDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  const Step& step = *current_;
  dialogFailed_ = true;
  const MO_SIZE_RANGE range = CDialogRules::CreateExtendedRange(view, item);
  CMessageHelper helper(*ctx_.host.ui);
  if (!CDialogRules::AcceptCreateExtended(helper, view, range, SizeWord(*step.size, range), item)) {
    SizeRefused(range);  // 168 was shown
    return false;
  }
  dialogFailed_ = false;
  return true;
}

bool EditSession::ReformatDialog(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  const Step& step = *current_;
  dialogFailed_ = true;
  if (step.fileSystem == FS_NTFS && !CDialogRules::OffersNtfs(view))
    return Refused("NTFS is offered on PC-AT media only"), false;
  // Without --label the dialog's own text: the item's label, cut to the chosen file system.
  std::string label;
  if (step.label) {
    label = *step.label;
  } else {
    label = CDialogRules::CutLabel(CDialogRules::ReformatLabel(*item), step.fileSystem);
  }
  CMessageHelper helper(*ctx_.host.ui);
  if (!CDialogRules::AcceptReformat(helper, view, step.fileSystem, label,
                                    step.quick ? 1 : static_cast<int>(item->quick), item))
    return false;  // 169 or 177
  dialogFailed_ = false;
  return true;
}

bool EditSession::LabelDialog(const MO_LAYOUT_ITEM& item, std::string* label) {
  const Step& step = *current_;
  dialogFailed_ = true;
  CMessageHelper helper(*ctx_.host.ui);
  if (!CDialogRules::AcceptLabel(helper, item, *step.label, label)) return false;  // 169
  dialogFailed_ = false;
  return true;
}

}  // namespace

int EditCommand(Context& ctx) {
  if (ctx.args.empty()) {
    std::fputs(kEditUsage, stderr);
    return kExitUsage;
  }
  const int n = DriveArgument(ctx, ctx.args[0]);
  if (n == kDriveRefused) return kExitFailed;
  if (n < 0) return NoSuchDrive(ctx.args[0]);
  std::vector<Step> steps;
  std::string error;
  if (!ParseSteps(ctx.args, 1, &steps, &error)) {
    std::fprintf(stderr, "kelvoran-cli: %s\n%s", error.c_str(), kEditUsage);
    return kExitUsage;
  }
  EditSession session(ctx, n);
  return session.Run(steps);
}

}  // namespace cli
