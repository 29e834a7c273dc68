// libFuzzer entry: the NTFS region device on a real mkntfs volume that the input damages.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/volume_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("volume", testsupport::NtfsTemplateFuzzDifference(data, size));
  return 0;
}
