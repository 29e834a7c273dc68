#pragma once
// For the window benchmark: with KELVORAN_EXIT_AT_FIRST_EXPOSE set, the process ends at once
// when its main window is first exposed, so that a start is timed to the moment its window
// can be seen, the same way for this program and for the minimal window it is set against.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

class FirstExposeExit : public QObject {
 public:
  // Installs the filter on application when the variable is set.
  static void InstallIfAsked(QApplication& application) {
    if (std::getenv("KELVORAN_EXIT_AT_FIRST_EXPOSE")) application.installEventFilter(new FirstExposeExit(&application));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->windowHandle() == window && qobject_cast<QMainWindow*>(w)) {
            std::fflush(nullptr);
            ::_exit(0);
          }
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  explicit FirstExposeExit(QObject* parent) : QObject(parent) {}
};
