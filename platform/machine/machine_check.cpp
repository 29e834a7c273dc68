#include "platform/machine/machine_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/text_file.h"
#include "platform/label_text.h"

namespace machine {
namespace {

constexpr const char* kRemake = "restore it from a copy, or make a new machine (kelvoran-machine init) in another folder";

// Errors of the readers start with the full path or with the file's name in the folder;
// the problem names the file once.
std::string Reason(const MachinePaths& paths, const std::string& file, std::string error) {
  for (const std::string& prefix : {paths.root + "/" + file + ": ", file + ": "})
    if (error.rfind(prefix, 0) == 0) return error.substr(prefix.size());
  return error;
}

class Checker {
 public:
  explicit Checker(const MachinePaths& paths) : paths_(paths) {}

  static constexpr int kEveryDrive = -1, kNoDrive = -2;

  // drive: kEveryDrive, kNoDrive (drives.conf and the media folder only), or one drive.
  std::vector<MachineProblem> Run(int drive) {
    Folders();
    Leftovers();
    Settings();
    Drives(drive);
    Registry();
    DosDevices();
    return std::move(problems_);
  }

  std::vector<MachineProblem> RunDrive(int drive) {
    Drives(drive);
    return std::move(problems_);
  }

 private:
  void Add(const std::string& file, const std::string& what, const std::string& repair, int drive = -1,
           bool refuses = true) {
    problems_.push_back({file, what, repair, drive, refuses});
  }

  // The folders whose entries decide where root's writes and locks go may be changed by no
  // one but the user and root, as ssh asks of the folders of its keys.
  void Folders() {
    struct stat st;
    if (::stat(paths_.root.c_str(), &st) == 0) {
      if (std::string who = OthersWhoMayWrite(st.st_uid, st.st_gid, st.st_mode); !who.empty())
        Add("the machine folder", "another user may change it: " + who,
            st.st_uid != 0 && st.st_uid != ::geteuid()
                ? "use the machine as " + UserNameOfId(st.st_uid) + ", or give it to yourself (chown -R " +
                      OperatingSystemUser() + " " + paths_.root + ")"
                : "chmod go-w " + paths_.root);
    }
    const std::string run = paths_.RunDir();
    const std::string remake = "remove it (rm -r " + run + ") while no program uses the machine; a new one is made when needed";
    if (::lstat(run.c_str(), &st) != 0) return;  // made when first needed
    if (S_ISLNK(st.st_mode)) Add("run", "a symbolic link, not a folder", "remove the link (rm " + run + "); a new folder is made when needed");
    else if (!S_ISDIR(st.st_mode)) Add("run", "not a folder", remake);
    else if (std::string who = OthersWhoMayWrite(st.st_uid, st.st_gid, st.st_mode); !who.empty())
      Add("run", "another user may change it: " + who, st.st_uid != 0 && st.st_uid != ::geteuid() ? remake : "chmod go-w " + run);
    else
      RunFiles();
  }

  // Lock and state files are opened without following links; a link found here is named, not
  // left to fail as a lock that cannot be taken.
  void RunFiles() {
    DIR* dir = ::opendir(paths_.RunDir().c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      struct stat st;
      if (name == "." || name == ".." || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) continue;  // files, and the windows' sockets
      // A lock or the generation that is no file cannot be taken or counted.
      if (S_ISLNK(st.st_mode))
        Add("run/" + name, "a symbolic link, not a file",
            "remove it (rm " + paths_.RunDir() + "/" + name + "); it is made again when needed");
      else
        Add("run/" + name, S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file",
            "remove it (rm -r " + paths_.RunDir() + "/" + name + ") while no program uses the machine; it is made "
            "again when needed");
    }
    ::closedir(dir);
  }

  // What a killed writer left: harmless, and gone with the next write of the same file.
  void Leftovers() {
    for (const std::string& folder : {std::string(), std::string("media/"), std::string("run/")})
      for (const std::string& name : LeftoverTemporaries(paths_.root + "/" + folder))
        Add(folder + name, "a temporary file left by a writer that was killed",
            "none needed: the next change of " + folder + name.substr(0, name.find(".tmp.")) +
                " removes it (or rm " + paths_.root + "/" + folder + name + ")",
            -1, false);
  }

