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
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/message_queue.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "tools/kelvoran-cli/drive_report.h"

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

enum class Kind { kFormat, kCreate, kExtended, kDelete, kReformat, kLabel, kConvert, kReflect, kCancel };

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

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The command's short name from its prompt string ("Create partition\nCreate").
std::string CommandName(uint32_t command) {
  const std::string_view name = CStringTable::Field(command, 1);
  return name.empty() ? "command " + std::to_string(command) : std::string(name);
}

// The main view as far as an edit needs it: the selection on the edit drive's row, the
// selected item's command flags, and the window that receives posted commands and the
// worker's reflect messages.
class EditSession : public IDocumentView {
 public:
  EditSession(Context& ctx, int drive) : ctx_(ctx), doc_(*ctx.doc), n_(drive) {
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

  int Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (doc_.editDrive() != n_ && !Begin()) return kExitFailed;
      const int r = RunStep(step);
      if (r != kExitOk) return r;
    }
    if (doc_.editDrive() == n_ && doc_.editChanged() == 1)
      std::printf("MO %d: the edit was not reflected; the medium is unchanged\n", n_);
    return kExitOk;
  }

 private:
  int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (message == WM_COMMAND && wParam == ID_VOLUME_FORMAT) {
      formatPosted_ = true;
    } else if (message == WM_MO_REFLECT && static_cast<int>(wParam) == n_) {
      if (lParam & MO_REFLECT_PHYSICAL_FORMAT_ENDED) {
        if (status_) status_->End();
        std::printf("MO %d: physical format ended; %s\n", n_, CStringTable::Find(IDS_IN_FORMATTING));
        std::fflush(stdout);
      } else {
        reflectEnded_ = true;
        reflectResult_ = lParam;
      }
    }
    return 0;
  }

  // A click on the drive button: BeginEdit with its questions, then the first item selected.
  bool Begin() {
    formatPosted_ = false;
    const int r = doc_.BeginEdit(n_, 1);
    ctx_.windows->Pump();  // the Format command the document may have posted
    if (r != 1) {
      std::fprintf(stderr, "kelvoran-cli: MO %d cannot be opened for editing\n", n_);
      return false;
    }
    selected_ = 0;
    Refresh();
    Show("edit");
    if (formatPosted_)
      std::printf("MO %d: the program offers the Format command; a format step takes it\n", n_);
    return true;
  }

  // RefreshEditRow: the view rebuilt, the selection kept inside it, its command flags.
  MO_LAYOUT_VIEW& Refresh() {
    MO_LAYOUT_VIEW& view = *doc_.GetLayoutView(n_, 1);
    if (selected_ >= static_cast<int>(view.itemCount)) selected_ = view.itemCount ? view.itemCount - 1 : 0;
    commandFlags_ = doc_.GetCommands(selected_);
    return view;
  }

  void Show(const std::string& what) {
    const MO_LAYOUT_VIEW& view = *doc_.GetLayoutView(n_, 1);
    if (ctx_.json) {
      nlohmann::json out = {{"drive", n_}, {"step", what}, {"layoutView", LayoutViewJson(view)}};
      std::printf("%s\n", out.dump().c_str());
    } else {
      std::printf("== %s\n", what.c_str());
      PrintDriveText(*doc_.drive(n_), view);
    }
    std::fflush(stdout);
  }

  int Refused(const std::string& why) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
    return kExitFailed;
  }

  int Ask(uint32_t message, int32_t topic) {
    CMessageHelper helper(*ctx_.host.ui);
    helper.SetHelpContext(topic);
    // A question that destroys a whole medium names the device it is on.
    const std::string device = message == QST_ALL_DATA_LOST ? doc_.DeviceText(n_) : std::string();
    return helper.ShowMessage(message, device.empty() ? std::string() : "MO " + std::to_string(n_) + ": " + device);
  }

  // A click on item ITEM of the edit drive's map, then the command's enabling rule.
  bool SelectFor(const Step& step, uint32_t flag, uint32_t command, MO_LAYOUT_ITEM* copy) {
    MO_LAYOUT_VIEW& view = Refresh();
    if (step.item >= static_cast<int>(view.itemCount)) {
      Refused("MO " + std::to_string(n_) + " has no item " + std::to_string(step.item));
      return false;
    }
    selected_ = step.item;
    commandFlags_ = doc_.GetCommands(selected_);
    if (!(commandFlags_ & flag)) {
      Refused(CommandName(command) + " is not enabled for item " + std::to_string(step.item));
      return false;
    }
    *copy = view.items[selected_];
    return true;
  }

  // The editor's answer, with the row redrawn either way; a refusal as the window shows it.
  int Edited(const Step& step, uint32_t command, int result) {
    Refresh();
    Show(step.text);
    if (result == 1) return kExitOk;
    CMessageHelper helper(*ctx_.host.ui);
    helper.SetHelpContext(HELP_COMMAND_BASE + static_cast<int32_t>(command));
    helper.ShowMessage(MSG_EDIT_REFUSED);
    return Refused(step.text + ": refused by the layout editor; nothing was changed");
  }

  int RunStep(const Step& step) {
    switch (step.kind) {
      case Kind::kFormat: return Format(step);
      case Kind::kCreate: return Create(step);
      case Kind::kExtended: return CreateExtended(step);
      case Kind::kDelete: return Delete(step);
      case Kind::kReformat: return Reformat(step);
      case Kind::kLabel: return Label(step);
      case Kind::kConvert: return Convert(step);
      case Kind::kReflect: return Reflect(step);
      case Kind::kCancel: return Cancel(step);
    }
    return kExitUsage;
  }

  // The Format dialog opened on the view, the type chosen, the options given, OK.
  int Format(const Step& step) {
    const MO_LAYOUT_VIEW& view = Refresh();
    MO_FORMAT_CHOICE choice = CDialogRules::OpenFormat(view);
    if (choice.onlySuperFloppy && step.formatType != FT_SFPD_NT)
      return Refused("a medium without a physical format is offered S-FPD only");
    CDialogRules::SelectFormatType(&choice, step.formatType);
    if (step.physical) choice.physicalFormat = 1;
    if (step.quick) {
      if (!choice.quickEnabled) return Refused("Quick format is offered for S-FPD only");
      choice.quickFormat = 1;
    }
    if (step.volumeId) {
      if (!choice.identifierEnabled) return Refused("PC-AT has no volume ID");
      choice.volumeId = *step.volumeId;
    }
    CMessageHelper helper(*ctx_.host.ui);
    if (!CDialogRules::AcceptFormat(helper, &choice)) return kExitFailed;  // 174 was shown
    return Edited(step, ID_VOLUME_FORMAT, doc_.FormatMedium(choice.formatType, choice.physicalFormat, choice.quickFormat,
                                          choice.volumeId.c_str()));
  }

  // --size max takes the whole free area, min the smallest size the dialog accepts.
  static std::string SizeWord(const std::string& size, const MO_SIZE_RANGE& range) {
    if (size == "max") return std::to_string(range.maximumMegabytes);
    if (size == "min") return std::to_string(range.minimumMegabytes);
    return size;
  }
  // After message 168: the range the dialog shows beside its size field.
  static int SizeRefused(const MO_SIZE_RANGE& range) {
    std::fprintf(stderr, "kelvoran-cli: the size must be %u to %u MB here (MB of 2^20 bytes; or --size min, --size max)\n",
                 range.minimumMegabytes, range.maximumMegabytes);
    return kExitFailed;
  }

  int Create(const Step& step) {
    MO_LAYOUT_ITEM copy;
    if (!SelectFor(step, CMD_CREATE, ID_PARTITION_CREATE, &copy)) return kExitFailed;
    const MO_LAYOUT_VIEW& view = Refresh();
    if (step.fileSystem == FS_NTFS && !CDialogRules::OffersNtfs(view))
      return Refused("NTFS is offered on PC-AT media only");
    const MO_SIZE_RANGE range = CDialogRules::CreatePartitionRange(view, copy);
    CMessageHelper helper(*ctx_.host.ui);
    int failed = 0;
    if (!CDialogRules::AcceptCreatePartition(helper, view, range, step.fileSystem, step.label.value_or(""),
                                             SizeWord(*step.size, range), step.full ? 0 : 1, &copy, &failed))
      return failed == IDC_SIZE ? SizeRefused(range) : kExitFailed;  // 169, 168 or 177 was shown
    return Edited(step, ID_PARTITION_CREATE, doc_.CreatePartition(selected_, copy));
  }

  int CreateExtended(const Step& step) {
    MO_LAYOUT_ITEM copy;
    if (!SelectFor(step, CMD_CREATE_EXTENDED, ID_PARTITION_CREATE_EXTENDED, &copy)) return kExitFailed;
    const MO_LAYOUT_VIEW& view = Refresh();
    const MO_SIZE_RANGE range = CDialogRules::CreateExtendedRange(view, &copy);
    CMessageHelper helper(*ctx_.host.ui);
    if (!CDialogRules::AcceptCreateExtended(helper, view, range, SizeWord(*step.size, range), &copy))
      return SizeRefused(range);  // 168 was shown
    return Edited(step, ID_PARTITION_CREATE_EXTENDED, doc_.CreateExtended(selected_, copy));
  }

  int Delete(const Step& step) {
    MO_LAYOUT_ITEM copy;
    if (!SelectFor(step, CMD_DELETE, ID_PARTITION_DELETE, &copy)) return kExitFailed;
    // A free area (of an empty extended partition) goes without a question.
    if (copy.fileSystem != FS_FREE) {
      const bool logical = copy.logical == 1;
      if (Ask(logical ? QST_DELETE_LOGICAL : QST_DELETE_PARTITION,
              logical ? HID_DELETE_LOGICAL : HID_PARTITION_DELETE) != platform::kIdYes)
        return Refused(step.text + ": not confirmed");
    }
    return Edited(step, ID_PARTITION_DELETE, doc_.DeletePartition(selected_));
  }

  int Reformat(const Step& step) {
    MO_LAYOUT_ITEM copy;
    if (!SelectFor(step, CMD_REFORMAT, ID_PARTITION_REFORMAT, &copy)) return kExitFailed;
    const MO_LAYOUT_VIEW& view = Refresh();
    if (step.fileSystem == FS_NTFS && !CDialogRules::OffersNtfs(view))
      return Refused("NTFS is offered on PC-AT media only");
    // Without --label the dialog's own text: the item's label, cut to the chosen file system.
    std::string label;
    if (step.label) {
      label = *step.label;
    } else if (copy.fileSystem == FS_FAT || copy.fileSystem == FS_NTFS) {
      label = CDialogRules::CutLabel(Text(copy.label, sizeof copy.label), step.fileSystem);
    }
    CMessageHelper helper(*ctx_.host.ui);
    if (!CDialogRules::AcceptReformat(helper, view, step.fileSystem, label,
                                      step.quick ? 1 : static_cast<int>(copy.quick), &copy))
      return kExitFailed;  // 169 or 177
    return Edited(step, ID_PARTITION_REFORMAT, doc_.ReformatPartition(selected_, copy));
  }

  int Label(const Step& step) {
    MO_LAYOUT_ITEM copy;
    if (!SelectFor(step, CMD_LABEL, ID_PARTITION_LABEL, &copy)) return kExitFailed;
    CMessageHelper helper(*ctx_.host.ui);
    std::string label;
    if (!CDialogRules::AcceptLabel(helper, copy, *step.label, &label)) return kExitFailed;  // 169
    if (label == Text(copy.label, sizeof copy.label)) {
      Show(step.text + " (the label is unchanged)");
      return kExitOk;
    }
    std::memset(copy.label, 0, sizeof copy.label);
    std::memcpy(copy.label, label.data(), std::min(label.size(), sizeof copy.label - 1));
    return Edited(step, ID_PARTITION_LABEL, doc_.SetLabel(selected_, copy));
  }

  int Convert(const Step& step) {
    const MO_LAYOUT_VIEW& view = Refresh();
    if (!(commandFlags_ & CMD_CONVERT))
      return Refused(CommandName(ID_VOLUME_CONVERT) + " is not enabled for item " + std::to_string(selected_));
    uint32_t question = 0;
    if (view.formatType == FT_SFPD_DOS) question = QST_CONVERT_TO_NT;
    if (view.formatType == FT_SFPD_NT) question = QST_CONVERT_TO_DOS;
    if (question == 0) return Refused("only a super-floppy is converted");
    if (Ask(question, HID_VOLUME_CONVERT) != platform::kIdYes) return Refused(step.text + ": not confirmed");
    return Edited(step, ID_VOLUME_CONVERT, doc_.ConvertSuperFloppy());
  }

  int Cancel(const Step& step) {
    Refresh();
    if (doc_.editChanged() != 1) return Refused(CommandName(ID_EXECUTE_CANCEL) + " is not enabled: nothing was changed");
    if (Ask(QST_CANCEL_ALL, HID_EXECUTE_CANCEL) != platform::kIdYes) return Refused(step.text + ": not confirmed");
    doc_.CancelEdit();
    doc_.GetLayoutView(n_, 1);
    Show(step.text);
    return kExitOk;
  }

  void ShowFormatFailed() {
    ctx_.host.ui->MessageBox(0, CStringTable::Load(MSG_FORMAT_FAILED), CStringTable::ApplicationName(),
                             platform::kMbOk | platform::kMbIconStop);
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
    if (doc_.editChanged() != 1) return Refused(CommandName(ID_EXECUTE_REFLECT) + " is not enabled: nothing was changed");
    if (view.newLayout == 1) doc_.WarnOfContents(n_);
    if (Ask(view.newLayout == 1 ? QST_ALL_DATA_LOST : QST_REFLECT_PARTITIONS, HID_EXECUTE_REFLECT) != platform::kIdYes)
      return Refused(step.text + ": not confirmed; nothing was written");
    reflectEnded_ = false;
    // The state the worker takes at the start: read afterwards, a quick physical format may
    // already have ended.
    const bool physical = view.physicalFormat == 1;
    // Caught before the worker starts: a signal that comes as soon as the reflect is shown
    // as started stops the reflect instead of killing the program half way.
    InterruptScope interrupts;
    if (doc_.Reflect(kEditWindow) != 1) {
      ShowFormatFailed();
      return kExitFailed;
    }
    // The worker writes in this process: leaving now would stop it half way, so the end is
    // awaited with or without --wait.
    std::printf("MO %d: reflect started; %s\n", n_,
                CStringTable::Find(physical ? IDS_IN_PHYSICAL_FORMATTING : IDS_IN_FORMATTING));
    std::fflush(stdout);
    if (const int r = WaitForReflect(); r != kExitOk) return r;
    if (reflectResult_ != 1) {
      // Another medium in the drive stopped the reflect: the drive is not ready for this
      // edit. Otherwise the record still holds the edit, not the medium: no view of it is
      // shown as a result.
      if (doc_.drive(n_)->errorMessage == MSG_NOT_READY) doc_.ShowDocMessage(MSG_NOT_READY);
      else ShowFormatFailed();
      return kExitFailed;
    }
    Show(step.text + " (done; the medium as read again)");
    return kExitOk;
  }

  Context& ctx_;
  CKELVORANDoc& doc_;
  int n_;
  int selected_ = 0;
  uint32_t commandFlags_ = 0;
  bool formatPosted_ = false;
  bool reflectEnded_ = false;
  int64_t reflectResult_ = 0;
  StatusLine* status_ = nullptr;  // while a reflect is awaited
};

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
