// Starts one command line through the machine's process service and passes on the child's
// standard output and exit code: lets a test run the service from another executable's
// folder (the well-known programs are looked up beside the running executable).
//   procs-spawner MACHINE_DIR COMMAND_LINE
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/machine/factories.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: procs-spawner MACHINE_DIR COMMAND_LINE\n", stderr);
    return 100;
  }
  auto procs = machine::MakeProcesses(machine::MachinePaths{argv[1]});
  platform::ProcessOptions options;
  options.commandLine = argv[2];
  options.redirectStdio = true;
  options.detached = true;
  std::unique_ptr<platform::IProcess> child;
  platform::Error e = procs->Create(options, &child);
  if (!platform::Ok(e)) {
    std::printf("create failed: %u\n", platform::Code(e));
    return 101;
  }
  uint8_t byte;
  while (platform::Ok(child->ReadOutputByte(&byte, 10000))) std::putchar(byte);
  if (!platform::Ok(child->Wait(10000))) return 102;
  uint32_t code = 0;
  child->GetExitCode(&code);
  return static_cast<int>(code);
}
