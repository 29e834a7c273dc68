// libFuzzer entry: the NTFS region device on a fuzzed volume.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/volume_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("volume", testsupport::NtfsVolumeFuzzDifference(data, size));
  return 0;
}
