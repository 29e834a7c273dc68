#pragma once
#include "platform/contents.h"
#include "platform/device_files.h"
#include "platform/dos_devices.h"
#include "platform/environment.h"
#include "platform/instance.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/ui_services.h"
#include "platform/volumes.h"

namespace platform {

// Everything the program asks of its host, handed down at start-up. The host owns the
// services; nothing here is global, so a test can put its own in any slot.
struct Host {
  IDeviceFiles* deviceFiles = nullptr;
  IDosDevices* dosDevices = nullptr;
  IRegistry* registry = nullptr;
  IVolumes* volumes = nullptr;
  IProcesses* processes = nullptr;
  IEnvironment* environment = nullptr;
  ISync* sync = nullptr;
  ISharedInstance* instance = nullptr;
  IUserInterface* ui = nullptr;
  IWindows* windows = nullptr;
  // Identification of other systems' file systems and tables; may be null (nothing is named).
  IContents* contents = nullptr;
};

}  // namespace platform
