#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

// Access rights and value types keep their NT values.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

// An open key of the machine part of the registry (HKEY_LOCAL_MACHINE).
// Every operation works on the stored registry at the time of the call, so two
// processes see each other's changes. Rights are checked when a key is opened
// or created: asking for set-value or create-sub-key rights fails with
// kAccessDenied for a user who is not an administrator of the machine.
class IRegKey {
 public:
  virtual ~IRegKey() = default;
  // Sub key paths may hold several components separated by '\'.
  virtual Error OpenSubKey(std::string_view path, uint32_t access, std::unique_ptr<IRegKey>* out) = 0;
  // Opens the key, creating it (and missing parents) when absent.
  virtual Error CreateSubKey(std::string_view path, uint32_t access, std::unique_ptr<IRegKey>* out) = 0;
  // Deletes a key that has no sub keys (as NT does); kAccessDenied when it has some.
  virtual Error DeleteSubKey(std::string_view path) = 0;
  // kFileNotFound when the value does not exist; kInsufficientBuffer (with *type and the
  // needed size in data->size()) when maxBytes is too small.
  virtual Error QueryValue(std::string_view name, uint32_t maxBytes, uint32_t* type,
                           std::vector<uint8_t>* data) = 0;
  virtual Error SetValue(std::string_view name, uint32_t type, const void* data, uint32_t bytes) = 0;
  virtual Error EnumSubKeys(std::vector<std::string>* names) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens a key below HKEY_LOCAL_MACHINE ("" is the root itself).
  virtual Error OpenMachineKey(std::string_view path, uint32_t access, std::unique_ptr<IRegKey>* out) = 0;
};

}  // namespace platform
