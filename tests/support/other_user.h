#pragma once
// A real user without privileges, for tests that try what a second user of a machine could
// do. Made with useradd where the suite runs as root; left in place, as other tests share it.
#include <string>

namespace testsupport {

class OtherUser {
 public:
  // The user, made on first use; check usable() and say why() a test skips.
  static const OtherUser& Get();
  bool usable() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  unsigned uid() const { return uid_; }
  unsigned gid() const { return gid_; }
  // Runs a shell command line as this user, with its output (standard output) as RunCommand.
  int Run(const std::string& command, std::string* output = nullptr) const;
  // Gives path (and with recursive, everything below it) to this user.
  bool Own(const std::string& path, bool recursive = false) const;

 private:
  OtherUser();
  std::string name_ = "kelvoran-other";
  unsigned uid_ = 0, gid_ = 0;
  std::string why_;
};

// A shell word that stands for text as it is.
std::string ShellQuote(const std::string& text);

}  // namespace testsupport
