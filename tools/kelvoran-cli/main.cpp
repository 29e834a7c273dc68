// kelvoran-cli: the program without windows, for people at a terminal and for scripts. It
// runs the program's start-up checks and document on a machine, then one command.
#include <unistd.h>

#include <algorithm>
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
#include "tools/kelvoran-cli/command_line.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "program/options.h"

namespace {

const struct {
  const char* name;
  int (*run)(cli::Context&);
} kCommands[] = {
    {"list", cli::ListCommand},     {"scan", cli::ScanCommand},     {"eject", cli::EjectCommand},
    {"assign", cli::AssignCommand}, {"edit", cli::EditCommand},     {"backup", cli::BackupCommand},
    {"restore", cli::RestoreCommand}, {"verify", cli::VerifyCommand},
};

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
  const cli::CommandLine line = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.help) {
    std::fputs((std::string(cli::kUsage) + "\n" + cli::kEditUsage).c_str(), stdout);
    return cli::kExitOk;
  }
  if (line.exit >= 0) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    return line.exit;
  }
  cli::Context ctx;
  ctx.json = line.json;
  ctx.answer = line.answer;
  ctx.args = line.args;
  const std::string& command = line.command;
  int (*run)(cli::Context&) = nullptr;
  for (const auto& c : kCommands)
    if (command == c.name) run = c.run;
  if (!run) return cli::kExitUsage;  // the parser knows every command of the table

  std::string error;
  std::unique_ptr<machine::Machine> m;
  const bool image = command == "scan" && std::find(ctx.args.begin(), ctx.args.end(), "--image") != ctx.args.end();
  if (image) {
    m = cli::MakeImageMachine(ctx.args, &error);
    if (!m) {
      std::fprintf(stderr, "kelvoran-cli: %s\n", error.c_str());
      return error.rfind("usage", 0) == 0 ? cli::kExitUsage : cli::kExitFailed;
    }
  } else {
    // list shows every drive; every other command names the one drive it uses.
    m = machine::Machine::Open(line.machineDir, &error,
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
