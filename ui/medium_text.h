#pragma once
// Text that came from a medium (labels, volume identifiers, names of other systems'
// volumes) as the windows show it: UTF-8, made safe by platform::ShownText.
#include <QString>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/label_text.h"

inline QString MediumText(std::string_view text) { return QString::fromStdString(platform::ShownText(text)); }
inline QString MediumText(const char* field, size_t size) {
  return MediumText(std::string_view(field, strnlen(field, size)));
}
