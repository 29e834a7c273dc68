#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Each file the machine keeps is read whole, so each kind has a limit that fits what it
// holds: a file linked to /dev/zero or grown without bound must fail, not fill the memory.
constexpr size_t kSettingsFileLimit = 64 * 1024;        // machine.conf, drives.conf, small state
constexpr size_t kMediumFileLimit = 1024 * 1024;        // a medium's .conf with its fault ranges
constexpr size_t kDosDeviceFileLimit = 256 * 1024;
constexpr size_t kRegistryFileLimit = 4 * 1024 * 1024;
constexpr size_t kScriptFileLimit = 1024 * 1024;        // a setup script

// Opens a file of the machine, never through a final symbolic link: whoever may put a link
// among the machine's files would otherwise choose what root writes or locks. Adds
// close-on-exec, and no controlling terminal; with regularOnly, anything but a regular file
// fails with EISDIR (a folder) or EINVAL. A link fails with ELOOP.
int OpenMachineFile(const std::string& path, int flags, unsigned mode = 0644, bool regularOnly = true);
// Why an OpenMachineFile failed, as the machine's messages say it.
std::string OpenFailure(int err);

// Reads a regular file of at most limit bytes. Anything else (missing, a folder, a device,
// a pipe, too large, unreadable) fails with error set to "PATH: why".
bool ReadTextFile(const std::string& path, size_t limit, std::string* content, std::string* error = nullptr);
// The temporary files a writer of the folder left behind when it was killed: NAME.tmp.PID.N
// of a process that has ended, untouched for a while. Names only, without the folder.
std::vector<std::string> LeftoverTemporaries(const std::string& folder);

// Writes a temporary file beside path, flushes it and renames it over path; then removes what
// a killed writer of the same file left there.
bool WriteTextFileAtomic(const std::string& path, std::string_view content, std::string* error = nullptr);
bool MakeDirs(const std::string& path);

// What a file is at one moment: its identity, size and times. Equal stamps mean the file
// is unchanged only when the stamp is settled: its times lie far enough in the past that a
// later rewrite cannot share them within the file system's timestamp granularity.
struct FileStamp {
  bool present = false;
  bool settled = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  uint32_t uid = 0;
};
FileStamp StampOf(const std::string& path);
// Whether what was read at stamp a still holds at stamp b.
bool Unchanged(const FileStamp& a, const FileStamp& b);

// A text file read once and kept while it is unchanged, so that a process asking for it
// many times reads it once: each Refresh looks at the file's stamp and reads it again only
// when the stamp may have changed. Not thread-safe; the owner guards it.
class CachedTextFile {
 public:
  // A missing file reads as empty text when missingIsEmpty, else fails.
  bool Refresh(const std::string& path, size_t limit, bool missingIsEmpty, std::string* error = nullptr);
  const std::string& text() const { return text_; }
  // Whether the file was there at the last Refresh.
  bool present() const { return stamp_.present; }
  // Grows whenever the text differs from the one before.
  uint64_t version() const { return version_; }
  // This process has just written text: kept, and compared with the file at the next Refresh.
  void Wrote(std::string text);

 private:
  FileStamp stamp_;
  bool loaded_ = false;
  std::string text_;
  uint64_t version_ = 0;
};
// Copies the file at relative, a '/'-separated path below folder, to destination, which must
// not exist yet, with the file's permission bits. The file must be a regular file with no
// other name, reached without any link, so that what is copied is what lies in the folder.
bool CopyFileBelow(const std::string& folder, const std::string& relative, const std::string& destination,
                   std::string* error);
bool FileExists(const std::string& path);
// The system's own check, for this process's effective user, of whether path (a file, or a
// folder to make files in) may be written; nothing is written to find out.
bool MayWrite(const std::string& path);
// Whether nothing at all is at path (not even a dangling link).
bool NothingAt(const std::string& path);

// "key = value" lines; '#' starts a comment line; later keys replace earlier ones.
class KeyValues {
 public:
  static KeyValues Parse(std::string_view text);
  // As Parse, but a line that is neither blank, a comment nor "key = value" with a key is
  // an error ("line N: ..."): a file cut short or garbled must not read as defaults.
  // A NUL byte is an error too (it would end the value as a C string reads it), and with
  // oneEach a key given twice (which of the two was meant cannot be told).
  static bool ParseStrict(std::string_view text, KeyValues* out, std::string* error, bool oneEach = false);
  std::string Serialize() const;

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  long long GetInt(const std::string& key, long long fallback = 0) const;
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  void SetInt(const std::string& key, long long value) { values_[key] = std::to_string(value); }
  void Erase(const std::string& key) { values_.erase(key); }
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// An exclusive or shared lock on a whole lock file, of the open-file-description kind:
// held by this object only, released when it is destroyed or when the process dies.
class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }
  // Why not, as an errno value.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

std::vector<std::string> SplitString(std::string_view text, char separator);
// ASCII letters compare without regard to case, as NT compares device and path names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);

}  // namespace machine
