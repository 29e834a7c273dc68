#include "ui/drive_button.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "app/resource_ids.h"
#include "ui/disk_row.h"
#include "ui/row_host.h"

CDriveButton::METRICS CDriveButton::metrics_;

namespace {

QRect Ltrb(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

}  // namespace

CDriveButton::CDriveButton(CDiskRow& row, CRowHost& host, int drive)
    : QPushButton(host.RowParent()), row_(row), host_(host), drive_(drive) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setText(QStringLiteral("MO %1").arg(drive));
  // Buttons of drives 0 to 31 carry the commands 32800 to 32831.
  setProperty("controlId", 32800 + drive);
  setProperty("helpTopic", HID_DRIVE_BUTTON);
}

void CDriveButton::ComputeMetrics(const QFont& font, int c, int h) {
  QFontMetrics fm(font);
  const int z = fm.horizontalAdvance(QStringLiteral("0"));
  const int scsi = fm.horizontalAdvance(QStringLiteral("SCSI "));
  const int t = scsi + fm.horizontalAdvance(QStringLiteral("9-9"));
  metrics_.width = 2 * z + 8 + t;
  metrics_.height = 2 * (h + 6);
  metrics_.margin = metrics_.width < 9 * c ? z + 4 : (9 * c - t) / 2;
  metrics_.numberColumn = metrics_.margin + scsi;
  metrics_.firstLine = 6;
  metrics_.secondLine = h + 6;
  metrics_.ready = true;
}

QImage CDriveButton::MakeImages(int W, int H) {
  QImage image(W, 4 * H, QImage::Format_RGB32);
  if (image.isNull()) return image;
  const QColor black(0, 0, 0), gray(128, 128, 128), white(255, 255, 255), silver(192, 192, 192);
  QPainter p(&image);
  p.setBrushOrigin(0, 0);
  auto fill = [&](int k, int l, int t, int r, int b, const QColor& colour) {
    p.fillRect(Ltrb(l, k * H + t, r, k * H + b), colour);
  };
  auto dot = [&](int k, int x, int y, const QColor& colour) { fill(k, x, y, x + 1, y + 1, colour); };

  p.fillRect(Ltrb(0, 0, W, 4 * H), black);
  fill(0, 2, 2, W - 2, H - 2, gray);
  fill(1, 2, 2, W - 2, H - 2, gray);
  fill(2, 1, 1, W - 1, H - 1, gray);
  fill(3, 1, 1, W - 1, H - 1, gray);
  fill(0, 2, 2, W - 4, H - 4, white);
  dot(0, 2, H - 4, white);
  dot(0, W - 4, 2, white);
  fill(2, 1, 1, W - 3, H - 3, white);
  dot(2, 1, H - 3, white);
  dot(2, W - 3, 1, white);
  fill(0, 4, 4, W - 4, H - 4, silver);
  fill(1, 4, 4, W - 2, H - 2, silver);
  fill(2, 3, 3, W - 3, H - 3, silver);
  fill(3, 3, 3, W - 1, H - 1, silver);
  for (int k = 0; k < 4; ++k) {
    dot(k, 0, 0, silver);
    dot(k, W - 1, 0, silver);
    dot(k, W - 1, H - 1, silver);
    dot(k, 0, H - 1, silver);
  }
  return image;
}

QString CDriveButton::AddressText(uint16_t first, uint16_t second) {
  return QStringLiteral("%1-%2").arg(first, 0, 16).arg(second, 0, 16).toUpper();
}

void CDriveButton::Create(int top) {
  if (!metrics_.ready) ComputeMetrics(host_.ViewFont(), host_.CharWidth(), host_.CharHeight());
  if (images_.isNull()) images_ = MakeImages(metrics_.width, metrics_.height);
  setFont(host_.ViewFont());
  setGeometry(host_.CharWidth() / 2, top, metrics_.width, metrics_.height);
  show();
}

void CDriveButton::SetCurrent(int on, int repaint) {
  current_ = on;
  if (repaint == 1) this->repaint();
}

void CDriveButton::SetHighlight(int on, int repaint) {
  highlighted_ = on;
  if (repaint == 1) this->repaint();
}

int CDriveButton::ImageIndex() const {
  if (highlighted_) return current_ ? 1 : 0;
  return current_ ? 3 : 2;
}

void CDriveButton::paintEvent(QPaintEvent*) {
  if (images_.isNull()) return;
  const int H = metrics_.height;
  QPainter p(this);
  p.drawImage(QPoint(0, 0), images_, QRect(0, ImageIndex() * H, metrics_.width, H));
  p.setPen(isEnabled() ? QColor(0, 0, 0) : QColor(128, 128, 128));
  const int ascent = p.fontMetrics().ascent();
  p.drawText(metrics_.margin, metrics_.firstLine + ascent, QStringLiteral("ADP"));
  p.drawText(metrics_.margin, metrics_.secondLine + ascent, QStringLiteral("SCSI"));
  const SCSI_ADDRESS& a = row_.scsiAddress;
  if (a.portNumber != 0xFFFF) {
    p.drawText(metrics_.numberColumn, metrics_.firstLine + ascent, AddressText(a.portNumber, a.pathId));
    p.drawText(metrics_.numberColumn, metrics_.secondLine + ascent, AddressText(a.targetId, a.lun));
  }
}

void CDriveButton::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  // The view keeps the keyboard after a click on a button.
  if (QWidget* view = host_.FocusWindow()) view->setFocus();
}
