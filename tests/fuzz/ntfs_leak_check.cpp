// Built with the fuzz targets, under LeakSanitizer: mounts an undamaged volume and keeps it, as
// code of ours that forgot to unmount would. Run with tests/lsan.supp, the leak must still be
// reported. (A suppression of any frame of the library's mount would hide it: LeakSanitizer
// takes whatever a suppressed block reaches for alive, and a volume's blocks reach each other.)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/volume_fuzz_input.h"

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/volume.h>
}

int main() {
  const std::vector<uint8_t>& image = testsupport::NtfsTemplate(512);
  if (image.empty()) {
    std::fprintf(stderr, "mkntfs made no template volume\n");
    return 2;
  }
  testsupport::TempDir dir;
  const std::string file = dir / "ntfs.img";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  static ntfs_volume* volume = ntfs_mount(file.c_str(), NTFS_MNT_RDONLY);
  if (!volume) {
    std::fprintf(stderr, "the template volume does not mount\n");
    return 2;
  }
  volume = nullptr;  // forgotten, never unmounted
  std::printf("mounted and forgotten\n");
  return 0;
}