  void Settings() {
    KeyValues conf;
    std::string error;
    if (!ReadMachineConfig(paths_, &conf, &error)) {
      Add("machine.conf", Reason(paths_, "machine.conf", error), kRemake);
      return;
    }
    if (conf.Has("windows_nt") && conf.Get("windows_nt") != "0" && conf.Get("windows_nt") != "1")
      Add("machine.conf", "windows_nt is \"" + conf.Get("windows_nt") + "\", not 0 or 1",
          "kelvoran-machine config windows_nt 1");
    if (conf.Has("oem_codepage") && !platform::KnownOemCodePage(static_cast<uint32_t>(
                                         std::clamp<long long>(conf.GetInt("oem_codepage", 0), 0, 100000))))
      Add("machine.conf", "oem_codepage is \"" + conf.Get("oem_codepage") + "\", not a code page the program reads",
          "kelvoran-machine config oem_codepage 437");
    if (conf.Has("format_tracks_ms") && conf.GetInt("format_tracks_ms", -1) < 0)
      Add("machine.conf", "format_tracks_ms is \"" + conf.Get("format_tracks_ms") + "\", not a number of milliseconds",
          "kelvoran-machine config format_tracks_ms 0");
  }

  void Drives(int only) {
    std::string text, error;
    MachineState state;
    // One drive's check comes after the open, which named what is wrong with these.
    const bool whole = only < 0;
    if (!ReadTextFile(paths_.Drives(), kSettingsFileLimit, &text, &error) || !ParseDrives(text, &state, &error)) {
      if (whole) Add("drives.conf", Reason(paths_, "drives.conf", error), kRemake);
      return;
    }
    struct stat st;
    if (whole && (::stat(paths_.MediaDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      Add("media", "not a folder", kRemake);
      return;
    }
    // Two drives on one medium, or on one device, would each write the other's, each under
    // its own locks.
    for (size_t n = 0; whole && n < state.drives.size(); ++n) {
      for (size_t k = 0; k < n; ++k) {
        const Drive &a = state.drives[k], &b = state.drives[n];
        const bool medium = !a.medium.empty() && a.medium == b.medium, device = !a.device.empty() && a.device == b.device;
        if (!medium && !device) continue;
        Add("drives.conf",
            "MO " + std::to_string(k) + " and MO " + std::to_string(n) + " both hold " +
                (medium ? "medium " + a.medium : "the device " + a.device),
            medium ? "eject it from one of them (kelvoran-machine eject " + std::to_string(n) + " --force)"
                   : "detach one of them (kelvoran-machine detach " + std::to_string(n) + ")",
            static_cast<int>(n));
      }
    }
    for (size_t n = 0; n < state.drives.size(); ++n) {
      if (only != kEveryDrive && static_cast<int>(n) != only) continue;
      const std::string& name = state.drives[n].medium;
      if (const std::string& device = state.drives[n].device; !device.empty()) {
        struct stat dst;
        if (::stat(device.c_str(), &dst) != 0 && errno == ENOENT)
          Add("drives.conf", "MO " + std::to_string(n) + " is attached to " + device + ", which does not exist (any more)",
              "plug the drive in again, or detach it (kelvoran-machine detach " + std::to_string(n) + ")",
              static_cast<int>(n), false);
        continue;
      }
      if (name.empty()) continue;
      const std::string file = "media/" + name + ".conf";
      const std::string drive = "MO " + std::to_string(n);
      std::string conf;
      Medium m;
      if (!ReadTextFile(paths_.root + "/" + file, kMediumFileLimit, &conf, &error) ||
          !ParseMedium(name, conf, &m, &error)) {
        Add(file, Reason(paths_, file, error) + " (the medium in " + drive + ")",
            "restore it from a copy, or take the medium out of drive." + std::to_string(n) +
                ".medium in drives.conf");
        continue;
      }
      const std::string eject = "eject it (kelvoran-machine eject " + std::to_string(n) + " --force) and insert its image again";
      if (!IsMoSectorSize(m.bytesPerSector)) {
        Add(file, "sector_size is " + std::to_string(m.bytesPerSector) +
                      ", not an MO sector size (512, 1024, 2048 or 4096) (the medium in " + drive + ")",
            eject + " with --sector-size 512, 1024, 2048 or 4096", static_cast<int>(n));
        continue;
      }
      if (m.sectors == 0) {
        Add(file, "sectors = 0: a medium of no sectors (the medium in " + drive + ")",
            eject + ", which counts its sectors", static_cast<int>(n));
        continue;
      }
      // A relative image lies in the media folder, by its name alone.
      if (m.image[0] != '/' && (m.image.find('/') != std::string::npos || m.image == "." || m.image == "..")) {
        Add(file, "image = " + m.image + " lies outside the media folder (the medium in " + drive + ")",
            eject + " by its own path", static_cast<int>(n));
        continue;
      }
      Image(ImagePathOf(paths_, m), m, drive, static_cast<int>(n));
    }
  }

  void Image(const std::string& path, const Medium& m, const std::string& drive, int n) {
    const std::string file = path.rfind(paths_.MediaDir() + "/", 0) == 0 ? path.substr(paths_.root.size() + 1) : path;
    const std::string whose = " (the image of medium " + m.name + " in " + drive + ")";
    const std::string repair = "put the image back, or eject the medium (kelvoran-machine eject " +
                               drive.substr(3) + " --force)";
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
      Add(file,
          "a symbolic link" + (len > 0 ? " to " + std::string(target, static_cast<size_t>(len)) : std::string()) +
              ", where edits would write" + whose,
          "put the image itself in its place, or eject the medium (kelvoran-machine eject " + drive.substr(3) + " --force)", n);
      return;
    }
    // An image inserted by its path was recorded as the file it named then, with no link on the way.
    if (char real[PATH_MAX]; path[0] == '/' && ::realpath(path.c_str(), real) && path != real) {
      Add(file, std::string("reached through a symbolic link, to ") + real + ", where edits would write" + whose,
          "eject the medium (kelvoran-machine eject " + drive.substr(3) + " --force) and insert the image by its own path", n);
      return;
    }
    if (::stat(path.c_str(), &st) != 0) {
      Add(file, (errno == ENOENT ? std::string("missing") : std::strerror(errno)) + whose, repair, n);
      return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
      Add(file, "neither a file nor a block device" + whose, repair, n);
      return;
    }
    // What the drive offers must lie in the image: beyond its end every read is zero and
    // every write grows the file without bound.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(m.sectors) * m.bytesPerSector > static_cast<uint64_t>(st.st_size)) {
      Add("media/" + m.name + ".conf",
          "sectors = " + std::to_string(m.sectors) + " of " + std::to_string(m.bytesPerSector) +
              " bytes is more than the image holds (" + std::to_string(st.st_size) + " bytes)" + whose,
          "eject it (kelvoran-machine eject " + drive.substr(3) + " --force) and insert its image again, which counts "
          "its sectors",
          n);
      return;
    }
    if (m.readOnlyImage) return;
    // Opening for writing changes nothing; it is the one test that also sees an immutable
    // file or a read-only file system, which the permission bits do not show to root.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    int err = errno;
    // The user may not write it: a matter of rights, not damage; reading still works and a
    // write says so when it is tried.
    if (err == EACCES) return;
    Add(file, std::string("cannot be written: ") + std::strerror(err) + whose,
        err == EPERM ? "make it writable again (chattr -i), or insert it read-only" : "make it writable again, or insert it read-only",
        n);
  }

