#include "platform/machine/machine_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/command_line.h"
#include "platform/machine/dos_paths.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine/text_file.h"

extern char** environ;

namespace machine {

using platform::Error;
using platform::kInfinite;
using platform::kStillActive;

namespace {

using Clock = std::chrono::steady_clock;

// Code reported for a child that could not be waited for (reaped by someone else).
constexpr uint32_t kUnknownExitCode = 0xFFFFFFFFu;

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Keeps pipe ends off 0, 1 and 2: a program started without standard handles would
// otherwise get a pipe end there, and the child's dup2 onto its standard handles would
// clobber it.
bool RaiseFd(int* fd) {
  if (*fd >= 3) return true;
  int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (high < 0) return false;
  ::close(*fd);
  *fd = high;
  return true;
}

bool MakePipe(int* readEnd, int* writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *readEnd = fds[0];
  *writeEnd = fds[1];
  if (RaiseFd(readEnd) && RaiseFd(writeEnd)) return true;
  CloseFd(readEnd);
  CloseFd(writeEnd);
  return false;
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return kUnknownExitCode;
}

Error ErrorOfErrno(int err) {
  switch (err) {
    case ENOENT: return Error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Error::kPathNotFound;
    case EACCES:
    case EPERM: return Error::kAccessDenied;
    default: return Error::kGenFailure;
  }
}

// Remaining milliseconds of a wait that started at start, or -1 for a wait without limit.
int RemainingMs(Clock::time_point start, uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return -1;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  long long left = static_cast<long long>(timeoutMs) - elapsed;
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Until fd has something to read (or its writer closed it), or timeoutMs from start have passed.
Error WaitReadable(int fd, Clock::time_point start, uint32_t timeoutMs) {
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, RemainingMs(start, timeoutMs));
    if (r > 0) return Error::kSuccess;
    if (r < 0 && errno != EINTR) return Error::kGenFailure;
    // A wait longer than poll can take at once goes on.
    if (r == 0 && RemainingMs(start, timeoutMs) == 0) return Error::kTimeout;
  }
}

class MachineProcess : public platform::IProcess {
 public:
  MachineProcess(pid_t pid, bool ownSession, int in, int out, int err)
      : pid_(pid), ownSession_(ownSession), in_(in), out_(out), err_(err) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }

  ~MachineProcess() override {
    CloseFd(&in_);
    CloseFd(&out_);
    CloseFd(&err_);
    CloseFd(&pidfd_);
    std::lock_guard<std::mutex> lock(mu_);
    if (TryReapLocked()) return;
    // The child outlives this object; someone must still collect it, or it stays a zombie
    // for as long as the program runs.
    pid_t pid = pid_;
    try {
      std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
    }
  }

  Error WriteInput(const void* data, uint32_t bytes, uint32_t* done) override {
    if (done) *done = 0;
    if (in_ < 0) return Error::kInvalidHandle;
    // A child that has gone must give kBrokenPipe, not a SIGPIPE that ends this program:
    // block the signal in this thread and take back the one the write raised.
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    Error result = Error::kSuccess;
    const char* p = static_cast<const char*>(data);
    uint32_t written = 0;
    while (written < bytes) {
      ssize_t n = ::write(in_, p + written, bytes - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = errno == EPIPE ? Error::kBrokenPipe : Error::kGenFailure;
        if (errno == EPIPE && !wasPending) {
          struct timespec zero = {0, 0};
          while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
          }
        }
        break;
      }
      written += static_cast<uint32_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (done) *done = written;
    return result;
  }

