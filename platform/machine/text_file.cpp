#include "platform/machine/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

namespace machine {

int OpenMachineFile(const std::string& path, int flags, unsigned mode, bool regularOnly) {
  // Non-blocking, so that a pipe put in the file's place cannot hang the open.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0),
                  static_cast<mode_t>(mode));
  if (fd < 0 || !regularOnly) return fd;
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    const int err = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = err;
    return -1;
  }
  // Only the open was to be non-blocking; reads and writes of a file never block anyway.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string OpenFailure(int err) {
  switch (err) {
    case EACCES: return "permission denied";
    case ENOENT: return "missing";
    case ELOOP: return "not a regular file but a symbolic link (the machine follows none)";
    case EISDIR: return "a folder, not a file";
    case EINVAL:
    case ENXIO: return "not a regular file";
    default: return std::strerror(err);
  }
}

bool ReadTextFile(const std::string& path, size_t limit, std::string* content, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  int fd = OpenMachineFile(path, O_RDONLY);
  if (fd < 0) return fail(OpenFailure(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return fail("larger than " + std::to_string(limit) + " bytes");
  }
  content->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    // The file may grow after the size was looked at.
    if (content->size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      content->clear();
      return fail("larger than " + std::to_string(limit) + " bytes");
    }
    content->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

// File times come from a coarse clock and some file systems keep whole or even seconds:
// a file changed less than this before its stamp was taken may change again unseen.
constexpr int64_t kStampSettleNs = 2'000'000'000;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = Nanoseconds(st.st_mtim);
  s.ctimeNs = Nanoseconds(st.st_ctim);
  s.uid = st.st_uid;
  const int64_t latest = std::max(s.mtimeNs, s.ctimeNs);
  s.settled = Nanoseconds(now) - latest >= kStampSettleNs;
  return s;
}

bool Unchanged(const FileStamp& a, const FileStamp& b) {
  return a.present && b.present && a.settled && b.settled && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs && a.uid == b.uid;
}

bool CachedTextFile::Refresh(const std::string& path, size_t limit, bool missingIsEmpty, std::string* error) {
  // The stamp is taken before the read: a change after it then shows as a new stamp.
  FileStamp now = StampOf(path);
  if (loaded_ && Unchanged(stamp_, now)) return true;
  std::string text;
  if (!now.present && missingIsEmpty && NothingAt(path)) {
    text.clear();
  } else if (!ReadTextFile(path, limit, &text, error)) {
    stamp_ = FileStamp();
    return false;
  }
  stamp_ = now;
  if (!loaded_ || text != text_) {
    text_ = std::move(text);
    ++version_;
  }
  loaded_ = true;
  return true;
}

bool MayWrite(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const int mode = S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK;
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

void CachedTextFile::Wrote(std::string text) {
  stamp_ = FileStamp();
  if (!loaded_ || text != text_) ++version_;
  text_ = std::move(text);
  loaded_ = true;
}

std::vector<std::string> LeftoverTemporaries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const size_t at = name.find(".tmp.");
    if (at == std::string::npos || at == 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + at + 5, &end, 10);
    if (pid <= 0 || *end != '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A writer renames its file within moments; one of another pid namespace looks dead, so
    // only an old file of a process that is gone counts.
    if (now - st.st_mtime < 10 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    out.push_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

bool WriteTextFileAtomic(const std::string& path, std::string_view content, std::string* error) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng() & 0xFFFFFF);
  int fd = OpenMachineFile(tmp, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    if (error) *error = tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    if (error) *error = tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  for (const std::string& name : LeftoverTemporaries(folder))
    if (name.rfind(prefix, 0) == 0) ::unlinkat(AT_FDCWD, (folder + "/" + name).c_str(), 0);
  return true;
}

bool CopyFileBelow(const std::string& folder, const std::string& relative, const std::string& destination,
                   std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<std::string> parts = SplitString(relative, '/');
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(folder + ": " + std::strerror(errno));
  int fd = -1;
  struct stat st;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty() || part == "." || part == "..") {
      ::close(dir);
      return fail(relative + " is not a path below the script's folder");
    }
    if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      ::close(dir);
      return fail(relative + ": " + (err == ENOENT ? std::string("not found beside the script") : std::strerror(err)));
    }
    if (S_ISLNK(st.st_mode)) {
      ::close(dir);
      return fail(relative + ": " + part + " is a link");
    }
    int next = ::openat(dir, part.c_str(),
                        (last ? O_RDONLY | O_NONBLOCK : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dir);
    if (next < 0) return fail(relative + ": " + std::strerror(err));
    if (last) fd = next;
    else dir = next;
  }
  // Looked at again on the open file: what was checked by name may have been swapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(relative + " is not a regular file");
  }
  if (st.st_nlink > 1) {
    ::close(fd);
    return fail(relative + ": " + parts.back() + " has other names (a hard link)");
  }
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(fd);
    return fail(destination + ": " + std::strerror(err));
  }
  ::fchmod(out, st.st_mode & 07777);  // not narrowed by the umask
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      bool ok = n == 0 && ::close(out) == 0;
      if (n != 0) ::close(out);
      ::close(fd);
      if (!ok) {
        ::unlink(destination.c_str());
        return fail(relative + ": " + std::strerror(err));
      }
      return true;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int err = errno;
        ::close(out);
        ::close(fd);
        ::unlink(destination.c_str());
        return fail(destination + ": " + std::strerror(err));
      }
      off += w;
    }
  }
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) cur += path[i];
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool NothingAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
  return std::string(text.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

KeyValues KeyValues::Parse(std::string_view text) {
  KeyValues kv;
  for (const std::string& raw : SplitString(text, '\n')) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    kv.values_[Trim(std::string_view(line).substr(0, eq))] = Trim(std::string_view(line).substr(eq + 1));
  }
  return kv;
}

