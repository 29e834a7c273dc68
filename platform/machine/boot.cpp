// What the system and the MO class driver do to the DOS device table when the machine starts.
#include <string>
#include <vector>

#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/registry_store.h"

namespace machine {

using platform::Error;

namespace {

constexpr const char* kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\Pelordrv\\Parameters";
constexpr int kMaxPartitions = 30;

bool Defined(const std::vector<DosDeviceEntry>& table, const std::string& name) {
  for (const DosDeviceEntry& e : table)
    if (RegNamesEqual(e.name, name)) return true;
  return false;
}

// The drive's stored "Drive letter" text; empty when the drive has no settings (the driver
// then gives it no letters). Only a registry that cannot be read is an error.
Error StoredLetters(RegistryStore& registry, int drive, std::string* letters) {
  letters->clear();
  std::unique_ptr<platform::IRegKey> key;
  Error e = registry.OpenMachineKey(std::string(kParametersKey) + "\\Mo" + std::to_string(drive),
                                    platform::kKeyQueryValue, &key);
  if (e == Error::kFileNotFound) return Error::kSuccess;
  if (!platform::Ok(e)) return e;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  e = key->QueryValue("Drive letter", 4096, &type, &data);
  if (e == Error::kFileNotFound || e == Error::kInsufficientBuffer) return Error::kSuccess;
  if (!platform::Ok(e)) return e;
  if (type != platform::kRegSz) return Error::kSuccess;
  for (uint8_t c : data) {
    if (c == 0) break;
    letters->push_back(static_cast<char>(c));
  }
  return Error::kSuccess;
}

}  // namespace

bool Boot(const MachinePaths& paths, int driveCount, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (driveCount < 0) return fail("negative drive count");
  std::vector<DosDeviceEntry> table = {{"C:", "\\Device\\Harddisk0\\Partition1"}, {"D:", "\\Device\\CdRom0"}};
  // The devices exist whether or not the driver's settings do.
  for (int n = 0; n < driveCount; ++n)
    table.push_back({"PhysicalMo" + std::to_string(n), "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0"});

  RegistryStore registry(paths, RegistryRights::kMachineList);
  for (int n = 0; n < driveCount; ++n) {
    std::string letters;
    if (Error e = StoredLetters(registry, n, &letters); !platform::Ok(e))
      return fail("cannot read the driver settings of drive " + std::to_string(n) + ": " + platform::ErrorName(e));
    for (size_t k = 0; k < letters.size() && k < kMaxPartitions; ++k) {
      char c = letters[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') continue;
      std::string name = std::string(1, c) + ":";
      if (Defined(table, name)) continue;  // the system's own letters and earlier drives win
      table.push_back({name, "\\Device\\MoDisk" + std::to_string(n) + "\\Partition" + std::to_string(k + 1)});
    }
  }

  DosDeviceTable dos(paths);
  if (Error e = dos.Replace(table); !platform::Ok(e))
    return fail(std::string("cannot write the DOS device table: ") + platform::ErrorName(e));
  return true;
}

}  // namespace machine