  Error ReadOutputByte(uint8_t* byte, uint32_t timeoutMs) override {
    if (out_ < 0) return Error::kInvalidHandle;
    // Bytes come from what one read took from the pipe, not from a poll and a read each.
    if (outPos_ < outLen_) {
      *byte = outBuf_[outPos_++];
      return Error::kSuccess;
    }
    if (outEof_) return Error::kBrokenPipe;
    Clock::time_point start = Clock::now();
    for (;;) {
      if (Error e = WaitReadable(out_, start, timeoutMs); e != Error::kSuccess) return e;
      ssize_t n = ::read(out_, outBuf_, sizeof outBuf_);
      if (n > 0) {
        outLen_ = static_cast<size_t>(n);
        outPos_ = 1;
        *byte = outBuf_[0];
        return Error::kSuccess;
      }
      if (n == 0) {
        outEof_ = true;
        return Error::kBrokenPipe;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::kGenFailure;
    }
  }

  Error ReadError(void* buffer, uint32_t maxBytes, uint32_t* done) override {
    if (done) *done = 0;
    if (err_ < 0) return Error::kInvalidHandle;
    if (maxBytes == 0) return Error::kSuccess;
    for (;;) {
      ssize_t n = ::read(err_, buffer, maxBytes);
      if (n > 0) {
        if (done) *done = static_cast<uint32_t>(n);
        return Error::kSuccess;
      }
      if (n == 0) return Error::kBrokenPipe;
      if (errno == EINTR) continue;
      return Error::kGenFailure;
    }
  }

  Error ReadErrorWithin(void* buffer, uint32_t maxBytes, uint32_t* done, uint32_t timeoutMs) override {
    if (done) *done = 0;
    if (err_ < 0) return Error::kInvalidHandle;
    if (Error e = WaitReadable(err_, Clock::now(), timeoutMs); e != Error::kSuccess) return e;
    return ReadError(buffer, maxBytes, done);
  }

  Error GetExitCode(uint32_t* code) override {
    std::lock_guard<std::mutex> lock(mu_);
    *code = TryReapLocked() ? exitCode_ : kStillActive;
    return Error::kSuccess;
  }

  Error Wait(uint32_t timeoutMs) override {
    Clock::time_point start = Clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (TryReapLocked()) return Error::kSuccess;
      }
      int left = RemainingMs(start, timeoutMs);
      if (left == 0) return Error::kTimeout;
      // Short slices: another thread may reap the child (Terminate) while this one waits.
      int slice = left < 0 || left > 100 ? 100 : left;
      if (pidfd_ >= 0) {
        struct pollfd pfd = {pidfd_, POLLIN, 0};
        ::poll(&pfd, 1, slice);
      } else {
        struct timespec ts = {0, (slice < 5 ? slice : 5) * 1000000L};
        ::nanosleep(&ts, nullptr);
      }
    }
  }

  Error Terminate(uint32_t exitCode) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (TryReapLocked()) return Error::kAccessDenied;  // as NT: the process has already ended
    // A child in its own session leads its process group: end what it started as well, so
    // that no helper keeps writing, or keeps the output pipe open, after the stop.
    int rc = ownSession_ ? ::killpg(pid_, SIGKILL) : -1;
    if (rc != 0) rc = ::kill(pid_, SIGKILL);
    if (rc != 0) return Error::kAccessDenied;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (r != pid_) {
      exitCode_ = exitCode;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      exitCode_ = exitCode;
    } else {
      exitCode_ = ExitCodeOf(status);  // it ended by itself just before the kill
    }
    return Error::kSuccess;
  }

 private:
  bool TryReapLocked() {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    reaped_ = true;
    exitCode_ = r == pid_ ? ExitCodeOf(status) : kUnknownExitCode;
    return true;
  }

  const pid_t pid_;
  const bool ownSession_;
  int in_, out_, err_;
  int pidfd_ = -1;
  bool outEof_ = false;  // touched by the reading thread only, as are the three below
  uint8_t outBuf_[4096];
  size_t outPos_ = 0, outLen_ = 0;

  std::mutex mu_;
  bool reaped_ = false;
  uint32_t exitCode_ = kStillActive;
};


// Why a program cannot start, in the NT errors CreateProcess gives.
Error CheckProgram(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      std::string parent = std::filesystem::path(path).parent_path().string();
      struct stat pst;
      if (parent.empty() || (::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode))) {
        return Error::kFileNotFound;
      }
      return Error::kPathNotFound;
    }
    return ErrorOfErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return Error::kAccessDenied;
  if (::access(path.c_str(), X_OK) != 0) return Error::kAccessDenied;
  return Error::kSuccess;
}

