#pragma once
#include <string>
#include <string_view>

namespace machine {

// The files of a machine folder. Every file is plain text or a plain image, written
// atomically (temporary file, then rename) so that a crash leaves the machine readable.
//
//   machine.conf     machine settings, "key = value":
//                      windows_nt = 1            0 makes GetVersion report a non-NT system
//                      admins = root,alice       users who may write the machine part of the registry
//                                                and change these settings
//                      act_as = alice            the user programs on this machine run as (for tests)
//                      format_tracks_ms = 0      time a physical format takes
//                      oem_codepage = 437        the OEM code page FAT labels are read in
//                      program.format.com = PATH program run for C:\WINNT\system32\format.com
//                      program.setup.exe = PATH  program run for C:\WINNT\system32\setup.exe
//   drives.conf      drives, their SCSI addresses, states, inserted media
//   media/           medium images (NAME.img) and their descriptions (NAME.conf)
//   registry.txt     the machine part of the registry
//   dosdevices.txt   the DOS device table as the last boot and later changes left it
//   system/          drive C:, holding WINNT\system32
//   run/             lock files and the shared state of running processes
struct MachinePaths {
  std::string root;

  std::string Config() const { return root + "/machine.conf"; }
  std::string Drives() const { return root + "/drives.conf"; }
  std::string MediaDir() const { return root + "/media"; }
  std::string Registry() const { return root + "/registry.txt"; }
  std::string DosDevices() const { return root + "/dosdevices.txt"; }
  std::string SystemDrive() const { return root + "/system"; }
  std::string RunDir() const { return root + "/run"; }
};

// --machine DIR when given, else $KELVORAN_MACHINE, else
// ${XDG_DATA_HOME:-~/.local/share}/kelvoran/machine.
std::string ResolveMachineDir(std::string_view flagValue);

}  // namespace machine
