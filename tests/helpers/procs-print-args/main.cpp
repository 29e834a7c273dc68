// Prints what it was started with: its arguments, folder, machine variables, session and
// open descriptors. The report goes to standard output, or to the file named by
// $PROCS_REPORT when the child has no standard output of its own to give.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string report;
  for (int i = 0; i < argc; ++i) report += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  char cwd[PATH_MAX];
  report += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (const char* name : {"KELVORAN_MACHINE", "SystemRoot"}) {
    const char* v = std::getenv(name);
    report += std::string(name) + "=" + (v ? v : "(unset)") + "\n";
  }
  report += std::string("session_leader=") + (getsid(0) == getpid() ? "1" : "0") + "\n";
  char target[PATH_MAX];
  ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  report += std::string("stdin=") + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "(closed)") + "\n";

  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd == own) continue;
      fds += (fds.empty() ? "" : ",") + std::to_string(fd);
    }
    closedir(d);
  }
  report += "fds=" + fds + "\n";

  if (const char* file = std::getenv("PROCS_REPORT")) {
    FILE* f = std::fopen(file, "w");
    if (!f) return 2;
    std::fputs(report.c_str(), f);
    std::fclose(f);
  } else {
    std::fputs(report.c_str(), stdout);
  }
  return 0;
}
