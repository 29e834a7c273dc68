// libFuzzer entry: the command lines of kelvoran-cli and kelvoran-format, in-process.
#include <cstddef>
#include <cstdint>

#include "command_line_fuzz_input.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("command line", fuzzcommandline::CommandLineFuzzDifference(data, size));
  return 0;
}
