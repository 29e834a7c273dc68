#include "tools/kelvoran-cli/console_ui.h"

#include <cctype>

#include "app/string_table.h"

namespace cli {

namespace {

// Whether text is the message template filled in: %s stands for any text, %d for digits.
bool Fills(std::string_view text, const char* tpl) {
  if (*tpl == '\0') return text.empty();
  if (tpl[0] == '%' && tpl[1] == 's') {
    for (size_t k = 0; k <= text.size(); ++k)
      if (Fills(text.substr(k), tpl + 2)) return true;
    return false;
  }
  if (tpl[0] == '%' && tpl[1] == 'd') {
    size_t k = 0;
    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
    return k > 0 && Fills(text.substr(k), tpl + 2);
  }
  return !text.empty() && text[0] == *tpl && Fills(text.substr(1), tpl + 1);
}

}  // namespace

uint32_t ConsoleUserInterface::MessageNumberOf(std::string_view text) {
  for (uint32_t id = 160; id <= 218; ++id) {
    const char* s = CStringTable::Find(id);
    if (s && text == s) return id;
  }
  // Messages that carry what they are about.
  for (uint32_t id : {217u}) {
    const char* s = CStringTable::Find(id);
    if (s && Fills(text, s)) return id;
  }
  // A message with a line of detail under it (the device, a failed step's cause) or above
  // it: the longest text of the table that it starts or ends with.
  uint32_t best = 0;
  size_t bestLength = 0;
  for (uint32_t id = 160; id <= 217; ++id) {
    const char* s = CStringTable::Find(id);
    if (!s) continue;
    const std::string_view t(s);
    if (t.size() <= bestLength || text.size() <= t.size() + 2) continue;
    // Detail under it, or a reason above it (why a layout is not editable, before 212).
    if ((text.substr(0, t.size()) == t && text.substr(t.size(), 2) == "\r\n") ||
        (text.substr(text.size() - t.size()) == t && text.substr(text.size() - t.size() - 2, 2) == "\r\n")) {
      best = id;
      bestLength = t.size();
    }
  }
  return best;
}

int ConsoleUserInterface::Prompt(const char* choices, int first, int second) {
  for (;;) {
    std::fprintf(out_, "%s ", choices);
    std::fflush(out_);
    char line[64];
    if (!std::fgets(line, sizeof line, in_)) return second;  // end of input: refuse
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (c == choices[1]) return first;
    if (c == choices[3]) return second;
  }
}

int ConsoleUserInterface::MessageBox(platform::WindowId, std::string_view text, std::string_view caption,
                                     uint32_t style) {
  const int answer = Answer(text, caption, style);
  shown_.push_back({lastMessage_, std::string(caption), std::string(text), answer});
  return answer;
}

int ConsoleUserInterface::Answer(std::string_view text, std::string_view caption, uint32_t style) {
  lastMessage_ = MessageNumberOf(text);
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      shown += ' ';
      ++i;
    } else {
      shown += text[i];
    }
  }
  if (lastMessage_)
    std::fprintf(out_, "%.*s: %s (%u)\n", static_cast<int>(caption.size()), caption.data(), shown.c_str(), lastMessage_);
  else
    std::fprintf(out_, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(), shown.c_str());

  const uint32_t buttons = style & platform::kMbButtonMask;
  int yes = 0, refuse = 0;
  const char* choices = nullptr;
  switch (buttons) {
    case platform::kMbOk:
      return platform::kIdOk;
    case platform::kMbOkCancel:
      yes = platform::kIdOk, refuse = platform::kIdCancel, choices = "[o/c]";
      break;
    case platform::kMbYesNo:
      yes = platform::kIdYes, refuse = platform::kIdNo, choices = "[y/n]";
      break;
    case platform::kMbRetryCancel:
      // --yes does not retry: nothing a script does in between would change the outcome, so
      // a retry would only repeat the same failure for ever.
      yes = platform::kIdRetry, refuse = platform::kIdCancel, choices = "[r/c]";
      if (!interactive_ || answer_ != 0) {
        std::fprintf(out_, "-> Cancel\n");
        return platform::kIdCancel;
      }
      break;
    default:
      return platform::kIdCancel;
  }
  if (answer_ == platform::kIdYes || answer_ == platform::kIdNo) {
    const int a = answer_ == platform::kIdYes ? yes : refuse;
    std::fprintf(out_, "-> %s\n", answer_ == platform::kIdYes ? (yes == platform::kIdOk ? "OK" : "Yes")
                                                               : (refuse == platform::kIdCancel ? "Cancel" : "No"));
    return a;
  }
  if (interactive_) return Prompt(choices, yes, refuse);
  std::fprintf(out_, "-> %s (no --yes and no terminal)\n", refuse == platform::kIdCancel ? "Cancel" : "No");
  return refuse;
}

}  // namespace cli
