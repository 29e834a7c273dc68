#pragma once
// The machine's DOS device table, kept in dosdevices.txt: one "NAME<TAB>TARGET" line per
// definition, a name's newest target first. Every call reads the file as it is; every change
// rewrites it whole (atomically, under run/dosdevices.lock), so processes share one table.
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/machine/machine_paths.h"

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

  platform::Error Query(std::string_view name, std::string* target) override;
  platform::Error QueryAll(std::string_view name, std::vector<std::string>* targets) override;
  platform::Error Define(std::string_view name, std::string_view rawTarget) override;
  platform::Error Remove(std::string_view name, std::string_view exactTarget) override;

  // Every definition, names grouped, each name's newest target first (for listings).
  platform::Error List(std::vector<DosDeviceEntry>* entries);
  // Puts a whole new table in place at once, as a boot does.
  platform::Error Replace(const std::vector<DosDeviceEntry>& entries);

 private:
  platform::Error Load(std::vector<DosDeviceEntry>* entries);
  std::string LockPath() const { return paths_.RunDir() + "/dosdevices.lock"; }

  MachinePaths paths_;
};

}  // namespace machine
