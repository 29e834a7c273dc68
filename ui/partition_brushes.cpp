#include "ui/partition_brushes.h"

#include <cmath>

#include "media/mo_media_info.h"

namespace {

struct BRUSH_ROW {
  int hatch;
  int colour;
};

constexpr int kNavy = 8;
constexpr int kBlue = 1;
constexpr int kRising = 1;
constexpr int kFalling = 4;

constexpr BRUSH_ROW kRows[CPartitionBrushes::kKinds] = {
    {kRising, kNavy}, {kFalling, kBlue}, {kRising, kNavy}, {kFalling, kBlue}};

constexpr QRgb kVga[16] = {
    qRgb(0, 0, 0),     qRgb(0, 0, 255),     qRgb(0, 255, 0),   qRgb(0, 255, 255),
    qRgb(255, 0, 0),   qRgb(255, 0, 255),   qRgb(255, 255, 0), qRgb(255, 255, 255),
    qRgb(0, 0, 128),   qRgb(0, 128, 0),     qRgb(0, 128, 128), qRgb(128, 0, 0),
    qRgb(128, 0, 128), qRgb(128, 128, 0),   qRgb(128, 128, 128), qRgb(192, 192, 192)};

}  // namespace

int CPartitionBrushes::KindOf(uint32_t fileSystem, uint32_t logical) {
  return (fileSystem == FS_FREE ? 2 : 0) + (logical == 1 ? 1 : 0);
}

QColor CPartitionBrushes::StandardColour(int index) {
  return (index >= 0 && index < 16) ? QColor(kVga[index]) : QColor(Qt::black);
}

Qt::BrushStyle CPartitionBrushes::HatchStyle(int index) {
  // Qt's backward diagonal rises to the right, its forward diagonal falls to the right.
  switch (index) {
    case 1: return Qt::BDiagPattern;
    case 2: return Qt::CrossPattern;
    case 3: return Qt::DiagCrossPattern;
    case 4: return Qt::FDiagPattern;
    case 5: return Qt::HorPattern;
    case 6: return Qt::VerPattern;
    default: return Qt::SolidPattern;
  }
}

QColor CPartitionBrushes::TextOn(const QColor& preferred, const QColor& under) {
  // Relative luminance (sRGB weights on the plain components is close enough for a choice
  // between two colours).
  auto luma = [](const QColor& c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); };
  const double u = luma(under);
  if (std::abs(luma(preferred) - u) >= 0.45) return preferred;
  return u > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

QBrush CPartitionBrushes::Brush(int kind) {
  if (kind < 0 || kind >= kKinds) kind = 0;
  return QBrush(StandardColour(kRows[kind].colour), HatchStyle(kRows[kind].hatch));
}
