#pragma once
// Fill brushes of the partition map's box kinds: 0 a partition or volume outside the
// extended partition, 1 a logical drive, 2 free space outside, 3 free space inside it.
#include <QBrush>
#include <QColor>
#include <cstdint>

class CPartitionBrushes {
 public:
  static constexpr int kKinds = 4;
  // Kind of an item: 2 for free space, else 0, plus 1 for a logical drive.
  static int KindOf(uint32_t fileSystem, uint32_t logical);
  // The kind's brush; hatch lines in the kind's colour, the gaps left to whoever fills
  // the background first.
  static QBrush Brush(int kind);
  // One of the 16 standard VGA colours (black, blue, ... silver).
  static QColor StandardColour(int index);
  // 0 solid, 1 to 6 the hatch styles rising diagonal, cross, diagonal cross, falling
  // diagonal, horizontal, vertical.
  static Qt::BrushStyle HatchStyle(int index);
  // preferred where it stands out from under (a theme's text colour on our fixed grey or
  // white), else black or white, whichever stands out more.
  static QColor TextOn(const QColor& preferred, const QColor& under);
};
