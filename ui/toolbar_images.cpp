#include "ui/toolbar_images.h"

#include <QPainter>
#include <QPolygon>

namespace {

const QColor kBlack(0, 0, 0), kNavy(0, 0, 128), kBlue(0, 0, 255), kRed(192, 0, 0), kGreen(0, 128, 0),
    kGray(128, 128, 128), kSilver(192, 192, 192), kWhite(255, 255, 255), kYellow(255, 255, 0);

void Px(QPainter& p, int x, int y, const QColor& c) { p.fillRect(x, y, 1, 1, c); }
void HLine(QPainter& p, int x0, int x1, int y, const QColor& c) { p.fillRect(x0, y, x1 - x0 + 1, 1, c); }
void VLine(QPainter& p, int x, int y0, int y1, const QColor& c) { p.fillRect(x, y0, 1, y1 - y0 + 1, c); }
void Box(QPainter& p, int l, int t, int r, int b, const QColor& frame, const QColor& face) {
  p.fillRect(l, t, r - l + 1, b - t + 1, face);
  HLine(p, l, r, t, frame);
  HLine(p, l, r, b, frame);
  VLine(p, l, t, b, frame);
  VLine(p, r, t, b, frame);
}

// A small MO cartridge: the case with its shutter.
void Cartridge(QPainter& p, int l, int t) {
  Box(p, l, t, l + 9, t + 10, kBlack, kNavy);
  p.fillRect(l + 3, t + 1, 4, 5, kSilver);
  VLine(p, l + 5, t + 2, t + 4, kBlack);
  p.fillRect(l + 2, t + 7, 6, 3, kWhite);
}

void Partitions(QPainter& p) {
  Box(p, 0, 4, 15, 11, kBlack, kWhite);
  VLine(p, 6, 4, 11, kBlack);
  for (int x = 1; x < 6; ++x)
    for (int y = 5; y < 11; ++y)
      if ((x + y) % 3 == 0) Px(p, x, y, kNavy);
}

void Draw(QPainter& p, int index) {
  switch (index) {
    case 0: {  // Reflect: an arrow down onto the medium
      Cartridge(p, 6, 4);
      VLine(p, 2, 0, 8, kGreen);
      VLine(p, 3, 0, 8, kGreen);
      HLine(p, 0, 5, 8, kGreen);
      HLine(p, 1, 4, 9, kGreen);
      HLine(p, 2, 3, 10, kGreen);
      break;
    }
    case 1: {  // Cancel: a red cross
      for (int i = 0; i < 11; ++i) {
        p.fillRect(2 + i, 2 + i, 2, 1, kRed);
        p.fillRect(12 - i, 2 + i, 2, 1, kRed);
      }
      break;
    }
    case 2: {  // Create: partitions and a plus
      Partitions(p);
      HLine(p, 9, 13, 7, kGreen);
      HLine(p, 9, 13, 8, kGreen);
      VLine(p, 11, 5, 10, kGreen);
      break;
    }
    case 3: {  // Delete: partitions and a minus
      Partitions(p);
      p.fillRect(8, 7, 6, 2, kRed);
      break;
    }
    case 4: {  // Reformat: a partition being swept
      Partitions(p);
      for (int i = 0; i < 5; ++i) Px(p, 8 + i, 10 - i, kBlack);
      p.fillRect(12, 5, 3, 2, kYellow);
      break;
    }
    case 5: {  // Create Extended: a box holding two boxes
      Box(p, 0, 2, 15, 13, kBlack, kWhite);
      Box(p, 2, 5, 7, 10, kBlue, kWhite);
      Box(p, 8, 5, 13, 10, kBlue, kWhite);
      for (int x = 3; x < 7; ++x)
        for (int y = 6; y < 10; ++y)
          if ((x - y + 8) % 3 == 0) Px(p, x, y, kBlue);
      break;
    }
    case 6: {  // Label: a tag with writing
      QPolygon tag({QPoint(1, 4), QPoint(11, 4), QPoint(14, 7), QPoint(11, 10), QPoint(1, 10)});
      p.setPen(kBlack);
      p.setBrush(kYellow);
      p.drawPolygon(tag);
      HLine(p, 3, 8, 6, kBlack);
      HLine(p, 3, 7, 8, kBlack);
      Px(p, 11, 7, kBlack);
      break;
    }
    case 7: {  // Format: the cartridge and sweeping lines
      Cartridge(p, 1, 2);
      for (int i = 0; i < 3; ++i) HLine(p, 12, 15, 4 + 3 * i, kGray);
      break;
    }
    case 8: {  // Convert Disk: two arrows in opposite directions
      HLine(p, 1, 12, 4, kNavy);
      VLine(p, 11, 2, 6, kNavy);
      VLine(p, 12, 3, 5, kNavy);
      HLine(p, 3, 14, 10, kRed);
      VLine(p, 4, 8, 12, kRed);
      VLine(p, 3, 9, 11, kRed);
      break;
    }
    case 9: {  // Eject: a triangle over a bar
      for (int i = 0; i < 6; ++i) HLine(p, 7 - i, 8 + i, 2 + i, kBlack);
      p.fillRect(2, 10, 12, 2, kBlack);
      break;
    }
    case 10: {  // Assign Drive: a drive letter on a volume
      Box(p, 0, 1, 15, 13, kBlack, kSilver);
      // "D" and a colon in pixels
      VLine(p, 3, 4, 10, kBlack);
      HLine(p, 3, 6, 4, kBlack);
      HLine(p, 3, 6, 10, kBlack);
      VLine(p, 7, 5, 9, kBlack);
      Px(p, 10, 6, kBlack);
      Px(p, 10, 9, kBlack);
      HLine(p, 12, 14, 11, kGreen);
      break;
    }
    default:
      break;
  }
}

}  // namespace

QImage CToolbarImages::Image(int index) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  Draw(p, index);
  return image;
}

QImage CToolbarImages::Strip() {
  QImage strip(kWidth * kCount, kHeight, QImage::Format_ARGB32);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  for (int i = 0; i < kCount; ++i) p.drawImage(i * kWidth, 0, Image(i));
  return strip;
}
