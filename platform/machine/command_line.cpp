#include "platform/machine/command_line.h"

namespace machine {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  if (line.empty()) return words;

  size_t i = 0;
  std::string program;
  if (line[0] == '"') {
    size_t close = line.find('"', 1);
    size_t end = close == std::string_view::npos ? line.size() : close;
    program.assign(line.substr(1, end - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) ++i;
    program.assign(line.substr(0, i));
  }
  words.push_back(std::move(program));

  std::string current;
  bool inWord = false;   // distinguishes an empty argument ("") from no argument
  bool inQuotes = false;
  while (i < line.size()) {
    char c = line[i];
    if (IsBlank(c) && !inQuotes) {
      if (inWord) {
        words.push_back(std::move(current));
        current.clear();
        inWord = false;
      }
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      size_t run = 0;
      while (i < line.size() && line[i] == '\\') {
        ++run;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
        } else {
          inQuotes = !inQuotes;
        }
        ++i;
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      inQuotes = !inQuotes;
    } else {
      current += c;
    }
    ++i;
  }
  if (inWord) words.push_back(std::move(current));
  return words;
}

}  // namespace machine
