#pragma once
// kelvoran-format's command line ("E: /fs:FAT /v:LABEL /q"), read without doing anything:
// the options, or what to print and with which exit status. Pure, so that a fuzz target can
// take it apart in-process.
#include <string>
#include <vector>

namespace formatutility {

extern const char kUsage[];

struct Options {
  char letter = 0;
  bool ntfs = false;
  bool haveFs = false;
  std::string label;
  bool quick = false;
};

struct FormatCommandLine {
  // >= 0: nothing is formatted; print out (standard output) and err (standard error) and exit so.
  int exit = -1;
  std::string out, err;
  Options options;
};

// words: the arguments after the program's name.
FormatCommandLine ParseFormatArguments(const std::vector<std::string>& words);

}  // namespace formatutility
