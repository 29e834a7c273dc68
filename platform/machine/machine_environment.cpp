#include "platform/machine/machine_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <strings.h>

#include "platform/machine/dos_paths.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/text_file.h"
#include "platform/label_text.h"

namespace machine {

uint32_t MachineEnvironment::GetVersion() {
  // Read on every call: the machine tool may switch the setting while a program runs.
  KeyValues conf;
  ReadMachineConfig(paths_, &conf);
  return conf.GetInt("windows_nt", 1) == 0 ? kVersionNotNt : kVersionNt4;
}

bool MachineEnvironment::GetVariable(std::string_view name, std::string* value) {
  // Variable names are case-insensitive on NT; these two belong to the system, not to Linux.
  std::string key(name);
  if (strcasecmp(key.c_str(), "SystemRoot") == 0 || strcasecmp(key.c_str(), "windir") == 0) {
    *value = kSystemRoot;
    return true;
  }
  if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return false;
  const char* env = std::getenv(key.c_str());
  if (!env) return false;
  *value = env;
  return true;
}

uint32_t MachineEnvironment::OemCodePage() {
  KeyValues conf;
  ReadMachineConfig(paths_, &conf);
  const long long page = conf.GetInt("oem_codepage", platform::kDefaultOemCodePage);
  return page > 0 && page < 100000 && platform::KnownOemCodePage(static_cast<uint32_t>(page)) ? static_cast<uint32_t>(page)
                                                                            : platform::kDefaultOemCodePage;
}

std::string MachineEnvironment::ModuleFileName() {
  std::string dos;
  return LinuxToDosPath(SelfExecutablePath(), &dos) ? dos : std::string();
}

std::string SelfExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string ProgramFile(const std::string& name, const char* fromBin) {
  const std::string self = SelfExecutablePath();
  if (self.empty()) return {};
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(self).parent_path();
  std::error_code ec;
  if (fs::exists(folder / name, ec)) return (folder / name).string();
  const fs::path installed = (folder / fromBin / name).lexically_normal();
  if (fs::exists(installed, ec)) return installed.string();
  return (folder / name).string();
}

std::unique_ptr<platform::IEnvironment> MakeEnvironment(const MachinePaths& paths) {
  return std::make_unique<MachineEnvironment>(paths);
}

}  // namespace machine
