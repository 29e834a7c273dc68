// Drives attached to real block devices: add-drive --device, attach, detach, discover.
#include <limits.h>
#include <stdlib.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "machine_tool.h"
#include "platform/machine/block_device.h"
#include "platform/machine/drive_discovery.h"
#include "platform/machine/factories.h"
#include "platform/machine/sharing.h"
#include "platform/machine/text_file.h"

namespace tool {
using machine::MachineState;

std::string MachineTool::CheckDevice(const std::string& given, bool force) {
  std::string error;
  const std::string path = machine::CheckAttachableDevice(given, force, &error);
  if (path.empty()) throw Failure{error == "bad device path" ? 2 : 1, error};
  return path;
}

void MachineTool::RefuseAttachedTwice(const MachineState& s, const std::string& path, int except) {
  if (std::string why = machine::AttachedElsewhere(s, path, except); !why.empty()) throw Failure{1, why};
}

int MachineTool::AddDriveFor(const std::string& path) {
  std::string error;
  const int n = machine::AddAttachedDrive(paths_, path, &error);
  if (n < 0) throw Failure{1, error};
  return n;
}

int MachineTool::Attach(const Args& a) {
  a.Expect(2, "attach N DEVICE [--force]");
  NeedMachine();
  NeedAdministrator("attach devices");
  int n = DriveArg(a.positional[0]);
  const std::string path = CheckDevice(a.positional[1], a.Has("--force"));
  const std::string identity = machine::BlockDeviceIdentity(path);
  Update([&](MachineState& s, std::string* error) {
    const machine::Drive& d = s.drives[n];
    if (!d.medium.empty()) {
      *error = "MO " + std::to_string(n) + " holds medium " + d.medium + " (eject it first)";
      return false;
    }
    if (!d.device.empty()) {
      *error = "MO " + std::to_string(n) + " is attached to " + d.device + " (detach it first)";
      return false;
    }
    try {
      RefuseAttachedTwice(s, path, n);
    } catch (const Failure& f) {
      *error = f.message;
      return false;
    }
    s.drives[n].device = path;
    s.drives[n].deviceId = identity;
    s.drives[n].insertion = s.nextInsertion++;
    return true;
  });
  std::cout << "MO " << n << ": attached to " << path << "\n";
  return 0;
}

int MachineTool::Detach(const Args& a) {
  a.Expect(1, "detach N");
  NeedMachine("");
  int n = DriveArg(a.positional[0]);
  NeedMachineMending(n);
  NeedAdministrator("detach devices");
  machine::SharingProbe probe(paths_);
  std::string error, device;
  bool ok = probe.Locked([&] {
    if (probe.RemovalPrevented(n)) {
      error = "MO " + std::to_string(n) + ": medium removal is prevented";
      return false;
    }
    for (int j = 0; j <= 30; ++j) {
      if (probe.Use(n, j).open) {
        error = "MO " + std::to_string(n) + " is in use (" + (j == 0 ? std::string("whole medium") : "partition " + std::to_string(j)) + " open)";
        return false;
      }
    }
    machine::DriveStore store(paths_);
    return store.Update(
        [&](MachineState& s, std::string* e) {
          if (s.drives[n].device.empty()) {
            *e = "MO " + std::to_string(n) + " is not attached to a device";
            return false;
          }
          device = s.drives[n].device;
          s.drives[n].device.clear();
          s.drives[n].deviceId.clear();
          s.drives[n].insertion = s.nextInsertion++;
          return true;
        },
        &error);
  });
  if (!ok) throw Failure{1, !error.empty() ? error : probe.ok() ? "cannot lock the machine" : "cannot lock the machine: " + probe.error()};
  std::cout << "MO " << n << ": detached from " << device << "\n";
  return 0;
}

int MachineTool::Discover(const Args& a) {
  a.Expect(0, "discover [--json] [--attach]");
  const bool attach = a.Has("--attach");
  if (attach) {
    NeedMachine();
    NeedAdministrator("attach devices");
  }
  MachineState s;
  if (machine::FileExists(paths_.Drives())) {
    machine::DriveStore store(paths_);
    std::string error;
    if (!store.Load(&s, &error)) throw Failure{1, error};
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  int refused = 0;
  for (const machine::DiscoveredDrive& found : machine::DiscoverMoDrives()) {
    const machine::BlockDeviceInfo& i = found.info;
    nlohmann::ordered_json entry = {
        {"device", found.device},
        {"vendor", i.vendor},
        {"model", i.model},
        {"sectorSize", i.sectorSize},
        {"sectors", i.sectors},
        {"scsi", i.scsiAddress ? nlohmann::ordered_json::array({i.scsiAddress->port, i.scsiAddress->path,
                                                                i.scsiAddress->target, i.scsiAddress->lun})
                               : nlohmann::ordered_json(nullptr)},
        {"removable", i.removable},
        {"mayBeMo", found.mayBeMo},
        {"drive", nullptr},
    };
    if (int k = machine::DriveAttachedTo(s, found.device); k >= 0) entry["drive"] = k;
    if (attach && entry["drive"].is_null()) {
      try {
        entry["drive"] = AddDriveFor(CheckDevice(found.device, false));
      } catch (const Failure& f) {
        std::cerr << "kelvoran-machine: " << f.message << "\n";
        ++refused;
      }
    }
    list.push_back(entry);
  }
  if (a.Has("--json")) {
    std::cout << list.dump(2) << "\n";
  } else if (list.empty()) {
    std::cout << "no MO drives found (block devices of SCSI type 7, optical memory, or removable ones of type 0 "
                 "holding a medium of an MO medium's size)\n";
  } else {
    for (const auto& e : list) {
      std::string scsi = "no SCSI address";
      if (!e["scsi"].is_null())
        scsi = "SCSI " + std::to_string(e["scsi"][0].get<int>()) + ":" + std::to_string(e["scsi"][1].get<int>()) + ":" +
               std::to_string(e["scsi"][2].get<int>()) + ":" + std::to_string(e["scsi"][3].get<int>());
      const uint64_t mb = e["sectors"].get<uint64_t>() * e["sectorSize"].get<uint32_t>() / 1048576;  // MB of 2^20 bytes
      std::cout << e["device"].get<std::string>() << ": " << e["vendor"].get<std::string>() << " "
                << e["model"].get<std::string>() << ", " << e["sectorSize"].get<uint32_t>() << "-byte sectors, "
                << e["sectors"].get<uint64_t>() << " sectors (" << mb << " MB), " << scsi
                << (e["mayBeMo"].get<bool>() ? ", may be an MO drive" : "")
                << (e["drive"].is_null() ? std::string(", not attached")
                                         : ", attached to MO " + std::to_string(e["drive"].get<int>()))
                << "\n";
    }
  }
  return refused ? 1 : 0;
}

}  // namespace tool
