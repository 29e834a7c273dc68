// libFuzzer entry: the machine's text parsers and the command-line splitter.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "text_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("text parser", fuzztext::TextFuzzDifference(data, size));
  return 0;
}
