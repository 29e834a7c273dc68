// libFuzzer entry: the FAT label reader and writer on a fuzzed volume.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/volume_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::FatVolumeFuzzDifference(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "volume: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
