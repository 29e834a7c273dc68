#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The installation script that lies beside the installer, a small INI file:
//
//   ; comment
//   [Setup]
//   Product = KELVORAN
//   [Driver]
//   Service = Pelordrv            the service key SYSTEM\CurrentControlSet\Services\<Service>
//   Type = 1                      other entries become values of that key: a number
//   ImagePath = "System32\..."    (decimal or 0x hex) a REG_DWORD, anything else a REG_SZ
//   [Files]
//   kelvoran                      copied from beside the script into C:\WINNT\system32
//   kelvoran-cli = bin\cli        target = source: the source is relative to the script
//
// Section and key names are case-insensitive. Anything else is refused with the line
// that was not understood, so that a damaged script installs nothing.
struct SetupValue {
  std::string name;
  uint32_t type = 0;  // kRegDword or kRegSz
  uint32_t dword = 0;
  std::string text;
};

struct SetupFile {
  std::string target;  // a plain file name in the system folder
  std::string source;  // relative to the script's folder, '/' separated
};

class CSetupScript {
 public:
  bool Parse(std::string_view text, std::string* error);

  std::string product;
  std::string service;  // empty when the script installs no driver
  std::vector<SetupValue> serviceValues;
  std::vector<SetupFile> files;
};
