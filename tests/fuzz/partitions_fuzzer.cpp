// libFuzzer entry: the driver's partition reader and the program's recogniser on one medium.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/partitions_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::PartitionsFuzzDifference(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "driver and program disagree: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
