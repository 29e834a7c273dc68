#include "support/loop_device.h"

#include <unistd.h>

#include "support/temp_dir.h"

namespace testsupport {

std::string LoopDevice::Unavailable() {
  if (::geteuid() != 0) return "loop devices need root (CI runs this as root)";
  if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control here (CI has it)";
  if (!HaveTool("losetup")) return "losetup is missing";
  return "";
}

LoopDevice::LoopDevice(const std::string& file, uint32_t sectorSize, bool partitionScan) {
  std::string out;
  const std::string command = "losetup -f --show --sector-size " + std::to_string(sectorSize) +
                              (partitionScan ? " -P " : " ") + "'" + file + "' 2>&1";
  if (RunCommand(command, &out) != 0 || out.rfind("/dev/", 0) != 0) {
    error_ = command + ": " + out;
    return;
  }
  path_ = out.substr(0, out.find('\n'));
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) RunCommand("losetup -d " + path_ + " 2>/dev/null");
}

}  // namespace testsupport
