#pragma once
// The DOS device table in memory, with the real table's rules: names without regard to case,
// several targets per name (the newest first), and removal of one exact name-and-target pair.
// The table's contract test holds it to the machine's own table.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_devices.h"

namespace testsupport {

class FakeDosTable : public platform::IDosDevices {
 public:
  platform::Error Query(std::string_view name, std::string* target) override;
  platform::Error QueryAll(std::string_view name, std::vector<std::string>* targets) override;
  platform::Error Define(std::string_view name, std::string_view rawTarget) override;
  platform::Error Remove(std::string_view name, std::string_view exactTarget) override;
  // Drops every target of name, as a test setting up a letter from scratch wants.
  void Forget(std::string_view name);

 private:
  static std::string Key(std::string_view name);
  std::map<std::string, std::vector<std::string>> names_;
};

}  // namespace testsupport
