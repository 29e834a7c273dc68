#pragma once
// What every program of the project does with its command line: --version and --help exit 0;
// an option it does not know is one line naming it, then the usage, exit status 2; an option
// that takes a value refuses a missing or empty one rather than falling back to a default.
#include <cstdio>
#include <string>

#ifndef KELVORAN_VERSION
#error "the build defines KELVORAN_VERSION"
#endif

namespace tooloptions {

constexpr int kExitUsage = 2;

inline int PrintVersion(const char* program) {
  std::printf("%s %s\n", program, KELVORAN_VERSION);
  return 0;
}

// One line on standard error, then the usage; the exit status of a bad command line.
inline int UsageError(const char* program, const std::string& message, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", program, message.c_str(), usage);
  return kExitUsage;
}

inline int UnknownOption(const char* program, const std::string& option, const char* usage) {
  return UsageError(program, "unknown option '" + option + "'", usage);
}

inline bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

enum class Take { kNotThis, kTaken, kBad };

// Takes "NAME VALUE" or "NAME=VALUE" at argv[*i], moving *i past it. kNotThis when the word
// is something else; kBad with the reason when the value is missing or empty or the option
// was given before (*given tells).
inline Take TakeValue(const std::string& name, int argc, char** argv, int* i, std::string* value, bool* given,
                      std::string* why) {
  const std::string word = argv[*i];
  std::string v;
  if (word == name) {
    if (*i + 1 >= argc) {
      *why = name + " needs a value";
      return Take::kBad;
    }
    v = argv[++*i];
  } else if (word.compare(0, name.size() + 1, name + "=") == 0) {
    v = word.substr(name.size() + 1);
  } else {
    return Take::kNotThis;
  }
  if (*given) {
    *why = name + " given twice";
    return Take::kBad;
  }
  if (v.empty()) {
    *why = name + " needs a value, not an empty one";
    return Take::kBad;
  }
  *value = v;
  *given = true;
  return Take::kTaken;
}

}  // namespace tooloptions
