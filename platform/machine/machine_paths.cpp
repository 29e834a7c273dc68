#include "platform/machine/machine_paths.h"

#include <cstdlib>

namespace machine {

std::string ResolveMachineDir(std::string_view flagValue) {
  if (!flagValue.empty()) return std::string(flagValue);
  if (const char* env = std::getenv("KELVORAN_MACHINE"); env && *env) return env;
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/kelvoran/machine";
}

}  // namespace machine
