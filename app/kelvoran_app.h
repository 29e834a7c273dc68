#pragma once
// The program's start-up: may it run on this machine, for this user, at this moment, and do
// the drive letters of the running system still match the driver's settings. The GUI and
// kelvoran-cli both run RunStartupChecks before they create the document.
#include <cstdint>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "platform/host.h"


class CKELVORANApp {
 public:
  explicit CKELVORANApp(const platform::Host& host) : host_(host) {}
  CKELVORANApp(const CKELVORANApp&) = delete;
  CKELVORANApp& operator=(const CKELVORANApp&) = delete;

  // What a refused copy is told holds the machine while this one runs: "window" for the
  // program's window, else the command line of a tool ("kelvoran-cli edit 0").
  void SetHolderName(std::string name) { holderName_ = std::move(name); }
  // The line under message 161: who holds the machine, which process, and how to end it;
  // empty when the claim names no live holder.
  std::string HolderText();

  // Consecutive "PhysicalMo%d" devices from 0; cached once it is not 0.
  int CountMoDevices();
  // release 0: 1 when this process is now the running copy, else 0 (its increment is given
  // back at once). release 1: gives a held claim back; 0.
  int ClaimSingleInstance(int release);
  void SetSharedMainWindow(platform::WindowId window);
  platform::WindowId GetSharedMainWindow();

  // Steps of InitInstance before the windows: the system, the driver, the single instance,
  // the administrator, the drive letters. 1 when start-up goes on (after message 210 too);
  // 0 after the one message box that says why not, whose number is in failedMessage().
  int RunStartupChecks();
  int32_t failedMessage() const { return failedMessage_; }
  // 1 when the drive letters of every drive match the driver settings (the 210 check).
  int LettersMatchSettings(int deviceCount);
  // The same check for one drive: 1 when its running letters match its stored ones. The
  // tools name the drives that fail it, which message 210 does not.
  int DriveLettersMatch(int drive);
  // The drives of 0 to deviceCount - 1 that fail that check, from one reading of the
  // settings and of the device table.
  std::vector<int> DrivesWithChangedLetters(int deviceCount);

 private:
  void ShowStartupMessage(int32_t number, uint32_t style, const std::string& detail = {});

  platform::Host host_;
  int claimed_ = 0;
  std::string holderName_ = "window";
  int deviceCount_ = 0;
  int32_t failedMessage_ = 0;
};
