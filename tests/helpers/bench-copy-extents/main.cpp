// bench-copy-extents SRC DST OFFSET: the peer's way of putting a file system made in a
// scratch file into a region of an image: the region is cleared (its blocks punched out),
// then only the scratch file's data extents are copied in, never its holes.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-copy-extents SRC DST OFFSET\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || out < 0 || ::fstat(in, &st) != 0) return 1;
  const off_t base = static_cast<off_t>(std::strtoll(argv[3], nullptr, 10));
  if (st.st_size > 0 && ::fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, base, st.st_size) != 0) return 1;
  for (off_t data = ::lseek(in, 0, SEEK_DATA); data >= 0 && data < st.st_size; data = ::lseek(in, data, SEEK_DATA)) {
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return 1;
    while (data < hole) {
      off_t from = data, to = base + data;
      const ssize_t n = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(hole - data), 0);
      if (n <= 0) return 1;
      data += n;
    }
  }
  return 0;
}
