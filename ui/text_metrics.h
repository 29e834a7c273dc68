#pragma once
// The two text metrics the windows are laid out by, as the program's display context
// gives them: the character height and the maximum character width.
#include <QFont>

class CTextMetrics {
 public:
  static int Height(const QFont& font);
  // The widest character of the font's Latin-1 set. Scalable fonts also carry symbol
  // glyphs several times wider than any letter; those never appear in the windows.
  static int MaxCharWidth(const QFont& font);
};