// A program runs with the rights of whoever starts it: one that another user may change, or
// that a machine of another user's names, would run what they chose as the caller (root
// included). Empty when the program may run, with checked set to the file that was looked at
// (no link left to repoint), else why not.
// The file at program, and every folder above it, in which another user could replace it:
// empty when there is none, with file set to the file looked at.
std::string ForeignFile(const std::string& program, std::filesystem::path* file) {
  struct stat st;
  std::error_code ec;
  *file = std::filesystem::canonical(program, ec);
  if (ec) return program + ": " + ec.message();
  for (std::filesystem::path p = *file;; p = p.parent_path()) {
    if (::stat(p.c_str(), &st) != 0) return p.string() + ": " + std::strerror(errno);
    // A sticky folder (/tmp) lets no one replace another's file.
    const unsigned mode = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) ? st.st_mode & ~(S_IWGRP | S_IWOTH) : st.st_mode;
    if (std::string who = OthersWhoMayWrite(st.st_uid, st.st_gid, mode); !who.empty())
      return (p == *file ? program : p.string() + ", a folder above " + program) + ", may be changed by another user: " + who;
    if (p == p.root_path() || p.parent_path() == p) break;
  }
  return "";
}

// The interpreter a script names on its #! line, "" when it is no script.
std::string InterpreterOf(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "";
  char head[256] = {};
  const ssize_t n = ::read(fd, head, sizeof head - 1);
  ::close(fd);
  if (n < 2 || head[0] != '#' || head[1] != '!') return "";
  std::string line(head + 2, static_cast<size_t>(n - 2));
  line = line.substr(0, line.find('\n'));
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_first_of(" \t", start) - start);
}

// A program runs with the rights of whoever starts it: one that another user may change, or
// that a machine of another user's names, would run what they chose as the caller (root
// included); so would a script whose interpreter they may change. Empty when the program may
// run, with checked set to the file that was looked at (no link left to repoint), else why not.
std::string ForeignProgram(const MachinePaths& paths, const std::string& program, std::string* checked) {
  struct stat st;
  if (::stat(paths.root.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0)
    return "the machine at " + paths.root + " belongs to " + UserNameOfId(st.st_uid) +
           ", who chooses its programs; only they may run them";
  std::filesystem::path file;
  if (std::string why = ForeignFile(program, &file); !why.empty()) return why;
  *checked = file.string();
  // The kernel runs a script's interpreter, and that one's, up to a few levels.
  std::string runs = file.string();
  for (int level = 0; level < 4; ++level) {
    const std::string interpreter = InterpreterOf(runs);
    if (interpreter.empty()) break;
    // A relative one is looked up in whatever folder the program starts in.
    if (interpreter[0] != '/') return program + " names the interpreter " + interpreter + ", which is no absolute path";
    std::filesystem::path next;
    if (std::string why = ForeignFile(interpreter, &next); !why.empty())
      return program + " runs the interpreter " + why;
    runs = next.string();
  }
  return "";
}

struct WellKnownProgram {
  const char* systemPath;  // below the system drive, compared without case
  const char* configKey;
  const char* executable;
};

constexpr WellKnownProgram kWellKnown[] = {
    {"WINNT/system32/format.com", "program.format.com", "kelvoran-format"},
    {"WINNT/system32/setup.exe", "program.setup.exe", "kelvoran-setup"},
};

}  // namespace

