// kelvoran-cli: the program without windows, for people at a terminal and for scripts. It
// runs the program's start-up checks and document on a machine, then one command.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/kelvoran_app.h"
#include "app/kelvoran_doc.h"
#include "platform/message_queue.h"
#include "platform/ui_services.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "program/options.h"

namespace {

const char kUsage[] =
    "usage: kelvoran-cli [--machine DIR] [--yes|--no] COMMAND [ARGS]\n"
    "       kelvoran-cli --help | --version\n"
    "commands:\n"
    "  list [--json]                      the MO drives as the program scanned them\n"
    "  scan N [--edit] [--json] [--stats] scan drive N again and show its medium; --edit scans\n"
    "                                     for editing and tells whether the volumes could be locked\n"
    "  scan --image FILE [--sector-size B] [--json] [--stats]\n"
    "                                     scan an image file on a temporary machine\n"
    "  eject N                            eject the medium of drive N\n"
    "  assign N LETTERS                   give partitions 1, 2, ... of drive N the letters (e.g. EFG)\n"
    "  edit N STEP [STEP ...]             edit drive N's layout as the main window's commands do;\n"
    "                                     kelvoran-cli edit shows the steps\n"
    "  backup N FILE [--map MAPFILE] [--retries K]\n"
    "                                     copy the whole medium into a sparse image; unreadable\n"
    "                                     sectors go into the map (default FILE.map), which a\n"
    "                                     second run carries on from\n"
    "  restore FILE N [--map MAPFILE] [--sector-size B] [--allow-incomplete]\n"
    "                                     write such an image back onto the medium and verify it\n"
    "  verify N [--map MAPFILE]           check that every sector of the medium reads; unreadable\n"
    "                                     ranges go into the map, which backup --map carries on from\n"    "questions are answered by --yes or --no, else at a prompt on a terminal, else refused\n";

struct CommandEntry {
  const char* name;
  int (*run)(cli::Context&);
  // The options a command takes (--yes, --no and --json go anywhere). ownParser: the
  // command names what it does not know itself (edit, whose options belong to its steps).
  std::vector<std::string> flags, valued;
  bool ownParser = false;
  // The command prints its result as one JSON document with --json; the others refuse it.
  bool json = false;
};

const CommandEntry kCommands[] = {
    {"list", cli::ListCommand, {}, {}, false, true},
    {"scan", cli::ScanCommand, {"--edit", "--stats"}, {"--image", "--sector-size"}, false, true},
    {"eject", cli::EjectCommand, {}, {}},
    {"assign", cli::AssignCommand, {}, {}},
    {"edit", cli::EditCommand, {}, {}, true, true},
    {"backup", cli::BackupCommand, {}, {"--map", "--retries"}},
    {"restore", cli::RestoreCommand, {"--allow-incomplete"}, {"--map", "--sector-size"}},
    {"verify", cli::VerifyCommand, {}, {"--map"}},
};

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& w : words)
    if (w == word) return true;
  return false;
}

// An option the command does not take, or one without its value, is a usage error.
bool CheckOptions(const CommandEntry& c, const std::vector<std::string>& args, const char* usage) {
  if (c.ownParser) return true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!tooloptions::IsOption(args[i]) || Contains(c.flags, args[i])) continue;
    if (!Contains(c.valued, args[i])) {
      tooloptions::UnknownOption("kelvoran-cli", args[i], usage);
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      tooloptions::UsageError("kelvoran-cli", args[i] + " needs a value", usage);
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace

namespace cli {

int NoSuchDrive(const std::string& word) {
  std::fprintf(stderr, "kelvoran-cli: there is no drive MO %s\n", word.c_str());
  return kExitUsage;
}

int DriveArgument(const Context& ctx, const std::string& text) {
  if (text.empty() || text.size() > 2) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const int n = std::atoi(text.c_str());
  if (!ctx.doc || n >= ctx.doc->driveCount()) return -1;
  // The machine was opened without checking each drive's files: this one's are checked now.
  if (std::string damage; ctx.machine && !ctx.machine->CheckDrive(n, &damage)) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", damage.c_str());
    return kDriveRefused;
  }
  // Only the drive a command names gets a worker; a worker that cannot start shows when the
  // command hands it its request.
  ctx.doc->StartDrive(n);
  return n;
}

}  // namespace cli

