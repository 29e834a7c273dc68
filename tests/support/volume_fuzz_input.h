#pragma once
// The machine's volume readers on a fuzzed volume: the medium a scan fuzz input describes
// (support/scan_fuzz_input.h) is one volume, opened as E: the way the volume services open
// it. Byte 3 of the input chooses a label; bit 0 of byte 4 has it written. A label that was
// written must read back, and the volume must still open.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// What went wrong, empty when the rules held.
std::string FatVolumeFuzzDifference(const uint8_t* data, size_t size);
std::string NtfsVolumeFuzzDifference(const uint8_t* data, size_t size);

}  // namespace testsupport
