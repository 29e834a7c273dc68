// kelvoran: the program with its window, on the default machine or on --machine DIR.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "ui/kelvoran_win_app.h"

namespace {

const char kUsage[] = "usage: kelvoran [--machine DIR]\n";

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::string machineDir;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QStringLiteral("--machine")) {
      if (++i >= args.size()) {
        std::fprintf(stderr, "kelvoran: --machine needs a folder\n%s", kUsage);
        return 2;
      }
      machineDir = args[i].toStdString();
    } else if (a.startsWith(QStringLiteral("--machine="))) {
      machineDir = a.mid(10).toStdString();
    } else if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kelvoran: unknown argument '%s'\n%s", a.toLocal8Bit().constData(), kUsage);
      return 2;
    }
  }
  std::string error;
  std::unique_ptr<machine::Machine> machine = machine::Machine::Open(machineDir, &error);
  if (!machine) {
    std::fprintf(stderr, "kelvoran: %s\n", error.c_str());
    return 1;
  }
  int status = 1;
  {
    CKELVORANWinApp program(*machine, QString());
    if (program.InitInstance()) status = QApplication::exec();
  }
  return status;
}
