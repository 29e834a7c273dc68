// Plays a format utility for the process tests. Modes:
//   prompt CODE   a prompt line, waits for Enter, progress without line feeds, a reason on
//                 standard error when CODE is not 0, exits CODE
//   noeol         prints "abc" with no line end, exits 0
//   exit CODE     prints nothing, exits CODE
//   crash         ends by a signal
//   silent        prints its pid, then waits without a word for ever
//   grandchild    starts a child that keeps standard output open, prints both pids, waits
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void Say(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}
[[noreturn]] void WaitForEver() {
  for (;;) pause();
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  int code = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "prompt") {
    Say("Insert new disk for drive E:\r\nand press ENTER when ready...");
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    if (c == EOF) return 3;  // nobody answered
    for (int p = 0; p <= 100; p += 50) Say(std::to_string(p) + " percent completed.\r");
    Say("\r\nFormat complete.\r\n");
    if (code != 0) {
      std::fputs("cannot format: simulated failure\n", stderr);
      std::fflush(stderr);
    }
    return code;
  }
  if (mode == "noeol") {
    Say("abc");
    return 0;
  }
  if (mode == "exit") return code;
  if (mode == "crash") {
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    return 0;
  }
  if (mode == "silent") {
    Say("pid " + std::to_string(getpid()) + "\n");
    WaitForEver();
  }
  if (mode == "grandchild") {
    pid_t child = fork();
    if (child < 0) return 4;
    if (child == 0) WaitForEver();
    Say("pids " + std::to_string(getpid()) + " " + std::to_string(child) + "\n");
    WaitForEver();
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
