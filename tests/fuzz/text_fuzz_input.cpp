#include "text_fuzz_input.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "media/media_engine.h"
#include "platform/machine/block_device.h"
#include "platform/machine/command_line.h"
#include "platform/machine/dos_paths.h"
#include "platform/machine/shared_instance.h"
#include "platform/machine/dos_device_table.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/registry_store.h"
#include "tools/kelvoran-machine/machine_tool.h"
#include "tools/kelvoran-setup/setup_script.h"
#include "program/options.h"

namespace fuzztext {

namespace {

// parse(text, &serialised) false when refused. An accepted text's serialised form must be
// accepted again and give itself.
std::string RoundTrip(const std::string& text, const std::function<bool(const std::string&, std::string*)>& parse) {
  std::string once, twice;
  if (!parse(text, &once)) return {};
  if (!parse(once, &twice)) return "its own output is refused: " + once;
  if (once != twice) return "output changes when read again: " + once + " / " + twice;
  return {};
}

bool PlainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// What an accepted script installs stays where the script's rules say: plain file names in
// the system folder, sources below the script's folder, a service key one level below
// Services.
std::string SetupScriptDifference(const std::string& text) {
  CSetupScript script;
  std::string error;
  if (!script.Parse(text, &error)) return {};
  if (script.service.find_first_of(std::string("\\/\0", 3)) != std::string::npos)
    return "service '" + script.service + "' names another key";
  for (const SetupFile& f : script.files) {
    if (!PlainName(f.target)) return "target '" + f.target + "' is no plain file name";
    if (f.source.empty() || f.source[0] == '/' || f.source.find_first_of(std::string("\\:\0", 3)) != std::string::npos)
      return "source '" + f.source + "' is not relative";
    for (size_t start = 0;;) {
      const size_t end = f.source.find('/', start);
      const std::string part = f.source.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (part.empty() || part == "." || part == "..") return "source '" + f.source + "' leaves the script's folder";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return {};
}

// A mapped path lies below its drive's root and never climbs out of it; the program's own
// path maps back to itself.
std::string DosPathDifference(const std::string& text) {
  const machine::MachinePaths paths{"/m"};
  std::string linux;
  const platform::Error e = machine::DosToLinuxPath(paths, text, &linux);
  if (text.find('\0') != std::string::npos)
    return e == platform::Error::kInvalidParameter ? "" : "a path with a NUL byte was mapped";
  if (!platform::Ok(e)) return {};
  if (linux.empty() || linux[0] != '/') return "'" + linux + "' is not absolute";
  const bool systemDrive = text[0] == 'c' || text[0] == 'C';
  if (systemDrive && linux != paths.SystemDrive() && linux.rfind(paths.SystemDrive() + "/", 0) != 0)
    return "'" + linux + "' lies outside drive C:";
  for (size_t start = 1; start < linux.size();) {
    const size_t end = std::min(linux.find('/', start), linux.size());
    const std::string part = linux.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return "'" + linux + "' keeps '" + part + "'";
    start = end + 1;
  }
  if (!systemDrive) {
    std::string dos, back;
    if (machine::LinuxToDosPath(linux, &dos) &&
        (!platform::Ok(machine::DosToLinuxPath(paths, dos, &back)) || back != linux))
      return "'" + linux + "' maps to '" + dos + "' and back to '" + back + "'";
  }
  return {};
}

// The words of a command line, one a line. The option taker every tool shares takes a
// value only from the word it names or the one after it, never an empty one, once; the
// machine tool's words are options with values, flags or plain words, nothing lost.
std::string ToolArgumentsDifference(const std::string& text) {
  std::vector<std::string> words;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& w : words) {
    storage.emplace_back(w.begin(), w.end());
    storage.back().push_back('\0');
  }
  for (auto& st : storage) argv.push_back(st.data());
  const int argc = static_cast<int>(argv.size());
  std::string value, why;
  bool given = false;
  int taken = 0;
  for (int i = 0; i < argc; ++i) {
    const int at = i;
    const std::string word = argv[i];
    const tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv.data(), &i, &value, &given, &why);
    if (t == tooloptions::Take::kNotThis && i != at) return "moved past '" + word + "' without taking it";
    if (t == tooloptions::Take::kBad) {
      if (why.empty()) return "refused '" + word + "' without a reason";
      break;
    }
    if (t != tooloptions::Take::kTaken) continue;
    ++taken;
    if (value.empty() || value.find('\0') != std::string::npos) return "took an empty value";
    const bool inWord = word == "--machine=" + value && i == at;
    const bool next = word == "--machine" && i == at + 1 && std::string(argv[i]) == value;
    if (!inWord && !next) return "took '" + value + "' for '" + word + "'";
  }
  if (taken > 1) return "--machine taken twice";
  try {
    const tool::Args a(words, {"--sectors", "--image", "--new"}, {"--force", "--json", "--read-only"});
    for (const auto& [name, v] : a.options)
      if (v.empty()) return name + " without a value";
    for (const std::string& p : a.positional)
      if (p.size() > 2 && p.compare(0, 2, "--") == 0) return "option '" + p + "' taken as a word";
    if (a.positional.size() + a.flags.size() + 2 * a.options.size() > words.size()) return "more words than given";
  } catch (const tool::Failure& f) {
    if (f.code != 2 || f.message.empty()) return "a bad command line failed with " + std::to_string(f.code);
  }
  return {};
}

}  // namespace

std::string TextFuzzDifference(const uint8_t* data, size_t size) {
  if (size < 1) return {};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  switch (data[0] % kParsers) {
    case 0:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::RegKeyNode root;
        if (!machine::ParseRegistryText(t, &root, &error)) return false;
        *out = machine::SerializeRegistryText(root);
        return true;
      });
    case 1:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::MachineState state;
        if (!machine::ParseDrives(t, &state, &error)) return false;
        *out = machine::SerializeDrives(state);
        return true;
      });
    case 2:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        machine::Medium medium;
        if (!machine::ParseMedium("disk1", t, &medium, &error)) return false;
        *out = machine::SerializeMedium(medium);
        return true;
      });
    case 3:
      return RoundTrip(text, [&](const std::string& t, std::string* out) {
        std::vector<machine::DosDeviceEntry> entries;
        if (!machine::ParseDosDeviceText(t, &entries, &error)) return false;
        *out = machine::SerializeDosDeviceText(entries);
        return true;
      });
    case 4:
      return SetupScriptDifference(text);
    case 5:
      machine::SplitCommandLine(text);
      return {};
    case 6:
      return DosPathDifference(text);
    case 7: {
      const int percent = FormatUtilityPercent(text);
      if (percent < -1 || percent > 100) return "percent " + std::to_string(percent);
      if (percent >= 0 && FormatUtilityPercent(std::to_string(percent) + " percent completed.") != percent)
        return "the utility's own line for " + std::to_string(percent) + " reads otherwise";
      return {};
    }
    case 8: {
      long long anchor = 0;
      uint64_t window = 0;
      if (!machine::ParseWindowRecord(text, &anchor, &window)) return {};
      long long anchor2 = 0;
      uint64_t window2 = 0;
      const std::string again = machine::WindowRecordText(anchor, window);
      if (!machine::ParseWindowRecord(again, &anchor2, &window2) || anchor2 != anchor || window2 != window)
        return "the record written for window " + std::to_string(window) + " reads otherwise";
      return {};
    }
    case 10:
      return ToolArgumentsDifference(text);
    default: {
      const auto mounts = machine::ParseMountInfo(text);
      const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
      if (mounts.size() > lines) return "more mounts than lines";
      for (const auto& [dev, point] : mounts)
        if (dev.empty() || point.empty() || dev.find_first_of(" \t\n") != std::string::npos)
          return "mount of '" + dev + "' at '" + point + "'";
      return {};
    }
  }
}

}  // namespace fuzztext
