#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/registry.h"

// The MO class driver's drive-letter settings in the machine part of the registry:
// Parameters\Mo<n> under the driver's service key, with "Number of letter" and "Drive letter".
class CDriveLetterSettings {
 public:
  explicit CDriveLetterSettings(platform::IRegistry& registry) : registry_(registry) {}
  ~CDriveLetterSettings() { CloseKey(); }
  CDriveLetterSettings(const CDriveLetterSettings&) = delete;
  CDriveLetterSettings& operator=(const CDriveLetterSettings&) = delete;

  // The Parameters key (created when missing); nullptr when the service key cannot be opened.
  std::unique_ptr<platform::IRegKey> OpenParameters();
  int OpenDriveKey(int drive, int create);
  void CloseKey() { key_.reset(); }
  int DeleteDriveKey(int drive);
  // count = 0 and string = 32 zero bytes first; 1 only when both values were read.
  int ReadLetters(int drive, uint32_t* count, char string[32]);
  int WriteLetters(int drive, uint32_t count, const char* string);
  // ReadLetters of drives 0 to drives - 1 through one open of the Parameters key, for reading
  // only (nothing is created): a check over every drive must not reopen the keys per drive.
  struct Stored {
    int ok = 0;
    uint32_t count = 0;
    char string[32] = {};
  };
  std::vector<Stored> ReadEachLetters(int drives);
  // Creates, closes and deletes Mo99: tells whether this user may change the settings.
  int ProbeWriteAccess();

  static constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Pelordrv";
  static constexpr uint32_t kAccess = platform::kKeyRead | platform::kKeySetValue | platform::kKeyCreateSubKey;

 private:
  platform::IRegistry& registry_;
  std::unique_ptr<platform::IRegKey> key_;
};

// Letters by partition: string[v - 1] = 'A' + i for each map index i (0 to 28) whose value
// v is 1 to 30; count = the number of such letters. string is 32 bytes, zeroed first.
void MapToString(uint32_t* count, char string[32], const uint8_t map[32]);
