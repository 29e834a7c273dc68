#include "ui/lock_keys.h"

#include <QGuiApplication>
#include <QLibrary>
#include <QtGui/qguiapplication_platform.h>

namespace {

#if QT_CONFIG(xcb)
// The X library is looked up when first needed: the program builds and runs without its
// development files, and on displays that are not X it is never loaded.
using Atom = unsigned long;
using InternAtomFn = Atom (*)(Display*, const char*, int);
using NamedIndicatorFn = int (*)(Display*, Atom, int*, int*, void*, int*);

struct X_FUNCTIONS {
  bool resolved = false;
  InternAtomFn internAtom = nullptr;
  NamedIndicatorFn namedIndicator = nullptr;
  Atom names[3] = {};
};

X_FUNCTIONS& Functions() {
  static X_FUNCTIONS f;
  return f;
}
#endif

}  // namespace

int CLockKeys::Query() {
#if QT_CONFIG(xcb)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return -1;
  X_FUNCTIONS& f = Functions();
  if (!f.resolved) {
    f.resolved = true;
    QLibrary library(QStringLiteral("X11"), 6);
    f.internAtom = reinterpret_cast<InternAtomFn>(library.resolve("XInternAtom"));
    f.namedIndicator = reinterpret_cast<NamedIndicatorFn>(library.resolve("XkbGetNamedIndicator"));
    if (f.internAtom && f.namedIndicator) {
      const char* names[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};
      for (int i = 0; i < 3; ++i) f.names[i] = f.internAtom(display, names[i], 0);
    }
  }
  if (!f.internAtom || !f.namedIndicator) return -1;
  int state = 0;
  for (int i = 0; i < 3; ++i) {
    int index = 0, on = 0, real = 0;
    // A keyboard without that indicator reports it as off.
    if (f.names[i] != 0 && f.namedIndicator(display, f.names[i], &index, &on, nullptr, &real) && on) state |= 1 << i;
  }
  return state;
#else
  return -1;
#endif
}
