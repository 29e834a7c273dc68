#pragma once
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace cli {

// What every command gets: the opened machine and the words after the command name.
struct Context {
  machine::Machine* machine = nullptr;
  bool json = false;
  int answer = 0;  // 0: ask or refuse, kIdYes or kIdNo from --yes / --no
  std::vector<std::string> args;
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int ListCommand(Context& ctx);
int ScanCommand(Context& ctx);
// False for `scan --image`, which makes its own temporary machine.
bool ScanNeedsMachine(const Context& ctx);

}  // namespace cli
