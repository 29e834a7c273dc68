#pragma once
// The strip of boxes that shows one drive's medium: one box per layout item, widths by
// size with a guaranteed minimum, up to four text lines each. Drawn into an image that
// paint only copies; the selection frame is added on the screen only.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>
#include <QWidget>
#include <cstdint>

struct MO_LAYOUT_VIEW;
class CDiskRow;
class CRowHost;

class CPartitionMap : public QWidget {
  Q_OBJECT

 public:
  CPartitionMap(CDiskRow& row, CRowHost& host, int drive);
  ~CPartitionMap() override;

  // Creates the window at (left, top) of the view, full width by map height.
  void Create(int left, int top);
  void Draw(MO_LAYOUT_VIEW& view, int active);
  // Shares width among the items; writes each item's width. Sizes in sectors.
  static void ComputeWidths(MO_LAYOUT_VIEW& view, int width);
  static void ComputeWidths(const uint32_t* sectors, uint32_t* widths, uint32_t count, int width);
  void ShowStatus(uint32_t message, int toggle);
  // Returns the active flag when the boxes were redrawn, else 0.
  int Resize(MO_LAYOUT_VIEW& view, int newWidth);
  void InvalidateBox(int index);
  // The four text lines of an item's box (letter, label, file system, size); an empty
  // text is a line not drawn.
  static void BoxLines(const MO_LAYOUT_VIEW& view, uint32_t index, QString lines[4]);

  int DrawWidth() const { return width_; }

  // The areas as a screen reader walks them: one per box, with its spoken name, its place
  // in the map and whether it is the view's selection.
  void SetAreaNames(const QStringList& names) { areaNames_ = names; }
  int AreaCount() const { return static_cast<int>(areaRects_.size()); }
  QString AreaName(int index) const { return index >= 0 && index < areaNames_.size() ? areaNames_[index] : QString(); }
  QRect AreaRect(int index) const { return index >= 0 && index < AreaCount() ? areaRects_[index] : QRect(); }
  bool AreasSelectable() const { return AcceptsMouse(); }
  int SelectedArea() const;
  bool SelectionHasFocus() const;
  int Active() const { return active_; }
  const QImage& Image() const { return image_; }
  const QString& Message() const { return message_; }
  bool MessageVisible() const { return messageVisible_ != 0; }

  struct SHARED_METRICS {
    bool ready = false;
    int lineHeight = 0;
    int mapHeight = 0;
    int fullWidth = 0;
  };
  static const SHARED_METRICS& Metrics() { return metrics_; }

  // One table for all maps: only the edit drive's map answers the mouse.
  struct HIT_BOXES {
    int owner = -1;
    int count = 0;
    QRect boxes[32];
  };
  static const HIT_BOXES& HitBoxes() { return hitBoxes_; }
  // The hit-box table's box under a point, or -1.
  static int HitTest(const QPoint& point);

  // The metrics and the table are computed once per program run; tests that build
  // windows with another font start over.
  static void ResetShared();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool AcceptsMouse() const;

  CDiskRow& row_;
  CRowHost& host_;
  int drive_;
  bool imageReady_ = false;
  int active_ = 0;
  QImage image_;
  int width_ = 0;
  QString message_;
  int messageVisible_ = 0;
  std::vector<QRect> areaRects_;
  QStringList areaNames_;

  static SHARED_METRICS metrics_;
  static HIT_BOXES hitBoxes_;
};
