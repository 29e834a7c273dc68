/*
 * Turns the words of a command line into a CommandLine, without touching a drive or printing.
 * ParseCommandLine makes one pass that picks out the global options, the command and its
 * arguments, and only then checks those arguments against the command's entry in kCommands. A
 * refusal, help or version request returns a fresh result with exit set to 0 or more, while a
 * command to be run leaves exit at -1.
 */
#include "tools/kelvoran-cli/command_line.h"

#include "platform/ui_services.h"
#include "program/options.h"

namespace cli {

// The option names here are written out again in kCommands, which is what the parser goes by, so a
// new option has to be added in both places.
const char kUsage[] =
    "usage: kelvoran-cli [--machine DIR] [--yes|--no] COMMAND [ARGS]\n"
    "       kelvoran-cli --help | --version\n"
    "commands:\n"
    "  list [--json]                      the MO drives as the program scanned them\n"
    "  scan N [--edit] [--json] [--stats] scan drive N again and show its medium; --edit scans\n"
    "                                     for editing and tells whether the volumes could be locked\n"
    "  scan --image FILE [--sector-size B] [--json] [--stats]\n"
    "                                     scan an image file on a temporary machine\n"
    "  eject N                            eject the medium of drive N\n"
    "  assign N LETTERS                   give partitions 1, 2, ... of drive N the letters (e.g. EFG)\n"
    "  edit N STEP [STEP ...]             edit drive N's layout as the main window's commands do;\n"
    "                                     kelvoran-cli edit shows the steps\n"
    "  backup N FILE [--map MAPFILE] [--retries K]\n"
    "                                     copy the whole medium into a sparse image; unreadable\n"
    "                                     sectors go into the map (default FILE.map), which a\n"
    "                                     second run carries on from\n"
    "  restore FILE N [--map MAPFILE] [--sector-size B] [--allow-incomplete]\n"
    "                                     write such an image back onto the medium and verify it\n"
    "  verify N [--map MAPFILE]           check that every sector of the medium reads; unreadable\n"
    "                                     ranges go into the map, which backup --map carries on from\n"
    "questions are answered by --yes or --no, else at a prompt on a terminal, else refused\n";

namespace {

constexpr const char* kProgram = "kelvoran-cli";

// Words in flags stand alone; words in valued take the word after them as their value.
struct CommandOptions {
  const char* name;
  // The options a command takes (--yes, --no and --json go anywhere). ownParser: the
  // command names what it does not know itself (edit, whose options belong to its steps).
  std::vector<std::string> flags, valued;
  bool ownParser = false;
  // The command prints its result as one JSON document with --json; the others refuse it.
  bool json = false;
};

// Entries that stop after the option lists leave ownParser and json false, so eject, for example,
// refuses --json.
const CommandOptions kCommands[] = {
    {"list", {}, {}, false, true},
    {"scan", {"--edit", "--stats"}, {"--image", "--sector-size"}, false, true},
    {"eject", {}, {}},
    {"assign", {}, {}},
    {"edit", {}, {}, true, true},
    {"backup", {}, {"--map", "--retries"}},
    {"restore", {"--allow-incomplete"}, {"--map", "--sector-size"}},
    {"verify", {}, {"--map"}},
};

bool Contains(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& w : words)
    if (w == word) return true;
  return false;
}

// Starts from an empty CommandLine, so nothing parsed before the error reaches the caller.
CommandLine Refused(const std::string& message) {
  CommandLine c;
  c.exit = tooloptions::kExitUsage;
  c.err = std::string(kProgram) + ": " + message + "\n" + kUsage;
  return c;
}

// An option the command does not take, one without its value, or one given twice.
std::string OptionProblem(const CommandOptions& c, const std::vector<std::string>& args) {
  if (c.ownParser) return {};
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    // Plain words such as drive numbers and file names pass unchecked, as do repeated flags; how
    // many there are is not judged here.
    if (!tooloptions::IsOption(args[i]) || Contains(c.flags, args[i])) continue;
    if (!Contains(c.valued, args[i])) return "unknown option '" + args[i] + "'";
    // An empty value counts as missing.
    if (i + 1 >= args.size() || args[i + 1].empty()) return args[i] + " needs a value";
    if (Contains(given, args[i])) return args[i] + " given twice";
    given.push_back(args[i]);
    // Steps over the value, so that it is not itself judged as an option.
    ++i;
  }
  return {};
}

}  // namespace

// An unknown command gives false.
bool CommandParsesItsOwnOptions(const std::string& command) {
  for (const CommandOptions& c : kCommands)
    if (command == c.name) return c.ownParser;
  return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine c;
  bool yes = false, no = false;
  std::vector<char*> argv;
  // Slot 0 holds the program's name as in main's argv, which is why the loop below starts at 1.
  // The pointers refer to the strings in words, which must stay unchanged during the parse.
  argv.push_back(const_cast<char*>(kProgram));
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  const int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --machine is recognised only before the command. After it the word goes into args, where
    // OptionProblem refuses it unless the command has its own parser.
    if (c.command.empty()) {
      std::string why;
      const tooloptions::Take t =
          tooloptions::TakeValue("--machine", argc, argv.data(), &i, &c.machineDir, &c.machineGiven, &why);
      if (t == tooloptions::Take::kBad) return Refused(why);
      if (t == tooloptions::Take::kTaken) continue;
    }
    // These words are taken out wherever they stand, even after an option that wants a value:
    // "backup 0 F --map --json" leaves 0, F and --map in args, and is refused because --map needs
    // a value.
    if (a == "--yes") {
      yes = true;
    } else if (a == "--no") {
      no = true;
    } else if (a == "--json") {
      c.json = true;
    } else if (a == "-h" || a == "--help") {
      // Returns at once, so words after --help are not looked at, but an unknown option before it
      // is refused first. out stays empty; the help flag tells the caller what to print.
      CommandLine h;
      h.exit = 0;
      h.help = true;
      return h;
    } else if (a == "--version") {
      CommandLine v;
      v.exit = 0;
      v.out = std::string(kProgram) + " " + KELVORAN_VERSION + "\n";
      return v;
    } else if (c.command.empty() && tooloptions::IsOption(a)) {
      return Refused("unknown option '" + a + "'");
    } else if (c.command.empty()) {
      c.command = a;
    } else {
      // Options are kept along with plain words, since which ones are valid depends on the
      // command's table entry.
      c.args.push_back(a);
    }
  }
  // Checked after the loop so that the order of the two does not matter; repeating one of them is
  // harmless.
  if (yes && no) return Refused("--yes and --no contradict each other");
  c.answer = yes ? platform::kIdYes : no ? platform::kIdNo : 0;
  if (c.command.empty()) {
    // With no command there is no particular mistake to name, so err holds the usage alone.
    CommandLine u;
    u.exit = tooloptions::kExitUsage;
    u.err = kUsage;
    return u;
  }
  const CommandOptions* entry = nullptr;
  for (const CommandOptions& k : kCommands)
    if (c.command == k.name) entry = &k;
  if (!entry) return Refused("unknown command '" + c.command + "'");
  if (std::string problem = OptionProblem(*entry, c.args); !problem.empty()) return Refused(problem);
  if (c.json && !entry->json) return Refused(c.command + " has no JSON form; leave out --json");
  if (c.command == "scan" && Contains(c.args, "--image") && c.machineGiven)
    return Refused("scan --image makes its own machine; leave out --machine");
  return c;
}

}  // namespace cli
