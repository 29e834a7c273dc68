#include "setup_script.h"

#include <algorithm>
#include <cctype>

#include "platform/machine/text_file.h"
#include "platform/registry.h"

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ParseNumber(std::string_view s, uint32_t* out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Digits, or 0x and hex digits: meant as a number, even when too large for one.
bool LooksNumeric(std::string_view s) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
  });
}

bool IsServiceName(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool IsPlainName(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A path below the script's folder: relative, no empty, "." or ".." parts.
bool RelativeSource(std::string_view s, std::string* out) {
  if (s.empty() || s[0] == '/' || s[0] == '\\' || s.find(':') != std::string_view::npos ||
      s.find('\0') != std::string_view::npos)
    return false;
  std::string path;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/' && s[i] != '\\') continue;
    std::string_view part = s.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == "." || part == "..") return false;
    if (!path.empty()) path += '/';
    path += part;
  }
  *out = path;
  return true;
}

}  // namespace

bool CSetupScript::Parse(std::string_view text, std::string* error) {
  enum class Section { kNone, kSetup, kDriver, kFiles } section = Section::kNone;
  bool sawDriver = false;
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = machine::Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;

    if (line.front() == '[') {
      if (line.back() != ']') return fail("a section name must end with ']'");
      std::string name = machine::Trim(std::string_view(line).substr(1, line.size() - 2));
      if (SameName(name, "Setup")) section = Section::kSetup;
      else if (SameName(name, "Driver")) section = Section::kDriver, sawDriver = true;
      else if (SameName(name, "Files")) section = Section::kFiles;
      else return fail("unknown section [" + name + "]");
      continue;
    }

    size_t eq = line.find('=');
    std::string key = machine::Trim(std::string_view(line).substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : machine::Trim(std::string_view(line).substr(eq + 1));
    if (key.empty()) return fail("an entry needs a name");
    switch (section) {
      case Section::kNone:
        return fail("entry outside a section");
      case Section::kSetup:
        if (!SameName(key, "Product") || eq == std::string::npos) return fail("unknown entry " + key + " in [Setup]");
        product = value;
        break;
      case Section::kDriver: {
        if (eq == std::string::npos) return fail("an entry of [Driver] needs a value");
        if (SameName(key, "Service")) {
          if (!service.empty()) return fail("Service given twice");
          if (!IsServiceName(value)) return fail("bad service name '" + value + "'");
          service = value;
          break;
        }
        for (const auto& v : serviceValues)
          if (SameName(v.name, key)) return fail("value " + key + " given twice");
        SetupValue v;
        v.name = key;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          v.type = platform::kRegSz;
          v.text = value.substr(1, value.size() - 2);
        } else if (ParseNumber(value, &v.dword)) {
          v.type = platform::kRegDword;
        } else if (LooksNumeric(value)) {
          return fail(value + " does not fit in a REG_DWORD");
        } else {
          v.type = platform::kRegSz;
          v.text = value;
        }
        if (v.text.find('\0') != std::string::npos) return fail("a NUL inside a value");
        serviceValues.push_back(v);
        break;
      }
      case Section::kFiles: {
        SetupFile f;
        f.target = key;
        if (!IsPlainName(f.target)) return fail("the target '" + key + "' must be a plain file name");
        if (!RelativeSource(eq == std::string::npos ? key : value, &f.source))
          return fail("the source of " + key + " must be a path below the script's folder");
        for (const auto& other : files)
          if (SameName(other.target, f.target)) return fail(key + " listed twice");
        files.push_back(f);
        break;
      }
    }
  }
  if (sawDriver && service.empty()) return fail("[Driver] names no Service");
  if (service.empty() && files.empty()) {
    *error = "the script installs nothing";
    return false;
  }
  return true;
}
