// `list`: what the host layer shows of each MO drive, before any scan.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/device_files.h"
#include "tools/kelvoran-cli/cli.h"

namespace cli {
namespace {

struct DriveLine {
  int drive = 0;
  bool hasScsi = false;
  platform::ScsiAddress scsi{};
  platform::Error openError = platform::Error::kSuccess;
  bool capacityKnown = false;
  platform::MoCapacity capacity{};
  platform::Error capacityError = platform::Error::kSuccess;
  std::vector<std::pair<char, int>> letters;  // letter, partition
};

DriveLine Probe(platform::Host& host, int n) {
  DriveLine d;
  d.drive = n;
  std::unique_ptr<platform::IDeviceHandle> h;
  d.openError = host.deviceFiles->Open("\\\\.\\PhysicalMo" + std::to_string(n), platform::kGenericRead,
                                       platform::kShareRead | platform::kShareWrite, &h);
  if (h) {
    uint32_t got = 0;
    d.hasScsi = platform::Ok(h->Control(platform::ioctl::kScsiGetAddress, nullptr, 0, &d.scsi, sizeof d.scsi, &got));
    d.capacityError = h->Control(platform::ioctl::kMoCapacity, nullptr, 0, &d.capacity, sizeof d.capacity, &got);
    d.capacityKnown = platform::Ok(d.capacityError);
  }
  // Letters whose targets are partitions of this drive: same target as the whole medium
  // but for its last character, which carries the partition number.
  std::string whole;
  if (platform::Ok(host.dosDevices->Query("PhysicalMo" + std::to_string(n), &whole)) && !whole.empty()) {
    std::string prefix = whole.substr(0, whole.size() - 1);
    for (char c = 'a'; c <= 'z'; ++c) {
      std::string target;
      if (!platform::Ok(host.dosDevices->Query(std::string(1, c) + ":", &target))) continue;
      if (target.compare(0, prefix.size(), prefix) != 0) continue;
      d.letters.emplace_back(static_cast<char>(c - 'a' + 'A'), std::atoi(target.c_str() + prefix.size()));
    }
  }
  return d;
}

}  // namespace

int ListCommand(Context& ctx) {
  if (!ctx.args.empty()) {
    std::fprintf(stderr, "kelvoran-cli: list takes no arguments\n");
    return kExitUsage;
  }
  platform::Host& host = ctx.machine->host();
  std::vector<DriveLine> drives;
  for (int n = 0;; ++n) {
    std::string target;
    if (!platform::Ok(host.dosDevices->Query("PhysicalMo" + std::to_string(n), &target))) break;
    drives.push_back(Probe(host, n));
  }
  if (ctx.json) {
    nlohmann::json out = nlohmann::json::object();
    out["machine"] = ctx.machine->paths().root;
    out["drives"] = nlohmann::json::array();
    for (const DriveLine& d : drives) {
      nlohmann::json j;
      j["drive"] = d.drive;
      if (d.hasScsi)
        j["scsi"] = {{"port", d.scsi.portNumber}, {"path", d.scsi.pathId}, {"target", d.scsi.targetId},
                     {"lun", d.scsi.lun}};
      else
        j["scsi"] = nullptr;
      j["opens"] = platform::Ok(d.openError);
      j["openError"] = platform::Code(d.openError);
      j["physicalFormat"] = d.capacityKnown;
      j["bytesPerSector"] = d.capacityKnown ? d.capacity.bytesPerSector : 0;
      j["totalSectors"] = d.capacityKnown ? d.capacity.sectors : 0;
      j["letters"] = nlohmann::json::array();
      for (auto [l, p] : d.letters) j["letters"].push_back({{"letter", std::string(1, l)}, {"partition", p}});
      out["drives"].push_back(j);
    }
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  if (drives.empty()) std::printf("no MO drives on this machine\n");
  for (const DriveLine& d : drives) {
    std::string scsi = d.hasScsi ? std::to_string(d.scsi.portNumber) + ":" + std::to_string(d.scsi.pathId) + ":" +
                                       std::to_string(d.scsi.targetId) + ":" + std::to_string(d.scsi.lun)
                                 : "-";
    std::string state;
    if (!platform::Ok(d.openError))
      state = std::string("does not open (") + platform::ErrorName(d.openError) + ", " +
              std::to_string(platform::Code(d.openError)) + ")";
    else if (!d.capacityKnown)
      state = "opens; no physical format";
    else
      state = "opens; " + std::to_string(d.capacity.sectors) + " sectors of " +
              std::to_string(d.capacity.bytesPerSector) + " bytes";
    std::string letters;
    for (auto [l, p] : d.letters) letters += std::string(letters.empty() ? "" : " ") + l + ":" + std::to_string(p);
    std::printf("MO %-2d  SCSI %-9s  %-44s  letters %s\n", d.drive, scsi.c_str(), state.c_str(),
                letters.empty() ? "-" : letters.c_str());
  }
  return kExitOk;
}

}  // namespace cli
