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

 private:
  MachinePaths paths_;
};

// The running executable's Linux path (/proc/self/exe); empty when it cannot be read.
std::string SelfExecutablePath();

}  // namespace machine
