#include "platform/machine/dos_paths.h"

#include <vector>

namespace machine {

using platform::Error;

Error DosToLinuxPath(const MachinePaths& paths, std::string_view dos, std::string* linuxPath) {
  if (dos.find('\0') != std::string_view::npos) return Error::kInvalidParameter;
  if (dos.size() < 2 || dos[1] != ':') return Error::kPathNotFound;
  std::string_view rest = dos.substr(2);
  // "C:foo" is relative to the drive's current folder, which this host does not keep.
  if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return Error::kPathNotFound;

  std::string base;
  switch (dos[0]) {
    case 'z': case 'Z': base = ""; break;
    case 'c': case 'C': base = paths.SystemDrive(); break;
    default: return Error::kPathNotFound;
  }

  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') continue;
    std::string_view part = rest.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return Error::kPathNotFound;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  std::string out = base;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) out = "/";
  *linuxPath = std::move(out);
  return Error::kSuccess;
}

bool LinuxToDosPath(std::string_view linuxPath, std::string* dosPath) {
  if (linuxPath.empty() || linuxPath[0] != '/') return false;
  if (linuxPath.find('\\') != std::string_view::npos || linuxPath.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string out = "Z:";
  size_t start = 1;
  bool any = false;
  for (size_t i = 1; i <= linuxPath.size(); ++i) {
    if (i < linuxPath.size() && linuxPath[i] != '/') continue;
    std::string_view part = linuxPath.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    out += '\\';
    out += part;
    any = true;
  }
  if (!any) out += '\\';
  *dosPath = std::move(out);
  return true;
}

}  // namespace machine
