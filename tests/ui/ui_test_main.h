#pragma once
// main() of the window tests: the offscreen platform when there is no display, one
// QApplication for the whole run, a fixed font so that metrics do not depend on the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTest>
#include <cstdlib>
#include <functional>

inline int RunUiTests(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  return RUN_ALL_TESTS();
}

// Runs the event loop until done() holds; false when ms passed first.
inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

#define KELVORAN_UI_TEST_MAIN \
  int main(int argc, char** argv) { return RunUiTests(argc, argv); }
