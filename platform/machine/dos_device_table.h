#pragma once
// The machine's DOS device table, kept in dosdevices.txt: one "NAME<TAB>TARGET" line per
// definition, a name's newest target first. Every call sees the file as it is (parsed once and
// kept while the file is unchanged); every change rewrites it whole (atomically, under
// run/dosdevices.lock), so processes share one table.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/machine/machine_paths.h"
#include "platform/machine/text_file.h"

namespace machine {

struct DosDeviceEntry {
  std::string name;
  std::string target;
};

bool ParseDosDeviceText(std::string_view text, std::vector<DosDeviceEntry>* entries, std::string* error);
std::string SerializeDosDeviceText(const std::vector<DosDeviceEntry>& entries);

class DosDeviceTable : public platform::IDosDevices {
 public:
  explicit DosDeviceTable(const MachinePaths& paths) : paths_(paths) {}
  // A table kept in memory only, for a machine that is never written anywhere.
  DosDeviceTable() : memory_(std::make_shared<std::string>()) {}

  platform::Error Query(std::string_view name, std::string* target) override;
  platform::Error QueryAll(std::string_view name, std::vector<std::string>* targets) override;
  platform::Error QueryEach(const std::vector<std::string>& names, std::vector<std::string>* targets) override;
  platform::Error Define(std::string_view name, std::string_view rawTarget) override;
  platform::Error Remove(std::string_view name, std::string_view exactTarget) override;

  // Every definition, names grouped, each name's newest target first (for listings).
  platform::Error List(std::vector<DosDeviceEntry>* entries);
  // Puts a whole new table in place at once, as a boot does.
  platform::Error Replace(const std::vector<DosDeviceEntry>& entries);

 private:
  platform::Error Load(std::vector<DosDeviceEntry>* entries);
  platform::Error Snapshot(std::shared_ptr<const std::vector<DosDeviceEntry>>* entries);
  // Read-modify-write under the table's lock; change returns false when there is nothing to write.
  platform::Error Modify(const std::function<platform::Error(std::vector<DosDeviceEntry>*)>& change);
  std::string LockPath() const { return paths_.RunDir() + "/dosdevices.lock"; }

  MachinePaths paths_;
  std::shared_ptr<std::string> memory_;
  std::mutex cacheMutex_;
  CachedTextFile file_;
  uint64_t parsedVersion_ = 0;
  std::shared_ptr<const std::vector<DosDeviceEntry>> parsed_;
};

}  // namespace machine
