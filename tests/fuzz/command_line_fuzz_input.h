#pragma once
// The command lines of kelvoran-cli and kelvoran-format on one fuzz input: byte 0 chooses the
// tool (even: kelvoran-cli, odd: kelvoran-format), the rest is its arguments, separated by
// NUL bytes. A line is either refused with a usage error (exit 2, a reason and the usage on
// standard error, nothing run), answered (help or version, exit 0), or accepted; what is
// accepted holds only what the tool can act on, and the same words always give the same answer.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcommandline {

// What went wrong, empty when the rules held.
std::string CommandLineFuzzDifference(const uint8_t* data, size_t size);

}  // namespace fuzzcommandline
