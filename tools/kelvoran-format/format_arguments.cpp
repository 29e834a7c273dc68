/*
 * Turns the format utility's argument words into options, or into a finished answer with text to
 * print and an exit status. One pass over the words fills the options, while help, version and a
 * word that does not fit return at once with a fresh result. Checks that need the whole line wait
 * until the pass is over, because the label's length limit and its case depend on the file system,
 * which may be named after the label.
 */
#include "tools/kelvoran-format/format_arguments.h"

#include <cctype>
#include <cstring>

#include "program/options.h"

namespace formatutility {

const char kUsage[] =
    "usage: kelvoran-format DRIVE: /fs:FAT|/fs:NTFS [/v:LABEL] [/q]\n"
    "       kelvoran-format --help | --version\n"
    "the machine's format utility, which the program runs as C:\\WINNT\\system32\\format.com\n";

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

FormatCommandLine Refused(const std::string& reason) {
  FormatCommandLine c;
  c.exit = tooloptions::kExitUsage;
  c.err = reason + "\n" + kUsage;
  return c;
}

}  // namespace

FormatCommandLine ParseFormatArguments(const std::vector<std::string>& words) {
  FormatCommandLine line;
  Options& o = line.options;
  for (const std::string& a : words) {
    if (a == "--help" || a == "/?") {
      FormatCommandLine h;
      h.exit = 0;
      h.out = kUsage;
      return h;
    } else if (a == "--version") {
      FormatCommandLine v;
      v.exit = 0;
      v.out = std::string("kelvoran-format ") + KELVORAN_VERSION + "\n";
      return v;
    } else if (a.size() == 2 && a[1] == ':' && std::isalpha(static_cast<unsigned char>(a[0])) && !o.letter) {
      // Taken once: in "E: F:" the second word fails the test on o.letter and ends below as an
      // invalid parameter.
      o.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
    } else if (StartsWithNoCase(a, "/fs:")) {
      std::string fs = a.substr(4);
      for (char& c : fs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (fs == "FAT") o.ntfs = false;
      else if (fs == "NTFS") o.ntfs = true;
      else return Refused("Unsupported file system: " + a.substr(4));
      o.haveFs = true;
    } else if (StartsWithNoCase(a, "/v:")) {
      o.label = a.substr(3);
    } else if (a == "/q" || a == "/Q") {
      o.quick = true;
    } else {
      return Refused("Invalid parameter - " + a);
    }
  }
  if (!o.letter) return Refused("Required parameter missing - drive letter");
  if (!o.haveFs) return Refused("Required parameter missing - /fs:");
  // The label goes to mkfs as one argument; still only the characters the program allows.
  const size_t limit = o.ntfs ? 32 : 11;
  // An empty label passes both label checks and simply means that none was given.
  if (o.label.size() > limit) return Refused("Volume label too long");
  for (char& c : o.label) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_') return Refused("Invalid characters in volume label");
    // For FAT the label is put in capitals, so "data_1" becomes "DATA_1"; for NTFS it stays as
    // typed.
    if (!o.ntfs) c = static_cast<char>(std::toupper(u));
  }
  return line;
}

}  // namespace formatutility
