#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

bool ReadTextFile(const std::string& path, std::string* content);
// Writes a temporary file beside path, flushes it and renames it over path.
bool WriteTextFileAtomic(const std::string& path, std::string_view content, std::string* error = nullptr);
bool MakeDirs(const std::string& path);
bool FileExists(const std::string& path);

// "key = value" lines; '#' starts a comment line; later keys replace earlier ones.
class KeyValues {
 public:
  static KeyValues Parse(std::string_view text);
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

 private:
  int fd_ = -1;
};

std::vector<std::string> SplitString(std::string_view text, char separator);
// ASCII letters compare without regard to case, as NT compares device and path names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);

}  // namespace machine
