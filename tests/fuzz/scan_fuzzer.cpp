// libFuzzer entry: one fuzz input, one scan of the medium it describes.
#include <cstddef>
#include <cstdint>

#include "support/scan_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::RunScanFuzzInput(data, size);
  return 0;
}
