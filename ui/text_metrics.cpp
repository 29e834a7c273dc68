#include "ui/text_metrics.h"

#include <QFontMetrics>
#include <algorithm>

int CTextMetrics::Height(const QFont& font) { return QFontMetrics(font).height(); }

int CTextMetrics::MaxCharWidth(const QFont& font) {
  QFontMetrics fm(font);
  int widest = 1;
  for (char16_t ch = 0x20; ch <= 0xFF; ++ch) {
    if (ch >= 0x7F && ch < 0xA0) continue;
    widest = std::max(widest, fm.horizontalAdvance(QChar(ch)));
  }
  return widest;
}
