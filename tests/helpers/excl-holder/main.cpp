// Holds a block device with O_EXCL, as a program that claims a device does, until killed.
// Prints "held" once it holds it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: excl-holder DEVICE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "excl-holder: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
