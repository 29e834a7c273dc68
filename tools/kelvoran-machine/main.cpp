// kelvoran-machine: creates and manages a machine (its MO drives, media, faults, letters).
// Exit status: 0 done, 1 refused (nothing changed), 2 bad arguments.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "machine_tool.h"
#include "platform/machine/machine_paths.h"
#include "program/options.h"

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string machineDir;
  bool given = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string w = argv[i];
      std::string why;
      if (words.empty()) {
        const tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv, &i, &machineDir, &given, &why);
        if (t == tooloptions::Take::kBad) throw tool::Failure{2, why, true};
        if (t == tooloptions::Take::kTaken) continue;
      }
      if (w == "--help" || w == "-h") {
        std::cout << tool::kUsageText;
        return 0;
      } else if (w == "--version") {
        return tooloptions::PrintVersion("kelvoran-machine");
      } else if (words.empty() && tooloptions::IsOption(w)) {
        throw tool::Failure{2, "unknown option '" + w + "'", true};
      } else {
        words.push_back(w);
      }
    }
    if (words.empty()) throw tool::Failure{2, "no command", true};
    const char* env = std::getenv("KELVORAN_MACHINE");
    bool isDefault = !given && !(env && *env);
    std::string command = words.front();
    words.erase(words.begin());
    tool::MachineTool t(machine::ResolveMachineDir(machineDir), isDefault);
    return t.Run(command, words);
  } catch (const tool::Failure& f) {
    std::cerr << "kelvoran-machine: " << f.message << "\n";
    if (f.showUsage) std::cerr << tool::kUsageText;
    return f.code;
  }
}
