// kelvoran-cli: the program without windows, for people at a terminal and for scripts.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui_services.h"
#include "tools/kelvoran-cli/cli.h"

namespace {

const char kUsage[] =
    "usage: kelvoran-cli [--machine DIR] [--yes|--no] COMMAND [ARGS]\n"
    "commands:\n"
    "  list [--json]        the MO drives of the machine\n"
    "  scan N [--edit] [--json] [--stats]\n"
    "                       drive N's medium as the program reads it\n"
    "  scan --image FILE [--sector-size B] [--json] [--stats]\n"
    "                       an image file's medium, without any machine\n";

}  // namespace

int main(int argc, char** argv) {
  std::string machineDir;
  cli::Context ctx;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (command.empty() && a == "--machine") {
      if (++i >= argc) {
        std::fprintf(stderr, "kelvoran-cli: --machine needs a folder\n");
        return cli::kExitUsage;
      }
      machineDir = argv[i];
    } else if (command.empty() && a.rfind("--machine=", 0) == 0) {
      machineDir = a.substr(10);
    } else if (a == "--yes") {
      ctx.answer = platform::kIdYes;
    } else if (a == "--no") {
      ctx.answer = platform::kIdNo;
    } else if (a == "--json") {
      ctx.json = true;
    } else if (command.empty() && (a == "-h" || a == "--help")) {
      std::fputs(kUsage, stdout);
      return cli::kExitOk;
    } else if (command.empty()) {
      command = a;
    } else {
      ctx.args.push_back(a);
    }
  }
  if (command.empty()) {
    std::fputs(kUsage, stderr);
    return cli::kExitUsage;
  }
  int (*run)(cli::Context&) = nullptr;
  if (command == "list") run = cli::ListCommand;
  if (command == "scan") run = cli::ScanCommand;
  if (!run) {
    std::fprintf(stderr, "kelvoran-cli: unknown command '%s'\n%s", command.c_str(), kUsage);
    return cli::kExitUsage;
  }
  if (command == "scan" && !cli::ScanNeedsMachine(ctx)) return run(ctx);
  std::string error;
  auto m = machine::Machine::Open(machineDir, &error);
  if (!m) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", error.c_str());
    return cli::kExitFailed;
  }
  ctx.machine = m.get();
  return run(ctx);
}
