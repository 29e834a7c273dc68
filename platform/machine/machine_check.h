#pragma once
// What is wrong with a machine folder, file by file, so that every tool can refuse a damaged
// machine with the file and the damage named instead of failing later with a misleading
// error (an offline drive, a volume "in use", a user who is "no administrator").
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine_paths.h"

namespace machine {

struct MachineProblem {
  std::string file;    // relative to the machine folder: "drives.conf", "media/disk1.img"
  std::string what;    // how it is damaged
  std::string repair;  // what to do about it
  int drive = -1;      // the drive whose medium or device it concerns, if any
  // Whether the machine is refused until it is mended. An attached device that is gone is
  // not: an unplugged drive is no damage, its drive is just not ready.
  bool refuses = true;
};

// The sector sizes of MO media.
bool IsMoSectorSize(uint32_t bytes);

// Checks the settings, the drives, every medium's description, the images of the inserted
// media (there, a regular file or a device, writable unless inserted read-only), the
// registry and the DOS device table. Reads only; changes nothing.
std::vector<MachineProblem> CheckMachine(const MachinePaths& paths);
// The same without the media and devices of the drives, whose checks grow with their number:
// for a program that uses only some drives and checks each with CheckDrive before it does.
std::vector<MachineProblem> CheckMachineFiles(const MachinePaths& paths);
// The checks of drive n's medium or device alone.
std::vector<MachineProblem> CheckDrive(const MachinePaths& paths, int n);
// Only the problems that refuse the machine.
std::vector<MachineProblem> RefusingProblems(std::vector<MachineProblem> problems);

// "the machine at DIR is damaged:" and one line per problem, for an error message.
std::string DescribeDamage(const MachinePaths& paths, const std::vector<MachineProblem>& problems);

}  // namespace machine
