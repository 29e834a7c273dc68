/*
 * Turns a path given by a user into a held folder descriptor plus a final name, and then opens,
 * creates, reads or replaces the file relative to that descriptor. Locate runs WalkToFolder, which
 * enters one folder at a time and leaves the last one open in a UserPath. Later calls use that
 * descriptor with openat, fstatat or renameat, so renaming a folder on the way does not redirect
 * them. Open checks the file on its own descriptor after opening it. The image and map objects
 * handed out at the end hold clones of the UserPath, so they outlive the one they were made from.
 * FileId values carry the identity of a file from the first look to the later comparison.
 */
#include "platform/machine/user_file.h"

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
#include <deque>
#include <random>
#include <string_view>
#include <vector>

#include "platform/machine/drive_store.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/text_file.h"

using platform::Error;

namespace machine {

namespace {

// Links followed on the way to one file, as the kernel allows.
constexpr int kMaxLinks = 40;

// Called with the result of a successful stat, so exists is set without a test; a failed stat is
// represented by a default FileId instead.
FileId IdOf(const struct stat& st) {
  FileId id;
  id.exists = true;
  id.mode = st.st_mode;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.rdev = st.st_rdev;
  id.nlink = st.st_nlink;
  id.size = st.st_size;
  id.uid = st.st_uid;
  return id;
}

std::string KindOf(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device node";
  if (S_ISBLK(mode)) return "a block device node";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Who besides the caller and root may change what a folder holds ("" when no one). A sticky
// folder lets no one replace another's entry.
std::string FolderOthers(const struct stat& st) {
  // For a sticky folder the group and other write bits are masked out before the question is
  // asked, so mode 1777 is judged as 1755. The owner is still passed on, so a sticky folder can be
  // refused because of who owns it.
  const unsigned mode = (st.st_mode & S_ISVTX) ? st.st_mode & ~(S_IWGRP | S_IWOTH) : st.st_mode;
  return OthersWhoMayWrite(st.st_uid, st.st_gid, mode);
}

// The root is special because it already ends in a slash: "/" and "a" give "/a", not "//a".
std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Works on the text alone: "/a/b" gives "/a", while "/a" and "/" both give "/". This matches the
// real parent because Walk::folder holds the path with its links already resolved.
std::string Parent(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Folds errno into the few errors that callers tell apart. A used-up quota counts as a full disk,
// and whatever is not listed becomes a general failure.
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

// Walks to the folder that holds path; the folder's fd, the final name and what the folder is.
struct Walk {
  // Walk has no destructor, so whoever calls WalkToFolder must close this or take it over, after a
  // failure too.
  int dir = -1;
  std::string folder = "/";
  std::string name;
  // Set for a sticky folder that group or others may write; it makes the owner of links and files
  // in that folder matter.
  bool shared = false;
};

// Keeps the components still to visit in a queue and the folder reached so far in w. Each turn of
// the loop takes one component from the front, and a link puts its own components back there. The
// last component is never looked up here; it ends up in w->name for the caller to open.
bool WalkToFolder(const std::string& path, Walk* w, std::string* why) {
  if (path.empty()) {
    *why = "an empty file name";
    return false;
  }
  std::string full = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      *why = path + ": the current folder: " + std::strerror(errno);
      return false;
    }
    full = std::string(cwd) + "/" + path;
  }
  // Tested before splitting, because the split drops empty parts and the trailing slash would be
  // lost: "/a/b/" would otherwise pass as the file "b" in "/a".
  if (full.back() == '/') {
    *why = path + " names a folder, not a file";
    return false;
  }
  // "." and empty parts go, but ".." must stay: after a link, the parent of the folder reached is
  // not the component written before it, so cancelling the two as text could lead elsewhere.
  std::deque<std::string> parts;
  for (const std::string& p : SplitString(full, '/'))
    if (!p.empty() && p != ".") parts.push_back(p);
  if (parts.empty() || parts.back() == "..") {
    *why = path + " names a folder, not a file";
    return false;
  }
  // Takes ownership of fd. The folder is checked on the open descriptor before it replaces the
  // current one, so w->dir is always a folder that passed. On failure fd is closed and w keeps the
  // previous folder, which Locate then closes.
  auto enter = [&](int fd, const std::string& shownFolder) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      *why = shownFolder + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (std::string who = FolderOthers(st); !who.empty()) {
      *why = path + ": the folder " + shownFolder + " may be changed by another user (" + who +
             "), who could put another file in its place; name a file in a folder of yours";
      ::close(fd);
      return false;
    }
    if (w->dir >= 0) ::close(w->dir);
    w->dir = fd;
    w->folder = shownFolder;
    w->shared = (st.st_mode & S_ISVTX) && (st.st_mode & (S_IWGRP | S_IWOTH));
    return true;
  };
  // The root goes through the same check as the folders below it, and even a relative path starts
  // here, through the current folder's absolute path.
  if (!enter(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/")) return false;
  int links = 0;
  while (parts.size() > 1) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == "..") {
      // The parent is asked of the kernel from the held folder and checked again like a folder
      // entered by name. At the root, ".." is the root itself, which agrees with Parent.
      const int fd = ::openat(w->dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || !enter(fd, Parent(w->folder))) {
        if (fd < 0) *why = w->folder + "/..: " + std::strerror(errno);
        return false;
      }
      continue;
    }
    const std::string shown = Join(w->folder, part);
    struct stat st;
    // The component is looked at without following it, so that a link is resolved by this loop,
    // with its checks, and not by the kernel.
    if (::fstatat(w->dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = shown + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link in a folder only the caller and root may change is theirs; in a shared one it
      // must be the caller's or the folder owner's, as the kernel's protected links have it.
      struct stat folder;
      // With a sticky folder of owner 0 and a caller with effective id 1000, links owned by 0 or
      // 1000 are followed and one owned by 1001 is refused. If the folder cannot be examined, the
      // link is refused as well.
      if (w->shared && (::fstat(w->dir, &folder) != 0 || (st.st_uid != ::geteuid() && st.st_uid != folder.st_uid))) {
        *why = path + ": " + shown + " is a link that " + UserNameOfId(st.st_uid) +
               " put in a folder everyone may write; it is not followed";
        return false;
      }
      // Counts over the whole walk, so links that lead to each other end here: the 40th is
      // followed, the 41st fails.
      if (++links > kMaxLinks) {
        *why = path + ": too many links on the way";
        return false;
      }
      // One byte more than the reported length shows whether the link grew: for a length of 5 the
      // buffer holds 6, and a result of 6 is refused as possibly cut off. Some file systems report
      // length 0 for a link, hence PATH_MAX then.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
      const ssize_t n = ::readlinkat(w->dir, part.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
        *why = shown + ": cannot read the link";
        return false;
      }
      const std::string to(target.data(), static_cast<size_t>(n));
      std::vector<std::string> more;
      for (const std::string& p : SplitString(to, '/'))
        if (!p.empty() && p != ".") more.push_back(p);
      // The target goes in front of what is left. For /a/l/f with l leading to ../b, the queue [f]
      // becomes [.., b, f], and the walk goes on from /a, the folder holding the link.
      parts.insert(parts.begin(), more.begin(), more.end());
      // An absolute target starts again at the root; a relative one goes on from the folder
      // already held.
      if (to[0] == '/' && !enter(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/")) return false;
      if (parts.size() <= 1 && (parts.empty() || parts.back() == "..")) {
        *why = path + " names a folder, not a file";
        return false;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      *why = shown + ": not a folder";
      return false;
    }
    // O_NOFOLLOW makes the open fail if the folder was exchanged for a link after the fstatat
    // above.
    const int fd = ::openat(w->dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *why = shown + ": " + std::strerror(errno);
      return false;
    }
    if (!enter(fd, shown)) return false;
  }
  w->name = parts.front();
  return true;
}

// Reads and writes an image through one descriptor, which it owns and closes. Transfers give their
// own offsets and do not use the file position. A failing call leaves its message in error_ for
// ErrorText.
class PosixImage final : public platform::IImageFile {
 public:
  // fd < 0: made by Prepare, in the folder held since the command began.
  PosixImage(const UserPath& path, int fd) : shown_(path.shown()), path_(path.Clone()), fd_(fd) {
    // An image that is yet to be created has size 0 until Prepare succeeds.
    if (fd_ >= 0) size_ = Measure();
  }
  ~PosixImage() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates the file on first use, then sets its length. With a descriptor already open it keeps
  // that file, so a repeated call only changes the length.
  Error Prepare(uint64_t bytes) override {
    if (fd_ < 0) {
      std::string why;
      fd_ = path_.Create(&why);
      // Create restores errno after building its message, so the code mapped here belongs to the
      // failed open.
      if (fd_ < 0) return Failed(errno, why);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Failed(errno);
    // Setting a length makes sense for a regular file only; a block device is turned away here
    // although it can be read through this class.
    if (!S_ISREG(st.st_mode)) return Failed(EINVAL, shown_ + ": not a regular file");
    // Growing the file adds a range that reads as zeros; shrinking drops what lay beyond. Size
    // reports the new length only after this has succeeded.
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return Failed(errno);
    size_ = bytes;
    return Error::kSuccess;
  }
  uint64_t Size() override { return size_; }

  Error Read(uint64_t offset, void* buffer, uint32_t bytes) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
      // pread may return less than asked, so the loop advances by what arrived; an interrupted
      // call is simply repeated with the same values.
      const ssize_t r = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Failed(errno);
      if (r == 0) return Failed(EIO, shown_ + ": the image ends early");  // it shrank while being read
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
      // A write that moves nothing is reported as a full disk; going round again could loop for
      // ever.
      if (w <= 0) return Failed(w == 0 ? ENOSPC : errno);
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
    // Punching a hole makes the range read as zeros and gives its blocks back. KEEP_SIZE leaves
    // the file length alone. A length of 0 is refused by the kernel, after which the loop below
    // has nothing to do and the call succeeds.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(bytes)) == 0)
      return Error::kSuccess;
    // A file system without holes: the zeros are written.
    static const std::vector<uint8_t> zeros(1 << 20);
    // Goes in pieces of at most 1 MiB, the size of the shared zero buffer: 2.5 MiB become writes
    // of 1, 1 and 0.5 MiB.
    while (bytes > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, zeros.size()));
      if (Error e = Write(offset, zeros.data(), n); !platform::Ok(e)) return e;
      offset += n;
      bytes -= n;
    }
    return Error::kSuccess;
  }

  uint64_t NextData(uint64_t offset) override {
    // This moves the file position, which does no harm because reads and writes here name their
    // offsets.
    const off_t d = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (d >= 0) return static_cast<uint64_t>(d);
    // ENXIO: only a hole is left; anything else (a device): treat it all as data.
    return errno == ENXIO ? size_ : offset;
  }

  // Unlike the writeback started in Write, this waits until the data has reached the device.
  Error Flush() override { return ::fdatasync(fd_) == 0 ? Error::kSuccess : Failed(errno); }
  std::string ErrorText() override { return error_; }

 private:
  // fstat gives no useful length for a block device, so the device is asked. A failure counts as
  // size 0 and sets no error text.
  uint64_t Measure() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
      uint64_t bytes = 0;
      return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    return static_cast<uint64_t>(st.st_size);
  }
  // A given why replaces the text made from err, but err still decides the returned code.
  Error Failed(int err, const std::string& why = "") {
    error_ = why.empty() ? shown_ + ": " + std::strerror(err) : why;
    return FromErrno(err);
  }

  std::string shown_;
  UserPath path_;
  int fd_;
  uint64_t size_ = 0;
  std::string error_;
};

// Saves a map by replacing the whole file. expected_ moves on with each successful Save, so the
// next one accepts the file this object wrote itself and still refuses a stranger's.
class ReplacedMap final : public platform::IMapFile {
 public:
  ReplacedMap(const UserPath& path, const FileId& expected) : path_(path.Clone()), expected_(expected) {}
  Error Save(std::string_view text) override {
    // Cleared so that an old ENOSPC cannot pass for the cause when ReplaceText fails.
    errno = 0;
    if (path_.ReplaceText(text, &expected_, &error_)) return Error::kSuccess;
    return errno == ENOSPC || errno == EDQUOT ? Error::kDiskFull : Error::kGenFailure;
  }
  std::string ErrorText() override { return error_; }

