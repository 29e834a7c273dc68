#pragma once
// Loop devices for tests of drives attached to block devices. Each test binds its own
// (losetup -f, so that tests running at the same time never share one) and detaches it at
// destruction, also when the test fails.
#include <cstdint>
#include <string>

namespace testsupport {

class LoopDevice {
 public:
  // Why loop devices cannot be used here (not root, no /dev/loop-control, no losetup); empty when they can.
  static std::string Unavailable();

  // Binds file with the given logical sector size; partitionScan lets the kernel read its tables.
  LoopDevice(const std::string& file, uint32_t sectorSize, bool partitionScan = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Empty when binding failed; error() says why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The kernel's name (loop3), for /sys/block.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

 private:
  std::string path_;
  std::string error_;
};

}  // namespace testsupport

#define REQUIRE_LOOP_DEVICES()                                                      \
  if (std::string why = testsupport::LoopDevice::Unavailable(); !why.empty()) \
  GTEST_SKIP() << why
