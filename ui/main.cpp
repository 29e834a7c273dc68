// kelvoran: the program with its window, on the default machine or on --machine DIR.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/string_table.h"
#include "platform/machine/drive_discovery.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "program/options.h"
#include "ui/first_expose_exit.h"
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

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// Qt aborts the process when its platform plugin finds no display, so this is judged before
// Qt starts: the platform named by -platform or QT_QPA_PLATFORM (a list tried in order), else
// the desktop's own. Platforms that need no display (offscreen, vnc ...) always pass.
bool DisplayAvailable(int argc, char** argv) {
  std::string_view platforms = Env("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") platforms = argv[i + 1];
  const bool x11 = !Env("DISPLAY").empty();
  const bool wayland = !Env("WAYLAND_DISPLAY").empty();
  if (platforms.empty()) return x11 || wayland;
  while (!platforms.empty()) {
    const size_t end = platforms.find(';');
    std::string_view p = platforms.substr(0, end);
    p = p.substr(0, p.find(':'));  // "xcb:option=..." carries plugin options
    if (p == "xcb") {
      if (x11) return true;
    } else if (p.rfind("wayland", 0) == 0) {
      if (wayland) return true;
    } else if (!p.empty()) {
      return true;
    }
    platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machineDir;
  if (int status = ParseArguments(argc, argv, false, &machineDir); status >= 0) return status;
  if (!DisplayAvailable(argc, argv)) {
    std::fputs("kelvoran: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "kelvoran-cli does the same jobs without one\n",
               stderr);
    return 1;
  }
  QApplication application(argc, argv);
  FirstExposeExit::InstallIfAsked(application);
  machineDir.clear();
  if (int status = ParseArguments(argc, argv, true, &machineDir); status >= 0) return status;
  std::string error;
  std::unique_ptr<machine::Machine> machine = machine::Machine::Open(machineDir, &error);
  const char* env = std::getenv("KELVORAN_MACHINE");
  if (machine && machineDir.empty() && !(env && *env) && machine::DiscoverAtStart(machine->paths())) {
    // The default machine shows the system's MO drives as they are plugged in, with every
    // refusal of an attach in force; a drive unplugged since stays a drive and reads offline.
    const machine::DiscoveryOutcome found = machine::AttachDiscoveredDrives(machine->paths());
    for (const std::string& why : found.refused) std::fprintf(stderr, "kelvoran: not attached: %s\n", why.c_str());
    if (!found.added.empty()) machine = machine::Machine::Open(machineDir, &error);
  }
  if (!machine) {
    std::fprintf(stderr, "kelvoran: %s\n", error.c_str());
    // Started from a desktop menu there is no terminal to read stderr on; a platform that
    // shows nothing (offscreen, minimal) would only hang on the box.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
      const std::string_view name = CStringTable::ApplicationName();
      QMessageBox::critical(nullptr, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                            QString::fromStdString(error));
    }
    return 1;
  }
  int status = 1;
  {
    CKELVORANWinApp program(*machine, QString::fromStdString(machine::ProgramFile("kelvoran.html", machine::kDataFromBin)));
    if (program.InitInstance()) status = QApplication::exec();
  }
  return status;
}
