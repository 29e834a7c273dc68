#pragma once
// Runs one of the project's programs on a machine folder, without a shell: the arguments are
// passed as they are, and what the program printed comes back apart from its exit status.
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

struct ToolResult {
  int status = -1;  // the exit status; 128 + the signal when a signal ended it
  std::string out, err;
};

class Tool {
 public:
  // program: a name in the build's bin folder ("kelvoran-machine"); root: the machine folder,
  // passed as --machine ROOT before the arguments (empty: none).
  Tool(std::string program, std::string root);
  ToolResult Run(const std::vector<std::string>& args, const std::string& input = {}) const;
  ToolResult Run(std::initializer_list<std::string> args) const { return Run(std::vector<std::string>(args)); }
  // Extra environment (NAME=VALUE) for every run.
  Tool& Env(const std::string& assignment);

 private:
  std::string program_, root_;
  std::vector<std::string> env_;
};

}  // namespace testsupport
