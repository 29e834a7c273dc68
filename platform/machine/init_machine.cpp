// A new machine folder, with the default contents of a workstation that has the MO driver.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/text_file.h"

namespace machine {
namespace {

struct DefaultDrive {
  ScsiAddressValue scsi;
  uint32_t sectors;          // 0: no medium
  uint32_t bytesPerSector;
  bool formatted;
  const char* letters;
};

// MO 0: 230 MB, physically formatted, blank; MO 1: 640 MB without physical format; MO 2: empty.
constexpr DefaultDrive kDefaultDrives[] = {
    {{1, 0, 2, 0}, 446325, 512, true, "EFGH"},
    {{1, 0, 3, 0}, 310352, 2048, false, "IJK"},
    {{1, 0, 4, 0}, 0, 0, false, "L"},
};

bool Populate(const MachinePaths& paths, const InitOptions& options, std::string* error) {
  if (!MakeDirs(paths.MediaDir()) || !MakeDirs(paths.RunDir()) || !MakeDirs(paths.SystemDrive() + "/WINNT/system32")) {
    *error = "cannot create the folders of " + paths.root;
    return false;
  }
  KeyValues config;
  config.Set("windows_nt", "1");
  config.Set("admins", OperatingSystemUser());
  config.Set("format_tracks_ms", "0");
  if (!WriteTextFileAtomic(paths.Config(), "# KELVORAN machine settings\n" + config.Serialize(), error))
    return false;

  MachineState state;
  if (!options.empty) {
    for (const DefaultDrive& dd : kDefaultDrives) {
      Drive d;
      d.scsi = dd.scsi;
      state.drives.push_back(d);
      if (dd.sectors == 0) continue;
      Medium m;
      m.name = state.NewMediumName();
      m.image = m.name + ".img";
      m.bytesPerSector = dd.bytesPerSector;
      m.sectors = dd.sectors;
      m.formatted = dd.formatted;
      if (!CreateImageFile(paths.MediaDir() + "/" + m.image, m.Bytes(), error)) return false;
      state.media[m.name] = m;
      state.Insert(static_cast<int>(state.drives.size()) - 1, m.name);
    }
  }
  DriveStore store(paths);
  if (!store.WriteInitial(state, error)) return false;

  if (options.withDriver) {
    if (!InstallDriverKey(paths, error)) return false;
    auto registry = MakeRegistry(paths);
    if (!registry) {
      *error = "cannot open the registry of " + paths.root;
      return false;
    }
    for (size_t n = 0; n < state.drives.size(); ++n) {
      if (!WriteDriveLetters(*registry, static_cast<int>(n), kDefaultDrives[n].letters)) {
        *error = "cannot write the drive letters of MO " + std::to_string(n);
        return false;
      }
    }
  }
  return Boot(paths, static_cast<int>(state.drives.size()), error);
}

}  // namespace

bool InitMachine(const MachinePaths& given, const InitOptions& options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  MachinePaths paths = given;
  while (paths.root.size() > 1 && paths.root.back() == '/') paths.root.pop_back();
  namespace fs = std::filesystem;
  std::error_code ec;
  if (FileExists(paths.Drives()) || FileExists(paths.Config())) {
    *error = paths.root + " already holds a machine";
    return false;
  }
  fs::path root(paths.root);
  if (fs::exists(root, ec) && (!fs::is_directory(root, ec) || !fs::is_empty(root, ec))) {
    *error = paths.root + " exists and is not an empty folder";
    return false;
  }
  if (root.has_parent_path() && !MakeDirs(root.parent_path().string())) {
    *error = "cannot create " + root.parent_path().string();
    return false;
  }
  // Built beside its place and renamed into it, so that a failed or interrupted init leaves
  // no half machine behind and two programs creating the default machine cannot mix.
  MachinePaths staging{paths.root + ".init." + std::to_string(::getpid())};
  fs::remove_all(staging.root, ec);
  if (!Populate(staging, options, error)) {
    fs::remove_all(staging.root, ec);
    return false;
  }
  if (::rename(staging.root.c_str(), paths.root.c_str()) != 0) {
    int err = errno;
    fs::remove_all(staging.root, ec);
    *error = FileExists(paths.Drives()) ? paths.root + " already holds a machine"
                                        : paths.root + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace machine
