#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Splits a Windows command line into arguments the way the C runtime builds argv.
// The first word is the program name: everything up to the next blank or tab, or, when it
// starts with a double quote, everything up to the next double quote (no escapes there).
// The other words follow the runtime's rules: blanks and tabs separate, double quotes group
// and toggle, 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal
// quote, backslashes anywhere else are literal. An empty line gives no words.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace machine
