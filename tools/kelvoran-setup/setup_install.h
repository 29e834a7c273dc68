#pragma once
#include <string>
#include <vector>

#include "platform/registry.h"
#include "setup_script.h"

// Carries out a setup script on the machine: the driver's service key with its values and
// its Parameters key, then the files into the system folder. All or nothing: whatever was
// done before a failure is undone, and files only replace the old ones at the very end.
class CSetupInstall {
 public:
  explicit CSetupInstall(platform::IRegistry& registry) : registry_(registry) {}

  // scriptFolder and systemFolder are Linux folders. On success report holds one line per
  // thing done; on failure error says why, and nothing is left changed.
  bool Install(const CSetupScript& script, const std::string& scriptFolder, const std::string& systemFolder,
               std::vector<std::string>* report, std::string* error);

  static constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

 private:
  struct OldValue {
    std::string name;
    bool existed = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  struct StagedFile {
    std::string target;  // final path
    std::string temp;    // the new content, beside it
    std::string backup;  // the old file while the new one goes in
    bool moved = false;  // the old file is at backup
    bool placed = false; // the new file is at target
  };

  bool InstallDriver(const CSetupScript& script, std::vector<std::string>* report, std::string* error);
  void UndoDriver();
  bool StageFiles(const CSetupScript& script, const std::string& scriptFolder, const std::string& systemFolder,
                  std::string* error);
  bool PlaceFiles(std::string* error);
  void UndoFiles();

  platform::IRegistry& registry_;
  std::vector<std::string> createdKeys_;  // in the order they were made
  std::string serviceKey_;
  std::vector<OldValue> oldValues_;       // values set on the service key, as they were
  std::vector<StagedFile> staged_;
};
