#include "app/kelvoran_app.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/string_table.h"
#include "device/drive_letter_settings.h"
#include "device/mo_device.h"

int CKELVORANApp::CountMoDevices() {
  if (deviceCount_ != 0) return deviceCount_;
  if (!host_.dosDevices) return 0;
  // The devices are numbered without gaps: count names until the first one not defined,
  // looking at the table once for a batch of names rather than once per name.
  constexpr int kBatch = 64;
  int n = 0;
  for (bool more = true; more;) {
    std::vector<std::string> names, targets;
    for (int i = 0; i < kBatch; ++i) names.push_back("PhysicalMo" + std::to_string(n + i));
    if (!platform::Ok(host_.dosDevices->QueryEach(names, &targets)) || targets.size() != names.size()) break;
    more = false;
    for (const std::string& target : targets) {
      if (target.empty()) break;
      ++n;
      more = n % kBatch == 0;
    }
  }
  deviceCount_ = n;
  return n;
}

int CKELVORANApp::ClaimSingleInstance(int release) {
  if (!host_.instance) return 0;
  if (release == 0) {
    claimed_ = 1;
    if (host_.instance->Increment() == 0) {
      host_.instance->SetHolder(holderName_);
      return 1;
    }
    return ClaimSingleInstance(1);
  }
  if (claimed_ == 1) {
    claimed_ = 0;
    host_.instance->Decrement();
  }
  return 0;
}

void CKELVORANApp::SetSharedMainWindow(platform::WindowId window) {
  if (host_.instance) host_.instance->SetMainWindow(window);
}

platform::WindowId CKELVORANApp::GetSharedMainWindow() { return host_.instance ? host_.instance->GetMainWindow() : 0; }

std::string CKELVORANApp::HolderText() {
  std::string what;
  int64_t pid = 0;
  if (!host_.instance || !host_.instance->GetHolder(&what, &pid)) return {};
  std::string text(CStringTable::Load(what == "window" ? IDS_HELD_BY_WINDOW : IDS_HELD_BY_COMMAND));
  const std::string number = std::to_string(pid);
  for (size_t at; (at = text.find("%d")) != std::string::npos;) text.replace(at, 2, number);
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, what);
  return text;
}

void CKELVORANApp::ShowStartupMessage(int32_t number, uint32_t style, const std::string& detail) {
  // The framework's own box: the application name as caption, not the message table's.
  if (!host_.ui) return;
  std::string text(CStringTable::Load(static_cast<uint32_t>(number)));
  if (!detail.empty()) text.append("\r\n").append(detail);
  host_.ui->MessageBox(0, text, CStringTable::ApplicationName(), style);
}

namespace {

// Only the first 30 letters count; the stored text is never longer than 31.
bool SameLetters(const CDriveLetterSettings::Stored& stored, const uint8_t map[32]) {
  uint32_t currentCount = 0;
  char current[32];
  MapToString(&currentCount, current, map);
  char text[32];
  std::memcpy(text, stored.string, sizeof text);
  text[31] = 0;
  return stored.ok && stored.count == currentCount && std::strncmp(text, current, 30) == 0;
}

}  // namespace

int CKELVORANApp::DriveLettersMatch(int drive) {
  if (!host_.registry || !host_.dosDevices || drive < 0) return 0;
  CDriveLetterSettings::Stored stored;
  stored.ok = CDriveLetterSettings(*host_.registry).ReadLetters(drive, &stored.count, stored.string);
  uint8_t map[32];
  BuildLetterMap(*host_.dosDevices, static_cast<uint32_t>(drive), map);
  return SameLetters(stored, map) ? 1 : 0;
}

std::vector<int> CKELVORANApp::DrivesWithChangedLetters(int deviceCount) {
  std::vector<int> changed;
  if (deviceCount <= 0) return changed;
  if (!host_.registry || !host_.dosDevices) {
    for (int i = 0; i < deviceCount; ++i) changed.push_back(i);
    return changed;
  }
  const std::vector<CDriveLetterSettings::Stored> stored =
      CDriveLetterSettings(*host_.registry).ReadEachLetters(deviceCount);
  const std::vector<LETTER_MAP> maps = BuildLetterMaps(*host_.dosDevices, static_cast<uint32_t>(deviceCount));
  for (int i = 0; i < deviceCount; ++i)
    if (!SameLetters(stored[static_cast<size_t>(i)], maps[static_cast<size_t>(i)].map)) changed.push_back(i);
  return changed;
}

int CKELVORANApp::LettersMatchSettings(int deviceCount) {
  if (!host_.registry || !host_.dosDevices) return 0;
  return DrivesWithChangedLetters(deviceCount).empty() ? 1 : 0;
}

int CKELVORANApp::RunStartupChecks() {
  failedMessage_ = 0;
  constexpr uint32_t kStop = platform::kMbOk | platform::kMbIconStop;
  if (!host_.environment || (host_.environment->GetVersion() & 0x80000000u) != 0) {
    failedMessage_ = MSG_NOT_WINDOWS_NT;
    ShowStartupMessage(failedMessage_, kStop);
    return 0;
  }
  const int n = CountMoDevices();
  if (n == 0) {
    failedMessage_ = MSG_DRIVER_INIT_FAILED;
    ShowStartupMessage(failedMessage_, kStop);
    return 0;
  }
  if (ClaimSingleInstance(0) == 0) {
    failedMessage_ = MSG_ALREADY_RUNNING;
    ShowStartupMessage(failedMessage_, kStop, HolderText());
    const platform::WindowId running = GetSharedMainWindow();
    if (running != 0 && host_.ui) host_.ui->SetForegroundWindow(running);
    return 0;
  }
  if (!host_.registry || CDriveLetterSettings(*host_.registry).ProbeWriteAccess() != 1) {
    failedMessage_ = MSG_NOT_ADMINISTRATOR;
    ShowStartupMessage(failedMessage_, kStop);
    return 0;
  }
  if (LettersMatchSettings(n) != 1) ShowStartupMessage(MSG_LETTERS_CHANGED, platform::kMbOk | platform::kMbIconInformation);
  return 1;
}
