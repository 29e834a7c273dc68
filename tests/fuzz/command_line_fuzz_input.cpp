#include "command_line_fuzz_input.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/ui_services.h"
#include "tools/kelvoran-cli/command_line.h"
#include "tools/kelvoran-format/format_arguments.h"
#include "program/options.h"

namespace fuzzcommandline {

namespace {

const std::vector<std::string> kCommands = {"list", "scan", "eject", "assign", "edit", "backup", "restore", "verify"};
const std::vector<std::string> kValued = {"--image", "--sector-size", "--map", "--retries"};

bool Has(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::string CliDifference(const std::vector<std::string>& words) {
  const cli::CommandLine c = cli::ParseCommandLine(words);
  const cli::CommandLine again = cli::ParseCommandLine(words);
  if (again.exit != c.exit || again.err != c.err || again.command != c.command || again.args != c.args)
    return "the same words read twice give two answers";
  if (c.exit == tooloptions::kExitUsage) {
    if (!c.out.empty()) return "a usage error printed to standard output";
    if (c.err.find("usage: kelvoran-cli") == std::string::npos) return "a usage error without the usage";
    if (c.err.rfind("kelvoran-cli: ", 0) != 0 && c.err.rfind("usage: ", 0) != 0) return "a usage error without a reason";
    return {};
  }
  if (c.exit == 0) {
    if (!c.help && c.out.empty()) return "exit 0 with nothing to say";
    if (!Has(words, "--help") && !Has(words, "-h") && !Has(words, "--version")) return "exit 0 unasked";
    return {};
  }
  if (c.exit != -1) return "exit status " + std::to_string(c.exit);
  if (!Has(kCommands, c.command)) return "accepted the unknown command '" + c.command + "'";
  if (c.machineGiven == c.machineDir.empty()) return "--machine given, yet no folder (or the reverse)";
  // A global option's word counts unless it was the machine's folder ("--machine --json").
  auto given = [&](const char* w) { return Has(words, w) && !(c.machineDir == w && Has(words, "--machine")); };
  if (c.json ? !Has(words, "--json") : given("--json")) return "--json taken otherwise than given";
  if (c.json && c.command != "list" && c.command != "scan" && c.command != "edit")
    return "--json accepted by " + c.command + ", which has no JSON form";
  if (c.answer == platform::kIdYes ? !Has(words, "--yes") : c.answer == platform::kIdNo ? !Has(words, "--no") : c.answer != 0)
    return "an answer taken that was not given";
  if (c.answer == 0 && (given("--yes") || given("--no"))) return "--yes or --no given and not taken";
  for (const std::string& a : c.args)
    if (a == "--yes" || a == "--no" || a == "--json") return "a global option left among the command's arguments";
  if (cli::CommandParsesItsOwnOptions(c.command)) return {};
  // Every option the command got is one it takes, its value present, and none twice.
  std::vector<std::string> seen;
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    if (!tooloptions::IsOption(a) || !Has(kValued, a)) continue;
    if (i + 1 >= c.args.size() || c.args[i + 1].empty()) return "accepted " + a + " without its value";
    if (Has(seen, a)) return "accepted " + a + " twice";
    seen.push_back(a);
    ++i;
  }
  if (c.command == "scan" && Has(c.args, "--image") && c.machineGiven) return "scan --image beside --machine";
  return {};
}

std::string FormatDifference(const std::vector<std::string>& words) {
  const formatutility::FormatCommandLine f = formatutility::ParseFormatArguments(words);
  if (f.exit == tooloptions::kExitUsage) {
    if (!f.out.empty()) return "a usage error printed to standard output";
    if (f.err.find("usage: kelvoran-format") == std::string::npos) return "a usage error without the usage";
    if (f.err.rfind("usage: ", 0) == 0) return "a usage error without a reason";
    return {};
  }
  if (f.exit == 0) return f.out.empty() ? "exit 0 with nothing to say" : "";
  if (f.exit != -1) return "exit status " + std::to_string(f.exit);
  const formatutility::Options& o = f.options;
  if (o.letter < 'A' || o.letter > 'Z') return "a drive letter of " + std::to_string(o.letter);
  if (!o.haveFs) return "accepted without a file system";
  if (o.label.size() > (o.ntfs ? 32u : 11u)) return "a label too long accepted";
  // The label becomes one argument of mkfs: nothing in it that a program could take otherwise.
  for (char ch : o.label) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (!std::isalnum(u) && ch != '_') return "a label character " + std::to_string(u) + " accepted";
    if (!o.ntfs && std::islower(u)) return "a FAT label not in capitals";
  }
  return {};
}

}  // namespace

std::string CommandLineFuzzDifference(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::vector<std::string> words;
  if (size > 1) {
    std::string word;
    for (size_t i = 1; i < size; ++i) {
      if (data[i] == 0) {
        words.push_back(word);
        word.clear();
      } else {
        word += static_cast<char>(data[i]);
      }
    }
    words.push_back(word);
  }
  return data[0] % 2 == 0 ? CliDifference(words) : FormatDifference(words);
}

}  // namespace fuzzcommandline
