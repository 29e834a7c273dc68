#pragma once
// The machine's text parsers on one fuzz input: byte 0 chooses the parser (value % 11:
// registry, drives.conf, a medium's .conf, the DOS device table, setup.inf, the
// command-line splitter, DOS paths, the format utility's percent lines, the instance window
// record, /proc/self/mountinfo, the tools' command-line words), the rest is the text. What a parser accepts must serialise
// to a text that it accepts again and that serialises the same; setup.inf must name only
// plain targets and sources below its folder; a DOS path must map below its drive's root.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzztext {

constexpr int kParsers = 11;

// What went wrong, empty when the rules held.
std::string TextFuzzDifference(const uint8_t* data, size_t size);

}  // namespace fuzztext
