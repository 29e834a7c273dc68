#pragma once
// machine.conf, the machine's settings, and who the user of a program on the machine is.
#include <string>

#include "platform/machine/machine_paths.h"
#include "platform/machine/text_file.h"

namespace machine {

// The settings as "key = value" lines (none when there is no machine.conf); false with
// error set when machine.conf is not a file, too large or garbled.
bool ReadMachineConfig(const MachinePaths& paths, KeyValues* config, std::string* error = nullptr);

// The name of the operating system's effective user (its number when it has no name).
std::string OperatingSystemUser();

// The name of a user by number (the number when the user has no name).
std::string UserNameOfId(unsigned uid);

// Who besides the operating system's user and root may change a file or folder with this
// owner, group and mode: empty when no one, else who ("it belongs to alice", "everyone may
// write it"). The owner counts, who may always change the mode.
std::string OthersWhoMayWrite(unsigned uid, unsigned gid, unsigned mode);

// The user a program on this machine runs as: the operating system's user, unless the
// machine's `act_as` setting names another. Only an administrator may change that setting,
// so it lets a test run as root act as someone else without giving anyone a way in.
std::string CurrentUserName(const MachinePaths& paths);

// Whether the current user is one of the machine's `admins` (comma-separated); without that
// setting, the owner of the machine folder is its administrator.
bool IsAdministrator(const MachinePaths& paths);

}  // namespace machine