bool KeyValues::ParseStrict(std::string_view text, KeyValues* out, std::string* error, bool oneEach) {
  KeyValues kv;
  std::map<std::string, int> firstLine;
  int lineNo = 0;
  for (const std::string& raw : SplitString(text, '\n')) {
    ++lineNo;
    if (raw.find('\0') != std::string::npos) {
      if (error) *error = "line " + std::to_string(lineNo) + " holds a NUL byte";
      return false;
    }
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? std::string() : Trim(std::string_view(line).substr(0, eq));
    if (key.empty()) {
      // Every writer ends its last line; a file that stops inside one was cut short.
      const bool cut = text.back() != '\n' && lineNo == static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
      if (error)
        *error = "line " + std::to_string(lineNo) + (cut ? " breaks off (the file is cut short)" : " is not \"key = value\"");
      return false;
    }
    if (auto [at, fresh] = firstLine.emplace(key, lineNo); !fresh && oneEach) {
      if (error)
        *error = "line " + std::to_string(lineNo) + " gives " + key + " again (first on line " +
                 std::to_string(at->second) + ")";
      return false;
    }
    kv.values_[key] = Trim(std::string_view(line).substr(eq + 1));
  }
  *out = std::move(kv);
  return true;
}

std::string KeyValues::Serialize() const {
  std::string out;
  for (const auto& [k, v] : values_) out += k + " = " + v + "\n";
  return out;
}

std::string KeyValues::Get(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

long long KeyValues::GetInt(const std::string& key, long long fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(it->second.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return fallback;
  return v;
}

FileLock::FileLock(const std::string& path, bool exclusive) {
  int fd = OpenMachineFile(path, O_RDWR | O_CREAT);
  // A user who may only read the machine still takes shared locks, which need no writing.
  if (fd < 0 && errno == EACCES && !exclusive) fd = OpenMachineFile(path, O_RDONLY);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      error_ = errno;
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace machine
