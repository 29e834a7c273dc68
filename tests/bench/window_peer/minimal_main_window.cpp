// The window benchmark's peer: the least a Qt 6 Widgets program does to show a main window.
#include <QApplication>
#include <QMainWindow>

#include "ui/first_expose_exit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  FirstExposeExit::InstallIfAsked(application);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(640, 480);
  window.show();
  return QApplication::exec();
}
