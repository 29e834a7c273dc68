#include "support/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace testsupport {

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

OtherUser::OtherUser() {
  if (::geteuid() != 0) {
    why_ = "a second user can be made and used only as root";
    return;
  }
  if (!HaveTool("useradd") || !HaveTool("setpriv")) {
    why_ = "useradd or setpriv is missing";
    return;
  }
  if (!::getpwnam(name_.c_str())) {
    // Tests of several processes may ask at once; useradd refuses while another holds its lock.
    std::string out;
    RunCommand("flock /tmp/kelvoran-useradd.lock sh -c " +
                   ShellQuote("id -u " + name_ + " >/dev/null 2>&1 || useradd --system --user-group --no-create-home "
                              "--shell /usr/sbin/nologin " + name_) +
                   " 2>&1",
               &out);
    if (!::getpwnam(name_.c_str())) {
      why_ = "useradd could not make " + name_ + ": " + out;
      return;
    }
  }
  const passwd* pw = ::getpwnam(name_.c_str());
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
}

const OtherUser& OtherUser::Get() {
  static const OtherUser user;
  return user;
}

int OtherUser::Run(const std::string& command, std::string* output) const {
  return RunCommand("setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                        " --clear-groups env HOME=/nonexistent USER=" + name_ + " LOGNAME=" + name_ + " sh -c " +
                        ShellQuote(command),
                    output);
}

bool OtherUser::Own(const std::string& path, bool recursive) const {
  return RunCommand(std::string("chown ") + (recursive ? "-R " : "") + std::to_string(uid_) + ":" +
                    std::to_string(gid_) + " " + ShellQuote(path)) == 0;
}

}  // namespace testsupport
