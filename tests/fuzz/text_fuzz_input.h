#pragma once
// The machine's text parsers on one fuzz input: byte 0 chooses the parser (registry,
// drives.conf, a medium's .conf, the DOS device table, setup.inf, the command-line
// splitter; value % 6), the rest is the text. What a parser accepts must serialise to a
// text that it accepts again and that serialises the same.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzztext {

// What went wrong, empty when the rules held.
std::string TextFuzzDifference(const uint8_t* data, size_t size);

}  // namespace fuzztext