 private:
  UserPath path_;
  FileId expected_;
  std::string error_;
};

}  // namespace

bool FileId::regular() const { return exists && S_ISREG(mode); }
bool FileId::blockDevice() const { return exists && S_ISBLK(mode); }

// Two device nodes are compared by kind and device number, since one device can have several
// nodes. Otherwise the inode decides, together with dev because inode numbers are unique only
// within one file system. A missing file equals nothing, not even another missing one.
bool FileId::Same(const FileId& o) const {
  if (!exists || !o.exists) return false;
  const bool device = S_ISBLK(mode) || S_ISCHR(mode), otherDevice = S_ISBLK(o.mode) || S_ISCHR(o.mode);
  if (device && otherDevice) return (S_ISBLK(mode) == S_ISBLK(o.mode)) && rdev == o.rdev;
  return dev == o.dev && ino == o.ino;
}

// A failed fstat gives a FileId that does not exist, which Same never matches.
FileId IdOfFd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? IdOf(st) : FileId();
}

bool MediaOfMachine(const MachinePaths& paths, std::vector<ForbiddenFile>* out, std::string* error) {
  MachineState state;
  DriveStore store(paths);
  if (!store.Load(&state, error)) return false;
  auto add = [&](const std::string& file, const std::string& what) {
    // stat follows links here, so the identity is that of the file behind the link, which is what
    // an opened user file is compared with. What cannot be examined is left out of the list.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) out->push_back({IdOf(st), what + " (" + file + ")"});
  };
  for (const auto& [name, medium] : state.media) {
    // Stays empty for a medium that is in no drive; such a medium is still forbidden.
    std::string in;
    for (size_t k = 0; k < state.drives.size(); ++k)
      if (state.drives[k].medium == name) in = " in MO " + std::to_string(k);
    add(ImagePathOf(paths, medium), "a medium of the machine: " + name + in);
  }
  for (size_t k = 0; k < state.drives.size(); ++k)
    if (!state.drives[k].device.empty()) add(state.drives[k].device, "a medium of the machine: the device of MO " + std::to_string(k));
  return true;
}

