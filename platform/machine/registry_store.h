#pragma once
// The machine part of the registry (HKEY_LOCAL_MACHINE), kept in the machine folder's
// registry.txt. Every operation sees the file as it is at the time of the call (parsed once
// and kept while the file is unchanged) and every change rewrites it whole (atomically,
// under run/registry.lock), so several processes share one registry and a reader never
// meets a half-written file. A change that leaves the text as it was writes nothing. A key
// made without values is written with the next change or when the store closes, once the
// system says the file could be written; deleting it before then writes nothing.
//
// registry.txt looks like a .reg listing:
//
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Pelordrv\Parameters\Mo0]
//   "Number of letter"=dword:00000004
//   "Drive letter"="EFGH"
//
// "text" is REG_SZ stored with its terminating NUL (the NUL is not written), expand:"text"
// the same for REG_EXPAND_SZ; dword:HHHHHHHH
// a 4-byte REG_DWORD; hex:00,01 REG_BINARY; hex(N):.. any other type or size. Inside quotes
// \\ \" and \xHH escape. Lines starting with ';' or '#' are comments.
//
// Who may write: the machine's administrators (machine_config.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine_paths.h"
#include "platform/registry.h"

namespace machine {

struct RegValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct RegKeyNode {
  std::string name;
  std::vector<RegValue> values;                      // in the order they were first set
  std::vector<std::unique_ptr<RegKeyNode>> subKeys;  // sorted without regard to case

  RegKeyNode* FindSubKey(std::string_view name) const;
  // Finds or inserts (keeping the order) a sub key.
  RegKeyNode* AddSubKey(std::string_view name);
  RegValue* FindValue(std::string_view name);
  const RegValue* FindValue(std::string_view name) const;
};

// Case-insensitive comparison of key and value names (ASCII, as the names here are).
bool RegNamesEqual(std::string_view a, std::string_view b);

bool ParseRegistryText(std::string_view text, RegKeyNode* root, std::string* error);
std::string SerializeRegistryText(const RegKeyNode& root);

// Who asks: the program's user, checked against the machine's administrators, or the
// machine's owner (the tool that installs the driver), who may always write.
enum class RegistryRights { kMachineList, kOwner };

class RegistryStore : public platform::IRegistry {
 public:
  struct Context;
  RegistryStore(const MachinePaths& paths, RegistryRights rights);
  // An empty registry kept in memory only, for a machine that is never written anywhere.
  RegistryStore();
  ~RegistryStore() override;

  platform::Error OpenMachineKey(std::string_view path, uint32_t access,
                                 std::unique_ptr<platform::IRegKey>* out) override;
  // The whole stored registry, for the machine tool's listing.
  platform::Error Load(RegKeyNode* root);

 private:
  std::shared_ptr<Context> context_;
};

// Creates the MO class driver's service key in store.
bool InstallDriverKey(RegistryStore& store, std::string* error);
// Stores drive's letters as the driver keeps them ("Number of letter", "Drive letter" under
// Parameters\Mo<drive>), which boot reads back; the host writes its own settings rather than
// reaching up into the program's.
bool WriteDriveLetters(platform::IRegistry& registry, int drive, std::string_view letters);

}  // namespace machine
