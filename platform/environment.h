#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class IEnvironment {
 public:
  virtual ~IEnvironment() = default;
  // As GetVersion: the high bit is set when the system is not Windows NT.
  virtual uint32_t GetVersion() = 0;
  // false when the variable is not set.
  virtual bool GetVariable(std::string_view name, std::string* value) = 0;
  // The running program's own path in DOS form ("Z:\usr\local\bin\kelvoran").
  virtual std::string ModuleFileName() = 0;
  // The system's OEM code page, in which FAT media keep their labels (GetOEMCP).
  virtual uint32_t OemCodePage() { return 437; }
};

}  // namespace platform
