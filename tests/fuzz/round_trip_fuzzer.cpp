// libFuzzer entry: editor operations chosen by the input, written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/round_trip_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = testsupport::RoundTripFuzzDifference(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "round trip: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
