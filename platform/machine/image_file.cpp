/*
 * Puts the platform's image and map interfaces on top of POSIX files, and compares paths so that
 * two names for one file can be recognised. PosixImage serves both directions: a reader gets it
 * with an open and checked descriptor, while a writer may get it with none, in which case Prepare
 * must open the file before any transfer. Failures are turned into a platform error plus a text
 * that ErrorText returns afterwards. Maps are saved whole through the atomic text writer, whose
 * leftover temporaries are removed when a map file object is made.
 */
#include "platform/machine/image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/machine/text_file.h"

using platform::Error;

namespace machine {

namespace {

// A full disk or an exhausted quota stays distinguishable from other failures; what has no case of
// its own becomes kGenFailure.
Error FromErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return Error::kDiskFull;
    case EACCES:
    case EPERM: return Error::kAccessDenied;
    case ENOENT: return Error::kFileNotFound;
    case EEXIST: return Error::kFileExists;
    default: return Error::kGenFailure;
  }
}

// Owns fd_ and closes it. Transfers carry their own offset, so the descriptor's file position does
// not matter.
class PosixImage final : public platform::IImageFile {
 public:
  PosixImage(std::string path, int fd, bool fresh) : path_(std::move(path)), fd_(fd), fresh_(fresh) {
    if (fd_ >= 0) size_ = Measure();
  }
  ~PosixImage() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Error Prepare(uint64_t bytes) override {
    if (fd_ < 0) {
      // With fresh_, O_EXCL makes the call fail if the file has appeared in the meantime, instead
      // of overwriting it. A second Prepare does not get here, as fd_ is already open.
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh_ ? O_EXCL : 0), 0644);
      if (fd_ < 0) return Fail();
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail();
    if (!S_ISREG(st.st_mode)) {
      // Fail takes the error code from errno, and fstat succeeded, so a value has to be set by
      // hand; EINVAL maps to kGenFailure.
      errno = EINVAL;
      return Fail("not a regular file");
    }
    // Sets the exact length: a longer file is cut, a shorter one grows by zeros, and bytes below
    // the new length stay as they were.
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return Fail();
    size_ = bytes;
    return Error::kSuccess;
  }
  uint64_t Size() override { return size_; }

  // pread may return less than asked, so the loop goes on until the whole range is read. Success
  // always means all bytes; after a failure the buffer may be partly filled.
  Error Read(uint64_t offset, void* buffer, uint32_t bytes) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
      const ssize_t r = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail();
      if (r == 0) {
        errno = EIO;
        return Fail("the image ends early");  // it shrank while being read
      }
      p += r;
      bytes -= static_cast<uint32_t>(r);
      offset += static_cast<uint64_t>(r);
    }
    return Error::kSuccess;
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    const uint64_t start = offset;
    const uint32_t total = bytes;
    while (bytes > 0) {
      const ssize_t w = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write that makes no progress would loop for ever, so it is reported as a full disk.
        if (w == 0) errno = ENOSPC;
        return Fail();
      }
      p += w;
      bytes -= static_cast<uint32_t>(w);
      offset += static_cast<uint64_t>(w);
    }
    // Start the writeback now, while the medium is being read, so that the flush before
    // each map save has little left to wait for.
    ::sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(total), SYNC_FILE_RANGE_WRITE);
    return Error::kSuccess;
  }

  Error Zero(uint64_t offset, uint64_t bytes) override {
    // KEEP_SIZE is required with PUNCH_HOLE and leaves the file's length alone. Whatever the
    // reason for a failure, the loop below takes over; for zero bytes it does nothing and
    // succeeds.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(bytes)) == 0)
      return Error::kSuccess;
    // A file system without holes: the zeros are written.
    static const std::vector<uint8_t> zeros(1 << 20);
    // Goes in pieces of at most 1 MiB: 2.5 MiB takes three writes, the last of 512 KiB.
    while (bytes > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, zeros.size()));
      if (Error e = Write(offset, zeros.data(), n); !platform::Ok(e)) return e;
      offset += n;
      bytes -= n;
    }
    return Error::kSuccess;
  }

  // Lets a caller skip holes: the result is offset itself when data lies there, the start of the
  // next data otherwise, or size_ when none follows.
  uint64_t NextData(uint64_t offset) override {
    const off_t d = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (d >= 0) return static_cast<uint64_t>(d);
    // ENXIO: only a hole is left; anything else (a device): treat it all as data.
    return errno == ENXIO ? size_ : offset;
  }

  Error Flush() override { return ::fdatasync(fd_) == 0 ? Error::kSuccess : Fail(); }
  std::string ErrorText() override { return error_; }

 private:
  uint64_t Measure() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return 0;
    // fstat gives no usable length for a block device, so the kernel is asked for it. A failure
    // counts as size 0.
    if (S_ISBLK(st.st_mode)) {
      uint64_t bytes = 0;
      return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    return static_cast<uint64_t>(st.st_size);
  }
  Error Fail(const char* why = nullptr) {
    // Saved first, because building the text may change errno. For the same reason Fail has to be
    // called straight after the call that failed.
    const int err = errno;
    error_ = path_ + ": " + (why ? why : std::strerror(err));
    return FromErrno(err);
  }

  std::string path_;
  int fd_;
  bool fresh_;
  uint64_t size_ = 0;
  std::string error_;
};

