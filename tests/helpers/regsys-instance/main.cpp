// Acts as one copy of the program towards a machine's shared instance storage.
//   regsys-instance hold DIR [WINDOW [WHAT]]
//                                      increment, set the main window (0: none) and the
//                                      holder's name, print "counter N", then keep the claim
//                                      until standard input closes
//   regsys-instance claim DIR          what a second copy does: increment and, when that
//                                      did not give 0, decrement at once; prints
//                                      "counter N [after M] window W"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine/factories.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: regsys-instance hold|claim DIR [WINDOW]\n");
    return 2;
  }
  std::string mode = argv[1];
  auto instance = machine::MakeSharedInstance(machine::MachinePaths{argv[2]});
  if (!instance) {
    std::fprintf(stderr, "cannot open the shared instance storage of %s\n", argv[2]);
    return 1;
  }
  int32_t counter = instance->Increment();
  if (mode == "hold") {
    if (argc > 3 && std::strtoull(argv[3], nullptr, 0) != 0) instance->SetMainWindow(std::strtoull(argv[3], nullptr, 0));
    if (argc > 4 && counter == 0) instance->SetHolder(argv[4]);
    std::printf("counter %d\n", counter);
    std::fflush(stdout);
    char buf[64];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    return 0;
  }
  if (mode == "claim") {
    std::printf("counter %d", counter);
    if (counter != 0) std::printf(" after %d", instance->Decrement());
    std::printf(" window %llu", static_cast<unsigned long long>(instance->GetMainWindow()));
    std::string what;
    int64_t pid = 0;
    if (instance->GetHolder(&what, &pid)) std::printf(" holder %s %lld", what.c_str(), static_cast<long long>(pid));
    std::printf("\n");
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
