#pragma once
// Layout views and items as the view builder would give them, controls found by id, and
// a modal dialog driven from a timer the way a person would answer it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <functional>
#include <ostream>

#include "media/layout_view.h"
#include "ui/resource_dialog.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* os) { *os << texts.join('|').toStdString(); }

namespace dialogtest {

inline MO_LAYOUT_VIEW View(uint32_t formatType, uint32_t bytesPerSector = 512, uint32_t sectorsPerTrack = 32,
                           uint32_t tracksPerCylinder = 64) {
  MO_LAYOUT_VIEW view;
  std::memset(&view, 0, sizeof view);
  view.formatType = formatType;
  view.bytesPerSector = bytesPerSector;
  view.sectorsPerTrack = sectorsPerTrack;
  view.tracksPerCylinder = tracksPerCylinder;
  view.totalSectors = 446325;
  return view;
}

inline MO_LAYOUT_ITEM Item(uint32_t fileSystem, uint32_t firstSector, uint32_t sectors, const char* label = "",
                           uint32_t letter = 0) {
  MO_LAYOUT_ITEM item;
  std::memset(&item, 0, sizeof item);
  item.fileSystem = fileSystem;
  item.firstSector = firstSector;
  item.sectors = sectors;
  std::strncpy(item.label, label, sizeof item.label - 1);
  item.letter = letter;
  return item;
}

inline QStringList ComboItems(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Chooses an entry as the user does, so that the selection-change handler runs.
inline void Choose(QComboBox* combo, const QString& text) {
  const int i = combo->findText(text);
  combo->setCurrentIndex(i);
  emit combo->activated(i);
}

inline QCheckBox* Check(const CResourceDialog& dialog, int id) { return qobject_cast<QCheckBox*>(dialog.Control(id)); }

inline void Click(const CResourceDialog& dialog, int id) { qobject_cast<QPushButton*>(dialog.Control(id))->click(); }

// Runs DoModal; `answer` is called once the dialog is the active modal widget. A dialog
// still open after it has been answered is cancelled so the test cannot hang.
template <typename Dialog>
int RunModal(Dialog& dialog, std::function<void(Dialog&)> answer) {
  bool answered = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != &dialog) return;
    if (!answered) {
      answered = true;
      answer(dialog);
    } else {
      dialog.reject();
    }
  });
  timer.start();
  return dialog.DoModal();
}

}  // namespace dialogtest
