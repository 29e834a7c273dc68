#include "device/drive_letter_settings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::string DriveKeyName(int drive) { return "Mo" + std::to_string(drive); }
}  // namespace

std::unique_ptr<platform::IRegKey> CDriveLetterSettings::OpenParameters() {
  std::unique_ptr<platform::IRegKey> service;
  if (!platform::Ok(registry_.OpenMachineKey(kServiceKey, kAccess, &service))) return nullptr;
  std::unique_ptr<platform::IRegKey> params;
  if (!platform::Ok(service->OpenSubKey("Parameters", kAccess, &params)) &&
      !platform::Ok(service->CreateSubKey("Parameters", kAccess, &params)))
    return nullptr;
  return params;
}

int CDriveLetterSettings::OpenDriveKey(int drive, int create) {
  CloseKey();
  auto params = OpenParameters();
  if (!params) return 0;
  platform::Error e = create ? params->CreateSubKey(DriveKeyName(drive), kAccess, &key_)
                             : params->OpenSubKey(DriveKeyName(drive), kAccess, &key_);
  if (!platform::Ok(e)) key_.reset();
  return key_ ? 1 : 0;
}

int CDriveLetterSettings::DeleteDriveKey(int drive) {
  auto params = OpenParameters();
  return params && platform::Ok(params->DeleteSubKey(DriveKeyName(drive))) ? 1 : 0;
}

namespace {

int ReadLettersOf(platform::IRegKey& key, uint32_t* count, char string[32]) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool ok = platform::Ok(key.QueryValue("Number of letter", 4, &type, &data)) && data.size() <= 4;
  if (ok) std::memcpy(count, data.data(), data.size());
  if (ok) {
    ok = platform::Ok(key.QueryValue("Drive letter", 31, &type, &data)) && data.size() <= 31;
    if (ok) std::memcpy(string, data.data(), data.size());
  }
  return ok ? 1 : 0;
}

}  // namespace

std::vector<CDriveLetterSettings::Stored> CDriveLetterSettings::ReadEachLetters(int drives) {
  std::vector<Stored> out(static_cast<size_t>(std::max(drives, 0)));
  std::unique_ptr<platform::IRegKey> service, params;
  if (!platform::Ok(registry_.OpenMachineKey(kServiceKey, platform::kKeyRead, &service)) ||
      !platform::Ok(service->OpenSubKey("Parameters", platform::kKeyRead, &params)))
    return out;
  for (int d = 0; d < drives; ++d) {
    std::unique_ptr<platform::IRegKey> key;
    if (!platform::Ok(params->OpenSubKey(DriveKeyName(d), platform::kKeyRead, &key))) continue;
    Stored& s = out[static_cast<size_t>(d)];
    s.ok = ReadLettersOf(*key, &s.count, s.string);
  }
  return out;
}

int CDriveLetterSettings::ReadLetters(int drive, uint32_t* count, char string[32]) {
  *count = 0;
  std::memset(string, 0, 32);
  if (!OpenDriveKey(drive, 0)) return 0;
  const int ok = ReadLettersOf(*key_, count, string);
  CloseKey();
  return ok;
}

int CDriveLetterSettings::WriteLetters(int drive, uint32_t count, const char* string) {
  if (!OpenDriveKey(drive, 1)) return 0;
  bool ok = platform::Ok(key_->SetValue("Number of letter", platform::kRegDword, &count, 4));
  ok = ok && platform::Ok(key_->SetValue("Drive letter", platform::kRegSz, string,
                                         static_cast<uint32_t>(std::strlen(string) + 1)));
  CloseKey();
  return ok ? 1 : 0;
}

int CDriveLetterSettings::ProbeWriteAccess() {
  if (!OpenDriveKey(99, 1)) return 0;
  CloseKey();
  return DeleteDriveKey(99);
}

void MapToString(uint32_t* count, char string[32], const uint8_t map[32]) {
  *count = 0;
  std::memset(string, 0, 32);
  for (int i = 0; i <= 28; ++i) {
    uint8_t v = map[i];
    if (v >= 1 && v <= 30) {
      string[v - 1] = static_cast<char>('A' + i);
      *count += 1;
    }
  }
}
