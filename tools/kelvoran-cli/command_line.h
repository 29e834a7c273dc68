#pragma once
// kelvoran-cli's command line, read without running anything: what to do, or what to print
// and with which exit status. Pure, so that a fuzz target can take it apart in-process.
#include <string>
#include <vector>

namespace cli {

extern const char kUsage[];

struct CommandLine {
  // >= 0: nothing is run; print out (standard output) and err (standard error) and exit so.
  int exit = -1;
  std::string out, err;
  bool help = false;  // --help: the usage and the edit steps' usage go to standard output
  std::string machineDir;
  bool machineGiven = false;
  bool json = false;
  int answer = 0;  // 0: ask or refuse; else kIdYes or kIdNo
  std::string command;
  std::vector<std::string> args;
};

// words: the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

// Whether command (one ParseCommandLine accepts) reads its options itself.
bool CommandParsesItsOwnOptions(const std::string& command);

}  // namespace cli
