#pragma once
// A format utility that prints nothing and ends with a chosen code, and a drive object for
// an engine without a worker: for tests of the writers over an in-memory medium.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/engine_drive.h"
#include "platform/processes.h"
#include "support/memory_host.h"

namespace testsupport {

// Remembers each command line. Ending with 0, it leaves the file system it was asked for on
// the volume, as the real one.
class FakeProcesses : public platform::IProcesses {
 public:
  struct Process : platform::IProcess {
    uint32_t code;
    explicit Process(uint32_t c) : code(c) {}
    platform::Error WriteInput(const void*, uint32_t, uint32_t* done) override {
      *done = 0;
      return platform::Error::kBrokenPipe;
    }
    platform::Error ReadOutputByte(uint8_t*, uint32_t) override { return platform::Error::kBrokenPipe; }
    platform::Error ReadError(void*, uint32_t, uint32_t* done) override {
      *done = 0;
      return platform::Error::kBrokenPipe;
    }
    platform::Error GetExitCode(uint32_t* c) override {
      *c = code;
      return platform::Error::kSuccess;
    }
    platform::Error Wait(uint32_t) override { return platform::Error::kSuccess; }
    platform::Error Terminate(uint32_t) override { return platform::Error::kSuccess; }
  };
  std::string SystemDirectory() override { return "C:\\WINNT\\system32"; }
  platform::Error Create(const platform::ProcessOptions& o, std::unique_ptr<platform::IProcess>* out) override {
    lines.push_back(o.commandLine);
    const size_t letter = o.commandLine.find(": /fs:"), fs = letter + 6;
    if (volumes && exitCode == 0 && letter != std::string::npos)
      volumes->SetVolumeInfo(o.commandLine.substr(letter - 1, 2) + "\\", "",
                             o.commandLine.substr(fs, o.commandLine.find(' ', fs) - fs));
    out->reset(new Process(exitCode));
    return platform::Error::kSuccess;
  }
  std::vector<std::string> lines;
  uint32_t exitCode = 0;
  MemoryHost* volumes = nullptr;
};

class FakeEngineDrive : public IEngineDrive {
 public:
  bool IsStopRequested() override { return stop; }
  void PhysicalFormatEnded() override { ++physicalEnds; }
  int SerialSeed() override { return 0x1234; }
  bool stop = false;
  int physicalEnds = 0;
};

}  // namespace testsupport
