#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/command_line.h"

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

// Raw strings: what is written here is exactly what the program puts on the command line.
const SplitCase kCases[] = {
    // blanks and tabs separate; runs of them count once; trailing blanks make no word
    {R"(prog a b)", {"prog", "a", "b"}},
    {"prog \t a\tb  ", {"prog", "a", "b"}},
    // the format utility's own command lines, ending in a blank
    {R"(C:\WINNT\system32\format.com E: /fs:FAT /v:DATA /q )",
     {R"(C:\WINNT\system32\format.com)", "E:", "/fs:FAT", "/v:DATA", "/q"}},
    {R"(C:\WINNT\system32\format.com E: /fs:NTFS /v: )",
     {R"(C:\WINNT\system32\format.com)", "E:", "/fs:NTFS", "/v:"}},
    {R"(setup.exe /i "D:\DISK1\setup.inf")", {"setup.exe", "/i", R"(D:\DISK1\setup.inf)"}},
    {R"(setup.exe /i "A:\setup.inf")", {"setup.exe", "/i", R"(A:\setup.inf)"}},
    // quotes group and toggle, also in the middle of a word
    {R"(p "a b" c)", {"p", "a b", "c"}},
    {R"(p a"b c"d e)", {"p", "ab cd", "e"}},
    {R"(p "a"" b")", {"p", "a b"}},
    {R"(p "open to the end)", {"p", "open to the end"}},
    {"p \"tab\tinside\"", {"p", "tab\tinside"}},
    // empty arguments
    {R"(p "" x "")", {"p", "", "x", ""}},
    {R"(p "")", {"p", ""}},
    // backslashes: literal unless they come before a quote
    {R"(p a\b\\c \\server\share)", {"p", R"(a\b\\c)", R"(\\server\share)"}},
    {R"(p a\"b)", {"p", R"(a"b)"}},                // 1 -> a literal quote
    {R"(p a\\"b c")", {"p", R"(a\b c)"}},          // 2 -> one backslash, quote toggles
    {R"(p a\\\"b)", {"p", R"(a\"b)"}},             // 3 -> one backslash and a literal quote
    {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},       // 4 -> two backslashes, quote toggles
    {R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
    {R"(p "end\")", {"p", R"(end")"}},
    // the program name: up to the next blank, or between quotes, with no escapes
    {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
    {R"("C:\dir\" a)", {R"(C:\dir\)", "a"}},
    {R"(C:\a"b c)", {R"(C:\a"b)", "c"}},
    {R"("quoted"next word)", {"quoted", "next", "word"}},
    {R"("unterminated program)", {"unterminated program"}},
    {R"("" a)", {"", "a"}},
    {" a", {"", "a"}},
    {"prog", {"prog"}},
    {"", {}},
};

TEST(CommandLine, SplitsByTheWindowsRules) {
  for (const SplitCase& c : kCases) {
    EXPECT_EQ(machine::SplitCommandLine(c.line), c.words) << "line: [" << c.line << "]";
  }
}

}  // namespace
