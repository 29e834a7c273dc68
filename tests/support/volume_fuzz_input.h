#pragma once
// The machine's volume readers on a fuzzed volume: the medium a scan fuzz input describes
// (support/scan_fuzz_input.h) is one volume, opened as E: the way the volume services open
// it. Byte 3 of the input chooses a label; bit 0 of byte 4 has it written. A label that was
// written must read back, and the volume must still open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// What went wrong, empty when the rules held.
std::string FatVolumeFuzzDifference(const uint8_t* data, size_t size);
std::string NtfsVolumeFuzzDifference(const uint8_t* data, size_t size);

// A real volume made by mkntfs (2 MiB, the label "TEMPLATE") damaged by the input:
//   byte 0   bit 0: 2048-byte sectors, else 512
//   byte 1   the label chosen, byte 2 bit 0: it is written
//   then     records: 3-byte byte offset (modulo the volume's size), 1-byte length, bytes
// Undamaged, it mounts, so the label code is reached; without mkntfs nothing can be seen,
// which is a difference.
// relabelled: set when a label was written and read back.
std::string NtfsTemplateFuzzDifference(const uint8_t* data, size_t size, bool* relabelled = nullptr);
const std::vector<uint8_t>& NtfsTemplate(uint32_t bytesPerSector);

}  // namespace testsupport
