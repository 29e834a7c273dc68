// libFuzzer entry: the SCSI commands on replies the input makes up.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_check.h"
#include "support/scsi_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::AbortOnDifference("scsi", testsupport::ScsiFuzzDifference(data, size));
  return 0;
}
