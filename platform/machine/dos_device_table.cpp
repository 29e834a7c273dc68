#include "platform/machine/dos_device_table.h"

#include <algorithm>
#include <memory>

#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"

namespace machine {

using platform::Error;

namespace {


// Tabs and line ends would break the one-line-per-definition file.
bool Storable(std::string_view s) {
  return !s.empty() &&
         std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool ParseDosDeviceText(std::string_view text, std::vector<DosDeviceEntry>* entries, std::string* error) {
  entries->clear();
  int lineNo = 0;
  for (std::string line : SplitString(text, '\n')) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
      if (error) *error = "line " + std::to_string(lineNo) + ": expected NAME<TAB>TARGET";
      return false;
    }
    // What Define would refuse is damage, not a definition: written back it would change.
    if (!Storable(std::string_view(line).substr(0, tab)) || !Storable(std::string_view(line).substr(tab + 1))) {
      if (error) *error = "line " + std::to_string(lineNo) + ": a control character in a definition";
      return false;
    }
    entries->push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return true;
}

std::string SerializeDosDeviceText(const std::vector<DosDeviceEntry>& entries) {
  std::string out = "# DOS device table: NAME<TAB>TARGET, a name's newest target first\n";
  for (const DosDeviceEntry& e : entries) out += e.name + "\t" + e.target + "\n";
  return out;
}

Error DosDeviceTable::Load(std::vector<DosDeviceEntry>* entries) {
  std::shared_ptr<const std::vector<DosDeviceEntry>> kept;
  if (Error e = Snapshot(&kept); !platform::Ok(e)) return e;
  *entries = *kept;
  return Error::kSuccess;
}

Error DosDeviceTable::Snapshot(std::shared_ptr<const std::vector<DosDeviceEntry>>* out) {
  if (memory_) {
    auto entries = std::make_shared<std::vector<DosDeviceEntry>>();
    if (!ParseDosDeviceText(*memory_, entries.get(), nullptr)) return Error::kGenFailure;
    *out = std::move(entries);
    return Error::kSuccess;
  }
  // Read and parsed once while the file stays unchanged: a start asks for many names.
  std::lock_guard<std::mutex> guard(cacheMutex_);
  if (!file_.Refresh(paths_.DosDevices(), kDosDeviceFileLimit, true)) return Error::kGenFailure;
  if (!file_.present() && !FileExists(paths_.root)) return Error::kPathNotFound;
  if (!parsed_ || parsedVersion_ != file_.version()) {
    auto parsed = std::make_shared<std::vector<DosDeviceEntry>>();
    if (!ParseDosDeviceText(file_.text(), parsed.get(), nullptr)) return Error::kGenFailure;
    parsed_ = std::move(parsed);
    parsedVersion_ = file_.version();
  }
  *out = parsed_;
  return Error::kSuccess;
}

Error DosDeviceTable::Modify(const std::function<Error(std::vector<DosDeviceEntry>*)>& change) {
  std::vector<DosDeviceEntry> entries;
  if (memory_) {
    if (Error e = Load(&entries); !platform::Ok(e)) return e;
    if (Error e = change(&entries); !platform::Ok(e)) return e;
    *memory_ = SerializeDosDeviceText(entries);
    return Error::kSuccess;
  }
  if (!FileExists(paths_.root)) return Error::kPathNotFound;
  if (!MakeDirs(paths_.RunDir())) return Error::kGenFailure;
  FileLock lock(LockPath(), true);
  if (!lock.locked()) return Error::kGenFailure;
  std::string before;
  const bool existed = !NothingAt(paths_.DosDevices());
  if (existed && (!ReadTextFile(paths_.DosDevices(), kDosDeviceFileLimit, &before) ||
                  !ParseDosDeviceText(before, &entries, nullptr)))
    return Error::kGenFailure;
  if (Error e = change(&entries); !platform::Ok(e)) return e;
  const std::string after = SerializeDosDeviceText(entries);
  // The table lives until the next boot; a rewrite that changes nothing is left out.
  if (existed && after == before) return Error::kSuccess;
  if (!WriteTextFileAtomic(paths_.DosDevices(), after)) return Error::kGenFailure;
  std::lock_guard<std::mutex> guard(cacheMutex_);
  file_.Wrote(after);
  return Error::kSuccess;
}

Error DosDeviceTable::List(std::vector<DosDeviceEntry>* entries) { return Load(entries); }

Error DosDeviceTable::QueryAll(std::string_view name, std::vector<std::string>* targets) {
  std::shared_ptr<const std::vector<DosDeviceEntry>> entries;
  if (Error e = Snapshot(&entries); !platform::Ok(e)) return e;
  std::vector<std::string> found;
  for (const DosDeviceEntry& entry : *entries)
    if (EqualsNoCase(entry.name, name)) found.push_back(entry.target);
  if (found.empty()) return Error::kFileNotFound;
  if (targets) *targets = std::move(found);
  return Error::kSuccess;
}

Error DosDeviceTable::Query(std::string_view name, std::string* target) {
  std::vector<std::string> targets;
  if (Error e = QueryAll(name, &targets); !platform::Ok(e)) return e;
  if (target) *target = targets.front();
  return Error::kSuccess;
}

Error DosDeviceTable::QueryEach(const std::vector<std::string>& names, std::vector<std::string>* targets) {
  std::shared_ptr<const std::vector<DosDeviceEntry>> entries;
  if (Error e = Snapshot(&entries); !platform::Ok(e)) return e;
  targets->assign(names.size(), std::string());
  for (size_t i = 0; i < names.size(); ++i) {
    // The newest definition of a name comes first.
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const DosDeviceEntry& e) { return EqualsNoCase(e.name, names[i]); });
    if (it != entries->end()) (*targets)[i] = it->target;
  }
  return Error::kSuccess;
}

Error DosDeviceTable::Define(std::string_view name, std::string_view rawTarget) {
  if (!Storable(name) || !Storable(rawTarget)) return Error::kInvalidParameter;
  return Modify([&](std::vector<DosDeviceEntry>* entries) {
    // The new target goes in front of the name's older ones; a new name goes at the end.
    auto at = std::find_if(entries->begin(), entries->end(),
                           [&](const DosDeviceEntry& e) { return EqualsNoCase(e.name, name); });
    entries->insert(at, DosDeviceEntry{std::string(name), std::string(rawTarget)});
    return Error::kSuccess;
  });
}

Error DosDeviceTable::Remove(std::string_view name, std::string_view exactTarget) {
  return Modify([&](std::vector<DosDeviceEntry>* entries) {
    // The target must match exactly; only its newest definition goes.
    auto it = std::find_if(entries->begin(), entries->end(), [&](const DosDeviceEntry& e) {
      return EqualsNoCase(e.name, name) && e.target == exactTarget;
    });
    if (it == entries->end()) return Error::kFileNotFound;
    entries->erase(it);
    return Error::kSuccess;
  });
}

Error DosDeviceTable::Replace(const std::vector<DosDeviceEntry>& entries) {
  for (const DosDeviceEntry& e : entries)
    if (!Storable(e.name) || !Storable(e.target)) return Error::kInvalidParameter;
  return Modify([&](std::vector<DosDeviceEntry>* table) {
    *table = entries;
    return Error::kSuccess;
  });
}

std::unique_ptr<platform::IDosDevices> MakeDosDevices(const MachinePaths& paths) {
  return std::make_unique<DosDeviceTable>(paths);
}

}  // namespace machine