std::string MachineProcesses::SystemDirectory() {
  struct stat st;
  if (::stat(paths_.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    MakeDirs(paths_.SystemDrive() + "/WINNT/system32");
  }
  return kSystemDirectory;
}

Error MachineProcesses::MapProgram(std::string_view dosPath, std::string* linuxPath) const {
  std::string mapped;
  Error e = DosToLinuxPath(paths_, dosPath, &mapped);
  if (!Ok(e)) return e;
  std::string sys = paths_.SystemDrive() + "/";
  if (mapped.size() > sys.size() && mapped.compare(0, sys.size(), sys) == 0) {
    std::string_view below = std::string_view(mapped).substr(sys.size());
    for (const WellKnownProgram& w : kWellKnown) {
      if (!EqualsNoCase(below, w.systemPath)) continue;
      KeyValues conf;
      if (!ReadMachineConfig(paths_, &conf)) return Error::kGenFailure;
      std::string configured = conf.Get(w.configKey);
      // A relative one would be found from whatever folder the caller is in.
      if (!configured.empty() && configured[0] != '/') {
        std::fprintf(stderr, "kelvoran: not running %s: %s is no absolute path\n", configured.c_str(), w.configKey);
        return Error::kAccessDenied;
      }
      if (!configured.empty()) {
        *linuxPath = configured;
      } else {
        *linuxPath = ProgramFile(w.executable, kHelpersFromBin);
        if (linuxPath->empty()) return Error::kFileNotFound;
      }
      return Error::kSuccess;
    }
  }
  *linuxPath = std::move(mapped);
  return Error::kSuccess;
}

Error MachineProcesses::Create(const platform::ProcessOptions& options,
                               std::unique_ptr<platform::IProcess>* out) {
  if (!out) return Error::kInvalidParameter;
  out->reset();

  std::vector<std::string> words = SplitCommandLine(options.commandLine);
  std::string dosProgram = !options.applicationName.empty() ? options.applicationName
                           : words.empty()                  ? std::string()
                                                            : words[0];
  if (dosProgram.empty()) return Error::kFileNotFound;

  std::string program;
  Error e = MapProgram(dosProgram, &program);
  if (!Ok(e)) return e;
  std::error_code ec;
  // Absolute, because the child changes its folder before the program is looked up.
  program = std::filesystem::absolute(program, ec).string();
  if (ec) return Error::kPathNotFound;
  e = CheckProgram(program);
  if (!Ok(e)) return e;
  std::string checked;
  if (std::string why = ForeignProgram(paths_, program, &checked); !why.empty()) {
    // The system's word on a refused start, as a log would have it; the caller sees access denied.
    std::fprintf(stderr, "kelvoran: not running %s: %s\n", program.c_str(), why.c_str());
    return Error::kAccessDenied;
  }

  std::string folder;
  if (!options.workingDirectory.empty()) {
    if (!Ok(DosToLinuxPath(paths_, options.workingDirectory, &folder))) return Error::kDirectory;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), X_OK) != 0) {
      return Error::kDirectory;
    }
  }

  // argv[0] is the file that runs; the rest is the command line after its first word.
  std::vector<std::string> args;
  args.push_back(program);
  for (size_t i = 1; i < words.size(); ++i) args.push_back(words[i]);

  std::string machineRoot = std::filesystem::absolute(paths_.root, ec).lexically_normal().string();
  if (ec) machineRoot = paths_.root;
  std::vector<std::string> env;
  auto given = [&](const std::string& name) {
    for (const std::string& v : options.environment)
      if (v.compare(0, name.size() + 1, name + "=") == 0) return true;
    return false;
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view s(*entry);
    std::string name(s.substr(0, s.find('=')));
    if (name == "KELVORAN_MACHINE" || strcasecmp(name.c_str(), "SystemRoot") == 0 || given(name)) continue;
    env.emplace_back(s);
  }
  for (const std::string& v : options.environment)
    if (v.find('=') != std::string::npos && v.compare(0, 17, "KELVORAN_MACHINE=") != 0) env.push_back(v);
  env.push_back("KELVORAN_MACHINE=" + machineRoot);
  env.push_back(std::string("SystemRoot=") + kSystemRoot);

  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  int inRead = -1, inWrite = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
  auto closeAll = [&] {
    for (int* fd : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite}) CloseFd(fd);
  };
  if (options.redirectStdio) {
    if (!MakePipe(&inRead, &inWrite) || !MakePipe(&outRead, &outWrite) || !MakePipe(&errRead, &errWrite)) {
      closeAll();
      return Error::kGenFailure;
    }
  }

  const bool ownSession = options.newConsole || options.detached;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.redirectStdio) {
    posix_spawn_file_actions_adddup2(&actions, inRead, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
  } else if (ownSession) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Nothing but the standard handles crosses over, whatever the rest of the program left
  // without close-on-exec (an inherited lock file would keep a volume locked).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, checked.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  CloseFd(&inRead);
  CloseFd(&outWrite);
  CloseFd(&errWrite);
  if (rc != 0) {
    closeAll();
    return ErrorOfErrno(rc);
  }
  *out = std::make_unique<MachineProcess>(pid, ownSession, inWrite, outRead, errRead);
  return Error::kSuccess;
}

std::unique_ptr<platform::IProcesses> MakeProcesses(const MachinePaths& paths) {
  return std::make_unique<MachineProcesses>(paths);
}

}  // namespace machine
