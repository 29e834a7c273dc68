#pragma once
// A fuzz entry's verdict: a difference is a finding, and the fuzzer must stop on it.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline void AbortOnDifference(const char* what, const std::string& difference) {
  if (difference.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, difference.c_str());
  std::abort();
}

}  // namespace testsupport
