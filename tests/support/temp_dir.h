#pragma once
#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "kelvoran");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command line (tests only: every argument is the test's own), returns its exit
// status and, when output is given, what it printed on standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
bool HaveTool(const std::string& name);

}  // namespace testsupport
