#include "platform/machine/machine_config.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace machine {
namespace {

std::string LookUpUserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

// Looked up once per user and process: a lookup reads the system's user database.
std::string UserNameOf(uid_t uid) {
  static std::mutex mutex;
  static std::map<uid_t, std::string> names;
  std::lock_guard<std::mutex> guard(mutex);
  auto it = names.find(uid);
  if (it == names.end()) it = names.emplace(uid, LookUpUserName(uid)).first;
  return it->second;
}

std::string UserOf(const KeyValues& config) {
  std::string actAs = Trim(config.Get("act_as"));
  return actAs.empty() ? OperatingSystemUser() : actAs;
}

}  // namespace

bool ReadMachineConfig(const MachinePaths& paths, KeyValues* config, std::string* error) {
  // Every service asks for the settings, many times per command: each machine's file is
  // read and parsed once while it stays unchanged.
  struct Kept {
    CachedTextFile file;
    uint64_t parsedVersion = 0;
    KeyValues parsed;
  };
  static std::mutex mutex;
  static std::map<std::string, Kept> kept;
  std::string why;
  *config = KeyValues();
  std::lock_guard<std::mutex> guard(mutex);
  Kept& k = kept[paths.Config()];
  // A missing file is a folder without settings yet.
  if (k.file.Refresh(paths.Config(), kSettingsFileLimit, true, &why)) {
    if (k.parsedVersion == k.file.version()) {
      *config = k.parsed;
      return true;
    }
    if (KeyValues::ParseStrict(k.file.text(), config, &why)) {
      k.parsed = *config;
      k.parsedVersion = k.file.version();
      return true;
    }
  }
  *config = KeyValues();
  if (error) *error = why.rfind(paths.Config(), 0) == 0 ? why : paths.Config() + ": " + why;
  return false;
}

std::string OperatingSystemUser() { return UserNameOf(::geteuid()); }

std::string UserNameOfId(unsigned uid) { return UserNameOf(static_cast<uid_t>(uid)); }

std::string OthersWhoMayWrite(unsigned uid, unsigned gid, unsigned mode) {
  if (uid != 0 && uid != ::geteuid()) return "it belongs to " + UserNameOf(uid);
  if (mode & S_IWOTH) return "everyone may write it";
  if (mode & S_IWGRP) {
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    const std::string name = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name
                                 ? std::string(found->gr_name)
                                 : std::to_string(gid);
    return "its group " + name + " may write it";
  }
  return "";
}

std::string CurrentUserName(const MachinePaths& paths) {
  KeyValues config;
  ReadMachineConfig(paths, &config);
  return UserOf(config);
}

bool IsAdministrator(const MachinePaths& paths) {
  KeyValues config;
  // A garbled file may have lost its list: nobody then.
  if (!ReadMachineConfig(paths, &config)) return false;
  const std::string user = UserOf(config);
  if (config.Has("admins")) {
    for (const std::string& name : SplitString(config.Get("admins"), ','))
      if (Trim(name) == user) return true;
    return false;
  }
  // Without a list the machine's creator, who owns its folder, is its administrator.
  struct stat st;
  return ::stat(paths.root.c_str(), &st) == 0 && UserNameOf(st.st_uid) == user;
}

}  // namespace machine
