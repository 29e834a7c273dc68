// kelvoran: the program with its window, on the default machine or on --machine DIR.
#include <QApplication>
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "tools/tool_options.h"
#include "ui/kelvoran_win_app.h"

namespace {

const char kUsage[] =
    "usage: kelvoran [--machine DIR]\n"
    "       kelvoran --help | --version\n";

// Ours are the double-dash options. Qt's own (-platform, -style ...) have one dash and
// QApplication takes them out of argv, so the first pass, before there is a display, leaves
// the rest alone; the second judges what Qt did not take. -1: go on; else the exit status.
int ParseArguments(int argc, char** argv, bool afterQt, std::string* machineDir) {
  bool machineGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string why;
    const tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv, &i, machineDir, &machineGiven, &why);
    if (t == tooloptions::Take::kBad) return tooloptions::UsageError("kelvoran", why, kUsage);
    if (t == tooloptions::Take::kTaken) continue;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") return tooloptions::PrintVersion("kelvoran");
    if (!afterQt && a.rfind("--", 0) != 0) continue;
    if (tooloptions::IsOption(a)) return tooloptions::UnknownOption("kelvoran", a, kUsage);
    return tooloptions::UsageError("kelvoran", "unexpected argument '" + a + "'", kUsage);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machineDir;
  if (int status = ParseArguments(argc, argv, false, &machineDir); status >= 0) return status;
  QApplication application(argc, argv);
  machineDir.clear();
  if (int status = ParseArguments(argc, argv, true, &machineDir); status >= 0) return status;
  std::string error;
  std::unique_ptr<machine::Machine> machine = machine::Machine::Open(machineDir, &error);
  if (!machine) {
    std::fprintf(stderr, "kelvoran: %s\n", error.c_str());
    return 1;
  }
  int status = 1;
  {
    CKELVORANWinApp program(*machine, QString::fromStdString(machine::ProgramFile("kelvoran.html", machine::kDataFromBin)));
    if (program.InitInstance()) status = QApplication::exec();
  }
  return status;
}