std::string ForbiddenBecause(const FileId& id, const std::string& shown, const std::vector<ForbiddenFile>& forbidden) {
  // The first match gives the message, so the order of the list decides when one file was added
  // twice.
  for (const ForbiddenFile& f : forbidden)
    if (id.Same(f.id)) return shown + " is " + f.what;
  return "";
}

UserPath::~UserPath() {
  if (dir_ >= 0) ::close(dir_);
}

// The member initializers run first, so dir_ is -1 and the assignment closes nothing.
UserPath::UserPath(UserPath&& o) noexcept { *this = std::move(o); }

// The own folder is closed before the other's is taken, and the source is set to -1, so that each
// descriptor has one owner and is closed once.
UserPath& UserPath::operator=(UserPath&& o) noexcept {
  if (this == &o) return *this;
  if (dir_ >= 0) ::close(dir_);
  shown_ = std::move(o.shown_);
  folderPath_ = std::move(o.folderPath_);
  name_ = std::move(o.name_);
  dir_ = o.dir_;
  sharedFolder_ = o.sharedFolder_;
  o.dir_ = -1;
  return *this;
}

bool UserPath::Locate(const std::string& path, UserPath* out, std::string* why) {
  Walk w;
  why->clear();
  if (!WalkToFolder(path, &w, why)) {
    // A walk that failed midway still holds the last folder it entered. out is not touched in this
    // case.
    if (w.dir >= 0) ::close(w.dir);
    return false;
  }
  UserPath p;
  p.shown_ = path;
  p.folderPath_ = w.folder;
  p.name_ = w.name;
  p.dir_ = w.dir;
  p.sharedFolder_ = w.shared;
  *out = std::move(p);
  return true;
}

