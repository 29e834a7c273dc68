#pragma once
// The drive's button at the left of its row: the SCSI address in two lines, drawn from
// four images made once (raised or pressed, with a thick or a thin frame).
#include <QImage>
#include <QPushButton>

class CDiskRow;
class CRowHost;
class QFont;

class CDriveButton : public QPushButton {
  Q_OBJECT

 public:
  CDriveButton(CDiskRow& row, CRowHost& host, int drive);

  // Metrics are measured on the view's font by the first button and kept for the run.
  void Create(int top);
  void SetCurrent(int on, int repaint);
  void SetHighlight(int on, int repaint);
  int Current() const { return current_; }
  int Highlighted() const { return highlighted_; }
  // 0 raised thick frame, 1 pressed thick, 2 raised thin, 3 pressed thin.
  int ImageIndex() const;
  const QImage& Images() const { return images_; }

  struct METRICS {
    bool ready = false;
    int width = 0;
    int height = 0;
    int margin = 0;
    int numberColumn = 0;
    int firstLine = 0;
    int secondLine = 0;
  };
  static const METRICS& Metrics() { return metrics_; }
  static void ComputeMetrics(const QFont& font, int charWidth, int charHeight);
  static void ResetMetrics() { metrics_ = METRICS(); }
  // The four looks stacked from the top, W x 4H.
  static QImage MakeImages(int width, int height);
  // "%X-%X": upper-case hexadecimal without leading zeros.
  static QString AddressText(uint16_t first, uint16_t second);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  CDiskRow& row_;
  CRowHost& host_;
  int drive_;
  int current_ = 0;
  int highlighted_ = 0;
  QImage images_;

  static METRICS metrics_;
};
