#pragma once
// What the main view asks of its document: the drives, the pending edit and the
// reflect. The program's document answers through this; tests give their own.
#include <cstdint>
#include <string>

#include "ui/row_host.h"

struct MO_LAYOUT_VIEW;

class CViewDocument {
 public:
  virtual ~CViewDocument() = default;
  virtual int DriveCount() = 0;
  virtual int EditDrive() = 0;
  virtual int EditChanged() = 0;
  // ntfsPresent of the copy taken when the edit began.
  virtual int BackupNtfsPresent() = 0;
  virtual MO_LAYOUT_VIEW* GetLayoutView(int drive, int rebuild) = 0;
  virtual bool GetScsiAddress(int drive, SCSI_ADDRESS* address) = 0;
  // Why Create is not offered on the edit drive's column (a string number), 0 when it is.
  virtual uint32_t CreateRefusal(int /*column*/) { return 0; }
  // The real device behind a drive ("/dev/sdb, VENDOR MODEL"); empty for a simulated one.
  virtual std::string DeviceText(int /*drive*/) { return {}; }
  virtual int GetDriveState(int drive) = 0;
  // The message of the drive's last failed reflect; 0 for the plain "format failed".
  virtual int32_t ReflectFailure(int drive) { (void)drive; return 0; }
  // 1 when the drive is now the edit drive.
  virtual int BeginEdit(int drive, int ask) = 0;
  virtual int CancelEdit() = 0;
  virtual uint32_t GetCommands(int column) = 0;
  virtual bool CanCloseFrame() = 0;
  // Message 217 before a question that formats a medium holding another system's data.
  virtual int WarnOfContents(int /*drive*/) { return 0; }
  // What the last scan identified on the drive, in one line; empty when nothing was.
  virtual std::string ContentsText(int /*drive*/) { return {}; }
};