std::string UserPath::Absolute() const { return Join(folderPath_, name_); }

FileId UserPath::Entry() const {
  struct stat st;
  // Describes a final link itself and not its target, so a dangling link counts as existing.
  if (dir_ < 0 || ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FileId();
  return IdOf(st);
}

bool UserPath::SameAs(const UserPath& o) const {
  // Two existing entries are compared by identity, so hard links to one file are the same. If
  // neither exists, the names must match and the held folders be the same inode: "a/x" and "./a/x"
  // agree before x is made.
  const FileId a = Entry(), b = o.Entry();
  if (a.exists && b.exists) return a.Same(b);
  if (a.exists != b.exists) return false;
  return name_ == o.name_ && IdOfFd(dir_).Same(IdOfFd(o.dir_));
}

// ELOOP is what an open with O_NOFOLLOW gives when the final name is a link, hence the special
// wording.
std::string UserPath::Failed(const std::string& what, int err) const {
  if (err == ELOOP) return shown_ + " is a symbolic link; the program follows none here: name the file itself";
  if (err == ENOENT) return shown_ + ": no such file";
  return shown_ + ": " + what + std::strerror(err);
}

// Looks at the descriptor and not the name, so the answer is about the very file that was opened,
// whatever stands at the name by now. An empty result means it may be used.
std::string UserPath::CheckOpened(int fd, bool devices, bool writing) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return shown_ + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode) && !(devices && S_ISBLK(st.st_mode)))
    return shown_ + " is " + KindOf(st.st_mode) + (devices ? ", not a regular file or a block device" : ", not a regular file");
  // In a folder everyone may make files in, a file not the caller's was put there by another.
  if (sharedFolder_ && st.st_uid != ::geteuid())
    return shown_ + " belongs to " + UserNameOfId(st.st_uid) +
           " and lies in a folder everyone may write; it is not opened";
  // Writing through this name would also change the file under its other names, which may lie in
  // folders that were never checked. Device nodes are exempt.
  if (writing && S_ISREG(st.st_mode) && st.st_nlink > 1)
    return shown_ + " has other names (a hard link); it is not written";
  return "";
}