int main(int argc, char** argv) {
  std::string machineDir;
  bool machineGiven = false;
  cli::Context ctx;
  std::string command;
  bool yes = false, no = false;
  const std::string usage = std::string(kUsage) + "\n" + cli::kEditUsage;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string why;
    if (command.empty()) {
      const tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv, &i, &machineDir, &machineGiven, &why);
      if (t == tooloptions::Take::kBad) return tooloptions::UsageError("kelvoran-cli", why, kUsage);
      if (t == tooloptions::Take::kTaken) continue;
    }
    if (a == "--yes") {
      yes = true;
    } else if (a == "--no") {
      no = true;
    } else if (a == "--json") {
      ctx.json = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(usage.c_str(), stdout);
      return cli::kExitOk;
    } else if (a == "--version") {
      return tooloptions::PrintVersion("kelvoran-cli");
    } else if (command.empty() && tooloptions::IsOption(a)) {
      return tooloptions::UnknownOption("kelvoran-cli", a, kUsage);
    } else if (command.empty()) {
      command = a;
    } else {
      ctx.args.push_back(a);
    }
  }
  if (yes && no) return tooloptions::UsageError("kelvoran-cli", "--yes and --no contradict each other", kUsage);
  ctx.answer = yes ? platform::kIdYes : no ? platform::kIdNo : 0;
  if (command.empty()) {
    std::fputs(kUsage, stderr);
    return cli::kExitUsage;
  }
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& c : kCommands)
    if (command == c.name) entry = &c;
  if (!entry) return tooloptions::UsageError("kelvoran-cli", "unknown command '" + command + "'", kUsage);
  if (!CheckOptions(*entry, ctx.args, kUsage)) return cli::kExitUsage;
  if (ctx.json && !entry->json)
    return tooloptions::UsageError("kelvoran-cli", command + " has no JSON form; leave out --json", kUsage);
  int (*run)(cli::Context&) = entry->run;

  std::string error;
  std::unique_ptr<machine::Machine> m;
  if (command == "scan" && Contains(ctx.args, "--image")) {
    if (machineGiven) {
      std::fprintf(stderr, "kelvoran-cli: scan --image makes its own machine; leave out --machine\n");
      return cli::kExitUsage;
    }
    m = cli::MakeImageMachine(ctx.args, &error);
    if (!m) {
      std::fprintf(stderr, "kelvoran-cli: %s\n", error.c_str());
      return error.rfind("usage", 0) == 0 ? cli::kExitUsage : cli::kExitFailed;
    }
  } else {
    // list shows every drive; every other command names the one drive it uses.
    m = machine::Machine::Open(machineDir, &error,
                               command == "list" ? machine::Machine::DriveChecks::kEvery
                                                 : machine::Machine::DriveChecks::kWhenUsed);
    if (!m) {
      std::fprintf(stderr, "kelvoran-cli: %s\n", error.c_str());
      return cli::kExitFailed;
    }
  }
  platform::MessageQueue windows;
  cli::ConsoleUserInterface ui(ctx.answer, ::isatty(0) == 1);
  ctx.machine = m.get();
  ctx.host = m->host();
  ctx.host.ui = &ui;
  ctx.host.windows = &windows;
  ctx.ui = &ui;
  ctx.windows = &windows;

  CKELVORANApp app(ctx.host);
  // A copy refused while this one runs is told which command holds the machine.
  std::string holder = "kelvoran-cli " + command;
  for (const std::string& a : ctx.args) holder += " " + a;
  app.SetHolderName(holder);
  if (app.RunStartupChecks() != 1) return cli::kExitFailed;  // the message says why
  ctx.app = &app;
  CKELVORANDoc doc(ctx.host, app);
  // list shows every drive as scanned at start; the others start and scan the drive they name.
  if ((command == "list" ? doc.OnNewDocument() : doc.OnNewDocumentUnscanned()) != 1) {
    std::fprintf(stderr, "kelvoran-cli: a drive worker could not be started\n");
    return cli::kExitFailed;
  }
  ctx.doc = &doc;
  return run(ctx);
}
