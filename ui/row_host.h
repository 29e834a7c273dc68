#pragma once
#include <string>
// What the disk rows and their maps read from the main view and its document. The view
// implements it; tests of the rows give their own.
#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

struct MO_LAYOUT_VIEW;
class QWidget;

struct SCSI_ADDRESS {
  uint16_t portNumber;
  uint16_t pathId;
  uint16_t targetId;
  uint16_t lun;
};

class CRowHost {
 public:
  virtual ~CRowHost() = default;

  // The window that holds the rows' children; it takes the focus back after a click.
  virtual QWidget* RowParent() = 0;
  virtual QWidget* FocusWindow() = 0;
  // The view's display font and its metrics: c (maximum character width), h (height).
  virtual QFont ViewFont() const = 0;
  virtual int CharWidth() const = 0;
  virtual int CharHeight() const = 0;
  // Screen width less the vertical scroll bar and 1.
  virtual int UsableWidth() const = 0;
  virtual QColor BackgroundColour() const = 0;
  virtual QColor TextColour() const = 0;

  virtual int EditRow() const = 0;
  virtual int SelectedRow() const = 0;
  virtual int SelectedColumn() const = 0;
  virtual void Select(int row, int column) = 0;
  virtual void Activate(int row, int column) = 0;
  virtual void ClickRow(int row) = 0;

  // The document's answers for a drive.
  virtual bool GetScsiAddress(int drive, SCSI_ADDRESS* address) = 0;
  // The real device behind a drive, empty for a simulated one.
  virtual QString DeviceText(int /*drive*/) { return {}; }
  virtual bool InPhysicalFormat(int drive) = 0;
  virtual MO_LAYOUT_VIEW* GetLayoutView(int drive) = 0;
  // What the last scan identified of other systems on the drive's medium, in one line.
  virtual std::string ContentsText(int /*drive*/) { return {}; }
};
