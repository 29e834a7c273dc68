// libFuzzer entry: editor operations chosen by the input, written and read back.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/round_trip_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("round trip", testsupport::RoundTripFuzzDifference(data, size));
  return 0;
}