int UserPath::Open(int flags, bool devices, bool writing, std::string* why) const {
  // Non-blocking: a FIFO would hold the open for ever.
  const int fd = ::openat(dir_, name_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Kept aside because building the message may change errno, which callers read after -1.
    const int err = errno;
    *why = Failed("", err);
    errno = err;
    return -1;
  }
  if (std::string bad = CheckOpened(fd, devices, writing); !bad.empty()) {
    ::close(fd);
    *why = bad;
    // A file that opened but was refused has no errno of its own, so callers see EINVAL.
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK was needed for the open only; it is taken off again unless the caller asked for it.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int UserPath::OpenForReading(bool devices, std::string* why) const { return Open(O_RDONLY, devices, false, why); }

int UserPath::OpenForWriting(std::string* why) const { return Open(O_RDWR, false, true, why); }

UserPath UserPath::Clone() const {
  UserPath p;
  p.shown_ = shown_;
  p.folderPath_ = folderPath_;
  p.name_ = name_;
  // A duplicate descriptor lets the copy and the original each close their own, in either order.
  p.dir_ = dir_ >= 0 ? ::fcntl(dir_, F_DUPFD_CLOEXEC, 0) : -1;
  p.sharedFolder_ = sharedFolder_;
  return p;
}

int UserPath::Create(std::string* why) const {
  // O_EXCL follows no link: whatever stands at the name now, even a dangling link, fails.
  const int fd = ::openat(dir_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    *why = err == EEXIST ? shown_ + " appeared while the command ran; it is not overwritten" : Failed("", err);
    // Prepare maps this value to its error code, so it must survive the making of the message.
    errno = err;
  }
  return fd;
}

bool UserPath::ReadText(size_t limit, std::string* text, std::string* why) const {
  why->clear();
  text->clear();
  // Leaves why empty, which is how callers tell a missing file from one that cannot be read.
  if (!Entry().exists) return false;
  const int fd = OpenForReading(false, why);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = shown_ + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Checked before appending, so text never grows past limit; a file of exactly limit bytes is
    // accepted.
    if (text->size() + static_cast<size_t>(n) > limit) {
      *why = shown_ + ": larger than " + std::to_string(limit) + " bytes";
      ::close(fd);
      text->clear();
      return false;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Writes a complete temporary file in the same folder, flushes it, checks that the name still
// leads to expected, then renames. A failure before the rename leaves the old file as it was.
bool UserPath::ReplaceText(std::string_view text, FileId* expected, std::string* why) const {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The process id lets RemoveStaleTemporaries see whether the writer lives; the random part keeps
  // several writers in one process apart. A collision fails at O_EXCL.
  const std::string tmp = name_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng() & 0xFFFFFF);
  const int fd = ::openat(dir_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = Join(folderPath_, tmp) + ": " + std::strerror(errno);
    return false;
  }
  // Removes the temporary and sets errno last, after the unlink, because ReplacedMap::Save reads
  // it to recognise a full disk.
  auto fail = [&](const std::string& what, int err) {
    ::unlinkat(dir_, tmp.c_str(), 0);
    *why = what;
    errno = err;
    return false;
  };
  for (size_t off = 0; off < text.size();) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? ENOSPC : errno;
      ::close(fd);
      return fail(Join(folderPath_, tmp) + ": " + std::strerror(err), err);
    }
    off += static_cast<size_t>(n);
  }
  // Taken while the file is open; the rename keeps the inode, so this identity also holds under
  // the final name.
  const FileId written = IdOfFd(fd);
  // The data must be on the device before the rename, or a crash could leave the name leading to
  // an incomplete file. An error reported by close counts as a failed write too.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(Join(folderPath_, tmp) + ": " + std::strerror(errno), errno);
  // Only over what the command looked at: anything put at the name since stays.
  const FileId now = Entry();
  // Both must be missing, or both be the same file. A file that vanished since the first look is
  // therefore a failure as well.
  if (now.exists != expected->exists || (now.exists && !now.Same(*expected)))
    return fail(shown_ + " was replaced by something else while the command ran; it is not overwritten", EEXIST);
  // Within one folder the rename is atomic: a reader finds the old text or the new, never a
  // mixture.
  if (::renameat(dir_, tmp.c_str(), dir_, name_.c_str()) != 0)
    return fail(shown_ + ": " + std::strerror(errno), errno);
  *expected = written;
  return true;
}

void UserPath::RemoveStaleTemporaries() const {
  // Opens the folder anew because closedir closes the descriptor it was given, and dir_ must stay
  // open. A duplicate would also share the read position with dir_.
  const int fd = dir_ >= 0 ? ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    // A failed fdopendir does not take the descriptor over, so it is closed here.
    if (fd >= 0) ::close(fd);
    return;
  }
  const std::string prefix = name_ + ".tmp.";
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    // NAME.tmp.PID.N, as ReplaceText names them; a living writer's file stays.
    const std::string rest = n.substr(prefix.size());
    // For NAME.tmp.1234.77 the rest is "1234.77", the dot is at 4 and the pid is 1234. Names with
    // other characters, no second number's dot or an empty pid are not taken for temporaries and
    // stay.
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789.") != std::string::npos) continue;
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    struct stat st;
    if (::fstatat(dir_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM means it
    // lives under another user, so its file stays. Numbers that cannot be a pid are sorted out
    // first, since 0 would address a process group.
    if (pid <= 0 || pid > INT_MAX || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      ::unlinkat(dir_, n.c_str(), 0);
  }
  ::closedir(d);
}

// The descriptor passes to the image object, which closes it.
std::unique_ptr<platform::IImageFile> UserImageFile(const UserPath& path, int fd) {
  return std::make_unique<PosixImage>(path, fd);
}

std::unique_ptr<platform::IImageFile> NewUserImageFile(const UserPath& path) {
  return std::make_unique<PosixImage>(path, -1);
}

std::unique_ptr<platform::IMapFile> UserMapFile(const UserPath& path, const FileId& expected) {
  // Clears leftovers of dead writers beside the map before new saves begin.
  path.RemoveStaleTemporaries();
  return std::make_unique<ReplacedMap>(path, expected);
}

int OpenUserFileAt(const std::string& path, int flags, std::string* why) {
  std::string reason;
  UserPath p;
  int fd = -1;
  // A folder that cannot be reached or is refused gives EACCES whatever the cause; the details are
  // in why. When Open fails instead, its own errno stands. The returned descriptor does not depend
  // on p, whose folder is closed on return.
  if (!UserPath::Locate(path, &p, &reason)) errno = EACCES;
  else fd = p.Open(flags, false, false, &reason);
  if (fd < 0 && why) *why = reason;
  return fd;
}

}  // namespace machine
