// kelvoran-machine: creates and manages a machine (its MO drives, media, faults, letters).
// Exit status: 0 done, 1 refused (nothing changed), 2 bad arguments.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "machine_tool.h"
#include "platform/machine/machine_paths.h"

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string machineDir;
  bool given = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string w = argv[i];
      if (w == "--machine") {
        if (i + 1 >= argc || given) throw tool::Failure{2, "--machine needs one folder"};
        machineDir = argv[++i];
        given = true;
      } else if (w.compare(0, 10, "--machine=") == 0) {
        if (given) throw tool::Failure{2, "--machine given twice"};
        machineDir = w.substr(10);
        given = true;
      } else if (w == "--help" || w == "-h") {
        std::cout << tool::kUsageText;
        return 0;
      } else {
        words.push_back(w);
      }
    }
    if (given && machineDir.empty()) throw tool::Failure{2, "--machine needs a folder"};
    if (words.empty()) throw tool::Failure{2, "no command (try --help)"};
    const char* env = std::getenv("KELVORAN_MACHINE");
    bool isDefault = !given && !(env && *env);
    std::string command = words.front();
    words.erase(words.begin());
    tool::MachineTool t(machine::ResolveMachineDir(machineDir), isDefault);
    return t.Run(command, words);
  } catch (const tool::Failure& f) {
    std::cerr << "kelvoran-machine: " << f.message << "\n";
    return f.code;
  }
}
