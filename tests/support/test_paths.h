#pragma once
#include <string>

namespace testsupport {
// Where the build put the project's executables (kelvoran-machine, kelvoran-cli, ...).
inline std::string BinPath(const std::string& name) { return std::string(KELVORAN_BIN_DIR) + "/" + name; }
inline std::string SourcePath(const std::string& rel) { return std::string(KELVORAN_SOURCE_DIR) + "/" + rel; }
}  // namespace testsupport
