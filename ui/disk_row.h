#pragma once
// One drive's row in the main view: the drive button, the format and capacity texts
// below it, and the partition map to the right. Holds no media data of its own.
#include <cstdint>

#include "ui/row_host.h"

#include <QElapsedTimer>
#include <QString>

class QFont;

struct MO_LAYOUT_VIEW;
class CDriveButton;
class CPartitionMap;
class QLabel;

class CDiskRow {
 public:
  CDiskRow(CRowHost& host, int drive);
  ~CDiskRow();
  CDiskRow(const CDiskRow&) = delete;
  CDiskRow& operator=(const CDiskRow&) = delete;

  void Create(int top);
  void Update(MO_LAYOUT_VIEW& view, int active);
  void Highlight(int column);
  void Unhighlight(int column);
  void Resize(MO_LAYOUT_VIEW& view, int width);
  void BeginBusy();
  void ShowFormatting();
  void EndBusy(int result);
  void OnBlinkTimer();

  // Width of the format and capacity texts under the button: nine of the font's widest
  // characters, the room the longest format name needs in a system font, and more where
  // that name is wider in this font. The map starts right of them.
  static int TextColumnWidth(const QFont& font, int charWidth);
  int MapLeft() const { return host_.CharWidth() + textWidth_; }

  int DriveIndex() const { return drive_; }
  CDriveButton* Button() const { return button_; }
  CPartitionMap* Map() const { return map_; }
  // Milliseconds since BeginBusy.
  qint64 BusyMilliseconds() const { return busyClock_.isValid() ? busyClock_.elapsed() : 0; }
  QLabel* FormatText() const { return formatText_; }
  QLabel* CapacityText() const { return capacityText_; }

  int enabled = 1;
  int busy = 0;
  int messageShown = 0;
  SCSI_ADDRESS scsiAddress{0xFFFF, 0, 0, 0};

 private:
  // The format and capacity texts and the button's address, from the drive's view.
  void ShowTexts(const MO_LAYOUT_VIEW& view);
  // The map of a medium of unknown format says what was identified on it, as its tool tip
  // and accessible description.
  void ShowContents(const MO_LAYOUT_VIEW& view);

  CRowHost& host_;
  int drive_;
  int textWidth_ = 0;
  CDriveButton* button_ = nullptr;
  CPartitionMap* map_ = nullptr;
  QElapsedTimer busyClock_;
  QLabel* formatText_ = nullptr;
  QLabel* capacityText_ = nullptr;
  QString contentsText_;
  QString layoutDescription_;  // what a screen reader says of the map
};
