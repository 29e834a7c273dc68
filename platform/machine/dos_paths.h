#pragma once
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// DOS paths as the program builds them, and the Linux files they stand for.
// Drive Z: is the Linux root "/", drive C: the machine's system folder; no other letter maps.
// Letters are case-insensitive, '\' and '/' both separate, "." is dropped and ".." steps back
// but never above the drive's root. Only absolute paths ("X:\..." or the bare "X:") map.
//   kPathNotFound     unmapped drive, relative or UNC path, ".." above the root
//   kInvalidParameter a NUL byte in the path
platform::Error DosToLinuxPath(const MachinePaths& paths, std::string_view dosPath, std::string* linuxPath);

// "/usr/local/bin/kelvoran" -> "Z:\usr\local\bin\kelvoran". False for a relative path and
// for a name that has no DOS form (a backslash or NUL inside a component).
bool LinuxToDosPath(std::string_view linuxPath, std::string* dosPath);

}  // namespace machine
