// libFuzzer entry: the backup map's parser, with a round trip through its writer.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/rescue_map_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("rescue map", testsupport::RescueMapFuzzDifference(data, size));
  return 0;
}
