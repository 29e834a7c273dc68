// Plays the system format utility for the tests of the program's runner. The mode comes
// from KELVORAN_SCRIPT_MODE, and the log (arguments on the first line, then the pid, then
// what arrived on standard input, in hex) goes to KELVORAN_SCRIPT_LOG.
//   prompts   three prompt lines, then reads its input for a while, exits 0
//   noeol     "abc" with no line end, reads its input for a while, exits 0
//   exit N    no output, exits N
//   silent    no output, waits for ever
//   hang      one prompt line, then waits for ever without another word
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string g_log;

void Say(const char* s) {
  std::fputs(s, stdout);
  std::fflush(stdout);
}

void Log(const std::string& text) {
  if (FILE* f = std::fopen(g_log.c_str(), "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// Whatever arrives on standard input within ms milliseconds, as hex.
std::string Drain(int ms) {
  std::string hex;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    unsigned char c;
    if (read(0, &c, 1) != 1) break;
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

[[noreturn]] void WaitForEver() {
  for (;;) pause();
}
}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("KELVORAN_SCRIPT_MODE");
  const char* log = std::getenv("KELVORAN_SCRIPT_LOG");
  if (!mode || !log) return 2;
  g_log = log;
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? "|" : "") + std::string(argv[i]);
  Log(args + "\n" + std::to_string(getpid()) + "\n");
  std::string m = mode;
  if (m == "prompts") {
    Say("Insert new disk for drive E:\r\n");
    Say("and press ENTER when ready...\r\n");
    Say("Proceed with Format (Y/N)?\r\n");
    Log(Drain(400) + "\n");
    Say("5 percent completed.\r\n");
    Say("Verifying 10M\r\n");
    Say("100 percent completed.\r\n");
    return 0;
  }
  if (m == "noeol") {
    Say("abc");
    Log(Drain(300) + "\n");
    return 0;
  }
  if (m.rfind("exit ", 0) == 0) return std::atoi(m.c_str() + 5);
  if (m == "silent") WaitForEver();
  if (m == "hang") {
    Say("Insert new disk for drive E:\r\n");
    WaitForEver();
  }
  return 2;
}