  void Registry() {
    if (NothingAt(paths_.Registry())) return;  // an empty registry
    std::string text, error;
    RegKeyNode root;
    if (!ReadTextFile(paths_.Registry(), kRegistryFileLimit, &text, &error) ||
        !ParseRegistryText(text, &root, &error))
      Add("registry.txt", Reason(paths_, "registry.txt", error),
          "restore it from a copy; or move it away and install the driver again with the setup program, then "
          "give the drives their letters");
  }

  void DosDevices() {
    if (NothingAt(paths_.DosDevices())) return;
    std::string text, error;
    std::vector<DosDeviceEntry> entries;
    if (!ReadTextFile(paths_.DosDevices(), kDosDeviceFileLimit, &text, &error) ||
        !ParseDosDeviceText(text, &entries, &error))
      Add("dosdevices.txt", Reason(paths_, "dosdevices.txt", error), "kelvoran-machine boot rebuilds it");
  }

  const MachinePaths& paths_;
  std::vector<MachineProblem> problems_;
};

}  // namespace

std::vector<MachineProblem> CheckMachine(const MachinePaths& paths) { return Checker(paths).Run(Checker::kEveryDrive); }

std::vector<MachineProblem> CheckMachineFiles(const MachinePaths& paths) { return Checker(paths).Run(Checker::kNoDrive); }

std::vector<MachineProblem> CheckDrive(const MachinePaths& paths, int n) {
  return n < 0 ? std::vector<MachineProblem>{} : Checker(paths).RunDrive(n);
}

std::vector<MachineProblem> RefusingProblems(std::vector<MachineProblem> problems) {
  std::erase_if(problems, [](const MachineProblem& p) { return !p.refuses; });
  return problems;
}

bool IsMoSectorSize(uint32_t bytes) { return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096; }

std::string DescribeDamage(const MachinePaths& paths, const std::vector<MachineProblem>& problems) {
  std::string out = "the machine at " + paths.root + " is damaged:";
  for (const MachineProblem& p : problems) out += "\n  " + p.file + ": " + p.what;
  out += "\n(kelvoran-machine --machine " + paths.root + " check says how to repair it)";
  return out;
}

}  // namespace machine
