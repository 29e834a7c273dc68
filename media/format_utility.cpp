// The system format utility as a child process on pipes.
#include <cctype>
#include <cstdlib>
#include <string>

#include "media/media_engine.h"

namespace {
constexpr size_t kLineLimit = 385;
constexpr uint32_t kStoppedExitCode = 9;
// After a terminate, how long the utility may take to be gone before we go on regardless.
constexpr uint32_t kTerminateWaitMs = 5000;

}  // namespace

int FormatUtilityPercent(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  // Digits counted as they come, so that a long number cannot wrap into a percentage.
  int n = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    n = n * 10 + (line[i] - '0');
    if (n > 100) return -1;
  }
  if (line.compare(i, 9, " percent ") != 0) return -1;
  return n;
}

int CMediaEngine::RunFormatUtility(int letterIndex, uint16_t fileSystem, const char* label, int quick) {
  utility_ = {};
  platform::IProcesses* processes = host().processes;
  if (!processes || letterIndex < 0 || letterIndex > 25) return 0;
  platform::ProcessOptions options;
  options.commandLine = processes->SystemDirectory() + "\\format.com ";
  options.commandLine += static_cast<char>('A' + letterIndex);
  options.commandLine += ": /fs:";
  options.commandLine += fileSystem == FS_NTFS ? "NTFS" : "FAT";
  options.commandLine += " /v:";
  options.commandLine += label ? label : "";
  options.commandLine += " ";
  options.commandLine += quick == 1 ? "/q " : "";
  options.redirectStdio = true;
  options.detached = true;
  // The utility opens the volume by its letter; it formats only the medium this reflect
  // wrote the tables of, where the host can name it.
  std::string identity;
  if (IsOpen() && !platform::Ok(MediumIdentity(&identity))) return 0;
  if (!identity.empty()) options.environment.push_back(std::string(kMediumVariable) + "=" + identity);
  std::unique_ptr<platform::IProcess> process;
  if (!platform::Ok(processes->Create(options, &process)) || !process) return 0;
  utility_.started = true;

  if (drive()) drive()->FormatProgress(-1);
  bool stopped = false;
  bool answered = false;
  std::string line;
  for (;;) {
    // The read has a time limit so that a stop reaches a utility that waits in silence.
    if (StopRequested()) {
      process->Terminate(kStoppedExitCode);
      process->Wait(kTerminateWaitMs);
      stopped = true;
      break;
    }
    uint8_t byte = 0;
    platform::Error e = process->ReadOutputByte(&byte, kUtilityPollMs);
    if (e == platform::Error::kBrokenPipe) break;
    if (!platform::Ok(e)) continue;
    if (byte == '\t' || (byte >= 0x20 && byte <= 0x7F)) {
      if (line.size() < kLineLimit) line.push_back(static_cast<char>(byte));
      else line.back() = static_cast<char>(byte);
      continue;
    }
    if (line.empty()) continue;
    const int percent = FormatUtilityPercent(line);
    if (percent >= 0 && drive()) drive()->FormatProgress(percent);
    line.clear();
    if (!answered) {
      answered = true;
      uint32_t done = 0;
      process->WriteInput("\r\n", 2, &done);
    }
  }
  if (stopped) return 0;
  // The output is closed; the utility may still be finishing. Waiting in steps keeps the
  // stop able to end it.
  while (process->Wait(kUtilityPollMs) == platform::Error::kTimeout) {
    if (StopRequested()) {
      process->Terminate(kStoppedExitCode);
      process->Wait(kTerminateWaitMs);
      return 0;
    }
  }
  uint32_t code = 0xFFFFFFFFu;
  if (!platform::Ok(process->GetExitCode(&code))) code = 0xFFFFFFFFu;
  utility_.exitCode = code;
  if (code != 0) {
    // Its reason, for the failed reflect's message. Read with a time limit: a process the
    // utility left behind may still hold the pipe.
    char text[512];
    uint32_t done = 0;
    if (platform::Ok(process->ReadErrorWithin(text, sizeof text, &done, kUtilityPollMs))) {
      for (uint32_t k = 0; k < done && text[k] != '\n' && text[k] != '\r'; ++k)
        if (static_cast<unsigned char>(text[k]) >= 0x20 && static_cast<unsigned char>(text[k]) < 0x7F)
          utility_.errorText.push_back(text[k]);
    }
  }
  return code == 0 ? 1 : 0;
}
