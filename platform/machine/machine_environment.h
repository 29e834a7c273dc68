#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// GetVersion of NT 4.0 build 1381, and of a system that is not NT (high bit set).
constexpr uint32_t kVersionNt4 = 0x05650004u;
constexpr uint32_t kVersionNotNt = 0xC3B60004u;
constexpr const char* kSystemRoot = "C:\\WINNT";

// The machine's answer to "which system is this": machine.conf windows_nt (default 1),
// the system folder's variables, and the process environment for everything else.
class MachineEnvironment : public platform::IEnvironment {
 public:
  explicit MachineEnvironment(MachinePaths paths) : paths_(std::move(paths)) {}
  uint32_t GetVersion() override;
  bool GetVariable(std::string_view name, std::string* value) override;
  std::string ModuleFileName() override;
  // machine.conf oem_codepage (437 when it is not set or not a code page the program knows).
  uint32_t OemCodePage() override;

 private:
  MachinePaths paths_;
};

// The running executable's Linux path (/proc/self/exe); empty when it cannot be read.
std::string SelfExecutablePath();

// Where an installed program's helpers and data lie, from the folder of its executable.
#ifndef KELVORAN_HELPERS_FROM_BIN
#define KELVORAN_HELPERS_FROM_BIN "../libexec/kelvoran"
#endif
#ifndef KELVORAN_DATA_FROM_BIN
#define KELVORAN_DATA_FROM_BIN "../share/kelvoran"
#endif
constexpr const char* kHelpersFromBin = KELVORAN_HELPERS_FROM_BIN;
constexpr const char* kDataFromBin = KELVORAN_DATA_FROM_BIN;

// A file of the program by its name: beside the running executable (the build tree, an
// installation folder), else in the installed layout's folder relative to the executable's
// folder. When it is in neither, the path beside the executable, so that errors name it.
std::string ProgramFile(const std::string& name, const char* fromBin);

}  // namespace machine
