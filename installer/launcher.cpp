#include "installer/launcher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace installer {

namespace {

// Appends at most count characters of text, always leaving the buffer terminated.
void Append(char* buffer, size_t size, const char* text, size_t count) {
  size_t used = std::strlen(buffer);
  if (used + 1 >= size) return;
  size_t n = std::min(count, std::min(std::strlen(text), size - 1 - used));
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

void Append(char* buffer, size_t size, const char* text) { Append(buffer, size, text, std::strlen(text)); }

// Copies at most limit characters of a value into a zero-filled buffer.
void Fetch(char* buffer, size_t size, const std::string& value, size_t limit) {
  std::memset(buffer, 0, size);
  size_t n = std::min({value.size(), limit, size - 1});
  std::memcpy(buffer, value.data(), n);
}

}  // namespace

int CLauncher::Fail(const char* message) {
  ui_.MessageBox(0, message, kCaption, kBoxStyle);
  return 1;
}

int CLauncher::Run() {
  std::memset(systemRoot_, 0, sizeof systemRoot_);
  std::memset(commandLine_, 0, sizeof commandLine_);
  std::memset(modulePath_, 0, sizeof modulePath_);
  std::memset(workingDirectory_, 0, sizeof workingDirectory_);

  if (environment_.GetVersion() & 0x80000000u) return Fail(kNotNtMessage);

  // The setup program's path: SystemRoot, unquoted, then system32\setup.exe.
  std::string value;
  if (environment_.GetVariable("SystemRoot", &value)) Fetch(systemRoot_, sizeof systemRoot_, value, kSystemRootFetch);
  char* applicationName = systemRoot_;
  if (applicationName[0] == '"') {
    ++applicationName;
    size_t i = 0;
    while (i < kQuoteScan && applicationName[i] != '"' && applicationName[i] != '\0') ++i;
    applicationName[i] = '\0';
  }
  Append(applicationName, sizeof systemRoot_ - static_cast<size_t>(applicationName - systemRoot_),
         "\\system32\\setup.exe");

  // The installer's own folder, separator included ("A:\", "D:\DISK1\").
  Fetch(modulePath_, sizeof modulePath_, environment_.ModuleFileName(), sizeof modulePath_ - 1);
  size_t directoryLength = 0;
  for (size_t i = 0; i < kModuleScan && modulePath_[i] != '\0'; ++i) {
    if (modulePath_[i] == '\\' || modulePath_[i] == ':') directoryLength = i + 1;
  }
  // A DOS path never holds a double quote, but a Linux folder name can: it would end the
  // quoted argument early and let the folder's name add arguments of its own.
  if (std::memchr(modulePath_, '"', directoryLength) != nullptr) return Fail(kPathNotFoundMessage);

  Append(commandLine_, sizeof commandLine_, "setup.exe /i \"");
  Append(commandLine_, sizeof commandLine_, modulePath_, directoryLength);
  Append(commandLine_, sizeof commandLine_, "setup.inf\"");

  // Without the trailing backslash, except at a drive root.
  Append(workingDirectory_, sizeof workingDirectory_, modulePath_, directoryLength);
  size_t workingLength = std::strlen(workingDirectory_);
  if (workingLength > 3) workingDirectory_[workingLength - 1] = '\0';

  platform::ProcessOptions options;
  options.applicationName = applicationName;
  options.commandLine = commandLine_;
  options.workingDirectory = workingDirectory_;
  options.newConsole = true;
  std::unique_ptr<platform::IProcess> process;
  platform::Error error = processes_.Create(options, &process);
  switch (error) {
    case platform::Error::kSuccess: {
      if (!waitForSetup_) {
        process.reset();  // setup runs on by itself; nothing here waits for it
        return 0;
      }
      uint32_t code = 1;
      if (!platform::Ok(process->Wait(platform::kInfinite)) || !platform::Ok(process->GetExitCode(&code))) return 1;
      return code > 255 ? 1 : static_cast<int>(code);
    }
    case platform::Error::kFileNotFound:
      return Fail(kFileNotFoundMessage);
    case platform::Error::kPathNotFound:
      return Fail(kPathNotFoundMessage);
    case platform::Error::kDirectory:
      return Fail(kBadDirectoryMessage);
    default:
      return Fail(kCreateProcessMessage);
  }
}

}  // namespace installer
