// libFuzzer entry: one scan of a drive whose state, medium and faults the input chooses.
#include <cstddef>
#include <cstdint>

#include "support/host_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::RunHostScanFuzzInput(data, size);
  return 0;
}