class AtomicMap final : public platform::IMapFile {
 public:
  explicit AtomicMap(std::string path) : path_(std::move(path)) {}
  Error Save(std::string_view text) override {
    // The writer returns only a bool, so errno is read afterwards to tell a full disk apart;
    // clearing it keeps an older ENOSPC from being mistaken for this save's.
    errno = 0;
    if (WriteTextFileAtomic(path_, text, &error_)) return Error::kSuccess;
    return errno == ENOSPC || errno == EDQUOT ? Error::kDiskFull : Error::kGenFailure;
  }
  std::string ErrorText() override { return error_; }

 private:
  std::string path_;
  std::string error_;
};

// The path with links and dots resolved as far as it exists; the rest kept as written.
std::string Resolve(const std::string& path) {
  if (char* r = ::realpath(path.c_str(), nullptr)) {
    std::string out = r;
    std::free(r);
    return out;
  }
  // Drops the last component and resolves the parent instead. If /a/link points to /b and "new"
  // does not exist, /a/link/new/x becomes /b/new/x.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return Resolve(".") + "/" + path;
  if (slash == 0) return path;
  return Resolve(path.substr(0, slash)) + "/" + path.substr(slash + 1);
}

}  // namespace

PathIdentity IdentifyPath(const std::string& path) {
  PathIdentity id;
  id.resolved = Resolve(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.blockDevice = S_ISBLK(st.st_mode);
    // A device node is identified by the device it stands for, with the inode set to 0, so two
    // nodes for the same device compare equal.
    id.dev = id.blockDevice ? st.st_rdev : st.st_dev;
    id.ino = id.blockDevice ? 0 : st.st_ino;
  }
  return id;
}

bool SamePath(const PathIdentity& a, const PathIdentity& b) {
  // blockDevice is compared too, since dev means different things for a file and for a device
  // node.
  if (a.exists && b.exists) return a.blockDevice == b.blockDevice && a.dev == b.dev && a.ino == b.ino;
  return a.resolved == b.resolved;
}

std::unique_ptr<platform::IImageFile> OpenImageForReading(const std::string& path, std::string* why) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    *why = path + " is not a regular file or a block device";
    return nullptr;
  }
  // O_NONBLOCK was only needed to get past the open; later reads should block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixImage>(path, fd, false);
}

std::unique_ptr<platform::IImageFile> ImageForWriting(const std::string& path, bool fresh) {
  int fd = -1;
  // A failure is not reported here: fd stays -1 and Prepare tries again, creating the file if
  // needed and returning the error. A fresh image is not opened at all until then.
  if (!fresh) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return std::make_unique<PosixImage>(path, fd, fresh);
}

std::unique_ptr<platform::IMapFile> MapFileAt(const std::string& path) {
  RemoveStaleTemporaries(path);
  return std::make_unique<AtomicMap>(path);
}

void RemoveStaleTemporaries(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // For /b/map.txt the directory is /b and the prefix "map.txt.tmp.", so map.txt.tmp.123.4 leaves
  // "123.4" and process 123.
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // PATH.tmp.PID.N, as the atomic writer names them; a living writer's file stays.
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789.") != std::string::npos) continue;
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    // Signal 0 only probes. Just ESRCH proves the process gone; EPERM means it lives under another
    // user. Numbers that cannot be a process ID are sorted out first, because kill gives 0 and
    // negative values a group meaning.
    if (pid <= 0 || pid > INT_MAX || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

}  // namespace machine
