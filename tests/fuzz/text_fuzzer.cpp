// libFuzzer entry: the machine's text parsers and the command-line splitter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "text_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string diff = fuzztext::TextFuzzDifference(data, size);
  if (!diff.empty()) {
    std::fprintf(stderr, "text parser: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
