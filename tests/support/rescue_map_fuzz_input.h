#pragma once
// The backup map's parser on one fuzz input: byte 0 chooses the sector size the map must
// fit when it does not say its own (0, 512 or 2048; value % 3), the rest is the text. What
// the parser accepts covers the medium from 0 in blocks on sector boundaries, and written
// and read again gives the same blocks.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// What went wrong, empty when the rules held.
std::string RescueMapFuzzDifference(const uint8_t* data, size_t size);

}  // namespace testsupport
