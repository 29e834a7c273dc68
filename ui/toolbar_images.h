#pragma once
// The toolbar's eleven button images, 16 x 15 each, drawn by the program in button
// order: Reflect, Cancel, Create, Delete, Reformat, Create Extended, Label, Format,
// Convert Disk, Eject, Assign Drive.
#include <QImage>

class CToolbarImages {
 public:
  static constexpr int kCount = 11;
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 15;
  // All eleven side by side, on a transparent ground.
  static QImage Strip();
  static QImage Image(int index);
};
