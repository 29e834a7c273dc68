#pragma once
// A stand-in for the main view under rows and maps: fixed metrics from the test font,
// a selection the test sets, and a record of the view calls that clicks make.
#include <QWidget>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/layout_view.h"
#include "ui/row_host.h"
#include "ui/text_metrics.h"

class FakeRowHost : public CRowHost {
 public:
  FakeRowHost() {
    parent.resize(1000, 600);
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    parent.setPalette(p);
  }
  QWidget* RowParent() override { return &parent; }
  QWidget* FocusWindow() override { return &parent; }
  QFont ViewFont() const override { return parent.font(); }
  int CharWidth() const override { return CTextMetrics::MaxCharWidth(parent.font()); }
  int CharHeight() const override { return CTextMetrics::Height(parent.font()); }
  int UsableWidth() const override { return usableWidth; }
  QColor BackgroundColour() const override { return QColor(192, 192, 192); }
  QColor TextColour() const override { return QColor(0, 0, 0); }
  int EditRow() const override { return editRow; }
  int SelectedRow() const override { return selectedRow; }
  int SelectedColumn() const override { return selectedColumn; }
  void Select(int row, int column) override { calls.push_back({'S', row, column}); }
  void Activate(int row, int column) override { calls.push_back({'A', row, column}); }
  void ClickRow(int row) override { calls.push_back({'C', row, -1}); }
  bool GetScsiAddress(int drive, SCSI_ADDRESS* address) override {
    auto it = addresses.find(drive);
    if (it == addresses.end()) return false;
    *address = it->second;
    return true;
  }
  bool InPhysicalFormat(int) override { return physicalFormat; }
  std::string ContentsText(int drive) override {
    auto it = contents.find(drive);
    return it == contents.end() ? std::string() : it->second;
  }
  std::map<int, std::string> contents;
  MO_LAYOUT_VIEW* GetLayoutView(int drive) override {
    auto it = views.find(drive);
    return it == views.end() ? nullptr : &it->second;
  }

  struct CALL {
    char what;
    int row;
    int column;
    bool operator==(const CALL&) const = default;
  };
  QWidget parent;
  int usableWidth = 990;
  int editRow = -1, selectedRow = -1, selectedColumn = -1;
  bool physicalFormat = false;
  std::map<int, SCSI_ADDRESS> addresses;
  std::map<int, MO_LAYOUT_VIEW> views;
  std::vector<CALL> calls;
};

struct ITEM_SPEC {
  uint32_t sectors;
  uint32_t fileSystem;
  uint32_t logical;
  uint32_t letter;
  const char* label;
};

inline MO_LAYOUT_VIEW MakeView(uint32_t formatType, uint32_t totalSectors, uint32_t bytesPerSector,
                               const std::vector<ITEM_SPEC>& items) {
  MO_LAYOUT_VIEW view;
  std::memset(&view, 0, sizeof view);
  view.formatType = formatType;
  view.totalSectors = totalSectors;
  view.bytesPerSector = bytesPerSector;
  uint32_t first = 0;
  for (const ITEM_SPEC& want : items) {
    MO_LAYOUT_ITEM& item = view.items[view.itemCount++];
    item.sectors = want.sectors;
    item.fileSystem = want.fileSystem;
    item.logical = want.logical;
    item.letter = want.letter;
    std::strncpy(item.label, want.label, sizeof item.label - 1);
    item.firstSector = first;
    first += want.sectors;
  }
  return view;
}
