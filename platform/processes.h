#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kStillActive = 259;  // exit code of a process that runs

// What CreateProcess is given. Paths are in DOS form; the host maps them.
struct ProcessOptions {
  std::string applicationName;   // empty: the program is the first word of the command line
  std::string commandLine;       // split into arguments by the Windows rules, never through a shell
  std::string workingDirectory;  // empty: the caller's
  bool redirectStdio = false;    // standard input, output and error on pipes held by the process object
  bool newConsole = false;       // CREATE_NEW_CONSOLE
  bool detached = false;         // DETACHED_PROCESS: no console
  std::vector<std::string> environment;  // "NAME=value", given to the child beside what it inherits
};

// A started child process. Destroying the object closes the program's handles and
// pipe ends; it does not end the process.
class IProcess {
 public:
  virtual ~IProcess() = default;
  virtual Error WriteInput(const void* data, uint32_t bytes, uint32_t* done) = 0;
  // One byte of standard output. kBrokenPipe once the child has closed its output;
  // kTimeout when nothing came within timeoutMs (kInfinite waits as long as it takes).
  virtual Error ReadOutputByte(uint8_t* byte, uint32_t timeoutMs) = 0;
  // Up to maxBytes of standard error; blocks until some arrive or the pipe is broken.
  virtual Error ReadError(void* buffer, uint32_t maxBytes, uint32_t* done) = 0;
  // The same, waiting at most timeoutMs for the first bytes (kTimeout when none came); a
  // host that cannot wait answers kInvalidFunction.
  virtual Error ReadErrorWithin(void* /*buffer*/, uint32_t /*maxBytes*/, uint32_t* done, uint32_t /*timeoutMs*/) {
    if (done) *done = 0;
    return Error::kInvalidFunction;
  }
  // kStillActive while the child runs.
  virtual Error GetExitCode(uint32_t* code) = 0;
  // kSuccess when the child ended within timeoutMs, kTimeout otherwise.
  virtual Error Wait(uint32_t timeoutMs) = 0;
  virtual Error Terminate(uint32_t exitCode) = 0;
};

class IProcesses {
 public:
  virtual ~IProcesses() = default;
  // "C:\WINNT\system32" on a standard machine.
  virtual std::string SystemDirectory() = 0;
  // Fails with kFileNotFound (no such program), kPathNotFound (its folder does not exist),
  // kDirectory (bad working directory) or another error.
  virtual Error Create(const ProcessOptions& options, std::unique_ptr<IProcess>* out) = 0;
};

}  // namespace platform
