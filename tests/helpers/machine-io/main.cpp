// machine-io: opens one device of a machine, as another program would, and runs operations on it.
//   machine-io DIR NAME ACCESS SHARE OP...
//   NAME    "PhysicalMo0" or "E:"        ACCESS  r | w | rw        SHARE  none | r | rw
//   OP      read:OFFSET:BYTES  write:OFFSET:BYTES:BYTE  check  lock  prevent  hold
// Prints "open CODE", then "OP CODE" for each operation (NT error numbers); "hold" prints
// "holding" and waits until killed. Exit status 0 when the device opened, 3 when not.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: machine-io DIR NAME ACCESS SHARE OP...\n");
    return 2;
  }
  machine::MachinePaths paths{argv[1]};
  std::string access = argv[3], share = argv[4];
  uint32_t a = (access.find('r') != std::string::npos ? platform::kGenericRead : 0) |
               (access.find('w') != std::string::npos ? platform::kGenericWrite : 0);
  uint32_t s = share == "rw" ? platform::kShareRead | platform::kShareWrite : share == "r" ? platform::kShareRead : 0;
  auto dos = machine::MakeDosDevices(paths);
  auto files = machine::MakeDeviceFiles(paths, *dos);
  std::unique_ptr<platform::IDeviceHandle> h;
  platform::Error e = files->Open(std::string("\\\\.\\") + argv[2], a, s, &h);
  std::printf("open %u\n", platform::Code(e));
  std::fflush(stdout);
  if (!platform::Ok(e)) return 3;
  for (int i = 5; i < argc; ++i) {
    std::vector<std::string> op = machine::SplitString(argv[i], ':');
    uint32_t returned = 0;
    if (op[0] == "read" && op.size() == 3) {
      std::vector<uint8_t> buf(std::stoul(op[2]));
      uint32_t done = 0;
      e = h->Read(std::stoull(op[1]), buf.data(), static_cast<uint32_t>(buf.size()), &done);
    } else if (op[0] == "write" && op.size() == 4) {
      std::vector<uint8_t> buf(std::stoul(op[2]), static_cast<uint8_t>(std::stoul(op[3])));
      uint32_t done = 0;
      e = h->Write(std::stoull(op[1]), buf.data(), static_cast<uint32_t>(buf.size()), &done);
    } else if (op[0] == "check") {
      e = h->Control(platform::ioctl::kCheckVerify, nullptr, 0, nullptr, 0, &returned);
    } else if (op[0] == "lock") {
      e = h->Control(platform::ioctl::kLockVolume, nullptr, 0, nullptr, 0, &returned);
    } else if (op[0] == "prevent") {
      uint8_t on = 1;
      e = h->Control(platform::ioctl::kMediaRemoval, &on, 1, nullptr, 0, &returned);
    } else if (op[0] == "hold") {
      std::printf("holding\n");
      std::fflush(stdout);
      for (;;) ::pause();
    } else {
      std::fprintf(stderr, "bad operation %s\n", argv[i]);
      return 2;
    }
    std::printf("%s %u\n", op[0].c_str(), platform::Code(e));
    std::fflush(stdout);
  }
  return 0;
}
