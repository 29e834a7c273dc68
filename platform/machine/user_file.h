#pragma once
// Files a user names on a command line: the image and map of a backup, the image and map of
// a restore, the map of a verify, an image to insert into a drive. Every command opens them
// here, and nowhere else, because root runs these commands with names that lead through
// other users' folders:
// - the name is followed one folder at a time from a folder held open (openat), through
//   folders no other user may change only (owned by root or the caller and writable by no
//   one else; a sticky folder such as /tmp counts, but a file in it must be the caller's),
//   so nothing swapped in between a check and the open can redirect it;
// - a final symbolic link is never followed;
// - what was opened is looked at on the open file: its kind (no FIFO, folder or socket; a
//   device node only where the command reads devices), and that it is none of the machine's
//   media and not the command's other file;
// - a map is written beside its final name and renamed over it, and only over what stood
//   there when the command looked (the caller checks that that was a map).
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/image_file.h"
#include "platform/machine/machine_paths.h"

namespace machine {

// What a name led to at one moment.
struct FileId {
  bool exists = false;
  unsigned mode = 0;  // st_mode
  unsigned long long dev = 0, ino = 0, rdev = 0, nlink = 0;
  long long size = 0;
  unsigned uid = 0;
  bool regular() const;
  bool blockDevice() const;
  // The same file: the same inode, or a device node of the same device.
  bool Same(const FileId& other) const;
};
FileId IdOfFd(int fd);

// A file that a user-named file must not be, with how to call it.
struct ForbiddenFile {
  FileId id;
  std::string what;  // "medium disk2 of MO 1", "the image mo0.img"
};
// The image of every medium of the machine and every attached device; false with error when
// the machine's drives cannot be read.
bool MediaOfMachine(const MachinePaths& paths, std::vector<ForbiddenFile>* out, std::string* error);
// Why id may not be used ("" when it may), shown as the user named it.
std::string ForbiddenBecause(const FileId& id, const std::string& shown, const std::vector<ForbiddenFile>& forbidden);

// A name the user gave, with the folder that holds it open.
class UserPath {
 public:
  UserPath() = default;
  ~UserPath();
  UserPath(UserPath&& other) noexcept;
  UserPath& operator=(UserPath&& other) noexcept;
  UserPath(const UserPath&) = delete;
  UserPath& operator=(const UserPath&) = delete;

  // Reaches the folder of path; false with why when a folder on the way is missing or may be
  // changed by another user, or path names no file in a folder.
  static bool Locate(const std::string& path, UserPath* out, std::string* why);

  const std::string& shown() const { return shown_; }
  // The file's absolute path as it was reached, links on the way resolved.
  std::string Absolute() const;
  // What stands at the name now, a link not followed.
  FileId Entry() const;
  // Whether two names are one file, or one name in one folder where nothing is yet.
  bool SameAs(const UserPath& other) const;

  // The same name in the same held folder.
  UserPath Clone() const;

  // Opens the file with flags (O_RDONLY or O_RDWR), never through a link: a regular file, or
  // a block device where devices is set; with writing, one with no other name. -1 with why.
  int Open(int flags, bool devices, bool writing, std::string* why) const;
  // Opens the file to read: regular, or a block device where devices is set. -1 with why.
  int OpenForReading(bool devices, std::string* why) const;
  // Opens an existing regular file to read and write, with no other name. -1 with why.
  int OpenForWriting(std::string* why) const;
  // Makes a new file that nothing stood at before (a link counts). -1 with why.
  int Create(std::string* why) const;
  // Reads a regular file of at most limit bytes: false with why, or with why empty when
  // nothing is there.
  bool ReadText(size_t limit, std::string* text, std::string* why) const;
  // Writes text beside the name and renames it over the name, provided the name still
  // leads to what expected says (nothing, or that file). expected becomes what was written.
  bool ReplaceText(std::string_view text, FileId* expected, std::string* why) const;
  // Removes NAME.tmp.PID.N beside the name whose writer is gone.
  void RemoveStaleTemporaries() const;

 private:
  std::string Failed(const std::string& what, int err) const;
  std::string CheckOpened(int fd, bool devices, bool writing) const;

  std::string shown_;       // as the user wrote it
  std::string folderPath_;  // the folder as reached
  std::string name_;
  int dir_ = -1;
  bool sharedFolder_ = false;  // sticky, and others may make files in it
};

// An image the user named: read, or written (created by Prepare when fresh). The path
// names the file in messages.
std::unique_ptr<platform::IImageFile> UserImageFile(const UserPath& path, int fd);
std::unique_ptr<platform::IImageFile> NewUserImageFile(const UserPath& path);
// The map at path, replaced whole each time, over what stood there when expected was taken.
std::unique_ptr<platform::IMapFile> UserMapFile(const UserPath& path, const FileId& expected);

// Opens the file at an absolute path as UserPath does (folders no other user may change,
// no link at the end, a regular file): the image of a medium inserted from a user's folder,
// at every open. -1 with errno set and why.
int OpenUserFileAt(const std::string& path, int flags, std::string* why = nullptr);

}  // namespace machine
