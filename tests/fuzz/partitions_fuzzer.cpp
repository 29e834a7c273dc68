// libFuzzer entry: the driver's partition reader and the program's recogniser on one medium.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/partitions_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("driver and program disagree", testsupport::PartitionsFuzzDifference(data, size));
  return 0;
}
