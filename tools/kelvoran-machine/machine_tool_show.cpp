// `show`: everything the machine holds, as text or as one JSON document. The text is
// rendered from the document, so the two always agree.
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/kelvoran_app.h"
#include "device/drive_letter_settings.h"
#include "machine_tool.h"
#include "platform/machine/block_device.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/sharing.h"
#include "platform/machine/text_file.h"

namespace tool {
namespace {

using json = nlohmann::ordered_json;

json DriverSettings(const machine::MachinePaths& paths, int driveCount) {
  json driver = {{"installed", false}, {"letters", json::array()}};
  auto registry = machine::MakeRegistry(paths);
  std::unique_ptr<platform::IRegKey> service;
  if (!registry || !platform::Ok(registry->OpenMachineKey(CDriveLetterSettings::kServiceKey, platform::kKeyRead, &service)))
    return driver;
  driver["installed"] = true;
  for (int n = 0; n < driveCount; ++n) {
    std::unique_ptr<platform::IRegKey> key;
    if (!platform::Ok(service->OpenSubKey("Parameters\\Mo" + std::to_string(n), platform::kKeyRead, &key))) continue;
    json entry = {{"drive", n}, {"numberOfLetter", nullptr}, {"driveLetter", nullptr}};
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::Ok(key->QueryValue("Number of letter", 4, &type, &data)) && type == platform::kRegDword &&
        data.size() == 4)
      entry["numberOfLetter"] = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    if (platform::Ok(key->QueryValue("Drive letter", 256, &type, &data)) && type == platform::kRegSz) {
      std::string text(data.begin(), data.end());
      text = text.substr(0, text.find('\0'));
      entry["driveLetter"] = text;
    }
    driver["letters"].push_back(entry);
  }
  return driver;
}

// The drives whose running letters differ from their stored ones, by the program's own
// start-up check (message 210 names none).
json LettersDiffer(const machine::MachinePaths& paths, platform::IDosDevices& dos, int driveCount) {
  json out = json::array();
  auto registry = machine::MakeRegistry(paths);
  if (!registry) return out;
  platform::Host host;
  host.registry = registry.get();
  host.dosDevices = &dos;
  return CKELVORANApp(host).DrivesWithChangedLetters(driveCount);
}

json DosDevices(platform::IDosDevices& dos, int driveCount) {
  json out = json::array();
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string(1, c) + ":");
  for (int n = 0; n < driveCount + 1; ++n) names.push_back("PhysicalMo" + std::to_string(n));
  for (const std::string& name : names) {
    std::vector<std::string> targets;
    if (platform::Ok(dos.QueryAll(name, &targets)) && !targets.empty())
      out.push_back({{"name", name}, {"targets", targets}});
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

void PrintText(const json& doc) {
  std::cout << "machine " << doc["machine"].get<std::string>() << "\n";
  std::vector<std::string> settings;
  for (const auto& [k, v] : doc["settings"].items()) settings.push_back(k + " = " + v.get<std::string>());
  std::cout << "settings: " << (settings.empty() ? "(none)" : Join(settings, ", ")) << "\n";
  std::cout << "drives: " << doc["drives"].size() << "\n";
  for (const json& d : doc["drives"]) {
    std::string scsi = "none";
    if (!d["scsi"].is_null()) {
      std::vector<std::string> v;
      for (const json& x : d["scsi"]) v.push_back(std::to_string(x.get<int>()));
      scsi = Join(v, ",");
    }
    std::cout << "  MO " << d["number"].get<int>() << ": scsi " << scsi << ", " << d["state"].get<std::string>()
              << ", "
              << (!d["device"].is_null()  ? "attached to " + d["device"].get<std::string>()
                  : d["medium"].is_null() ? std::string("no medium")
                                          : "medium " + d["medium"].get<std::string>())
              << "\n";
    std::vector<std::string> use;
    if (d["removalPrevented"].get<bool>()) use.push_back("removal prevented");
    for (const json& u : d["inUse"]) {
      int j = u["partition"].get<int>();
      use.push_back((j == 0 ? std::string("whole medium") : "partition " + std::to_string(j)) + " open" +
                    (u["locked"].get<bool>() ? " and locked" : ""));
    }
    if (!use.empty()) std::cout << "        " << Join(use, "; ") << "\n";
  }
  std::cout << "media: " << doc["media"].size() << "\n";
  for (const json& m : doc["media"]) {
    std::vector<std::string> flags;
    flags.push_back(m["physicallyFormatted"].get<bool>() ? "physically formatted" : "not physically formatted");
    flags.push_back(m["readOnlyImage"].get<bool>()    ? "read-only image"
                    : m["writeProtected"].get<bool>() ? "write-protected"
                                                      : "writable");
    std::cout << "  " << m["name"].get<std::string>() << ": "
              << (m["drive"].is_null() ? std::string("not in a drive") : "in MO " + std::to_string(m["drive"].get<int>()))
              << ", " << m["sectors"].get<uint32_t>() << " sectors of " << m["sectorSize"].get<uint32_t>()
              << " bytes, geometry " << m["sectorsPerTrack"].get<uint32_t>() << " sectors x "
              << m["tracksPerCylinder"].get<uint32_t>() << " tracks, " << Join(flags, ", ") << "\n";
    std::cout << "        image " << m["image"].get<std::string>() << "\n";
    const json& f = m["faults"];
    std::vector<std::string> faults;
    if (!f["bad"].empty()) {
      std::vector<std::string> ranges;
      for (const json& r : f["bad"]) ranges.push_back(std::to_string(r[0].get<uint32_t>()) + "+" + std::to_string(r[1].get<uint32_t>()));
      faults.push_back("bad " + Join(ranges, ","));
    }
    if (!f["failWrite"].is_null()) faults.push_back("fail-write " + std::to_string(f["failWrite"].get<uint32_t>()));
    if (!f["vanishAfter"].is_null()) faults.push_back("vanish-after " + std::to_string(f["vanishAfter"].get<int64_t>()));
    if (f.contains("exchangeAfter") && !f["exchangeAfter"].is_null())
      faults.push_back("exchange-after " + std::to_string(f["exchangeAfter"].get<int64_t>()) + " " +
                       f["exchangeWith"].get<std::string>());
    if (!faults.empty()) std::cout << "        faults: " << Join(faults, "; ") << "\n";
  }
  std::cout << "DOS devices:\n";
  for (const json& d : doc["dosDevices"]) {
    std::vector<std::string> targets = d["targets"].get<std::vector<std::string>>();
    std::string name = d["name"].get<std::string>();
    std::cout << "  " << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') << Join(targets, " ; ") << "\n";
  }
  const json& driver = doc["driver"];
  std::cout << "driver: " << (driver["installed"].get<bool>() ? "installed" : "not installed") << "\n";
  for (const json& l : driver["letters"]) {
    std::cout << "  Mo" << l["drive"].get<int>() << ": Number of letter = "
              << (l["numberOfLetter"].is_null() ? std::string("(none)") : std::to_string(l["numberOfLetter"].get<uint32_t>()))
              << ", Drive letter = "
              << (l["driveLetter"].is_null() ? std::string("(none)") : "\"" + l["driveLetter"].get<std::string>() + "\"")
              << "\n";
  }
  if (!doc["lettersDiffer"].empty()) {
    std::vector<std::string> names;
    for (const json& n : doc["lettersDiffer"]) names.push_back("MO " + std::to_string(n.get<int>()));
    std::cout << "letters differ from the driver settings: " << Join(names, ", ") << "\n";
  }
}

}  // namespace

int MachineTool::Show(const Args& a) {
  a.Expect(0, "show [--json]");
  NeedMachine();
  machine::DriveStore store(paths_);
  machine::MachineState s;
  std::string error;
  if (!store.Load(&s, &error)) throw Failure{1, error};

  json doc;
  doc["machine"] = paths_.root;
  machine::KeyValues settings;
  if (!machine::ReadMachineConfig(paths_, &settings, &error)) throw Failure{1, error};
  doc["settings"] = json::object();
  for (const auto& [k, v] : settings.values()) doc["settings"][k] = v;

  machine::SharingProbe probe(paths_);
  doc["drives"] = json::array();
  std::map<std::string, int> inDrive;
  for (size_t n = 0; n < s.drives.size(); ++n) {
    const machine::Drive& d = s.drives[n];
    json entry;
    entry["number"] = n;
    std::optional<machine::ScsiAddressValue> scsi = d.scsi;
    if (!d.device.empty()) {
      // An attached drive answers with the device's address, as sysfs tells it now.
      machine::BlockDeviceInfo info;
      std::string ignored;
      scsi = machine::InspectBlockDevice(d.device, &info, &ignored) ? info.scsiAddress : std::nullopt;
    }
    entry["scsi"] = scsi ? json::array({scsi->port, scsi->path, scsi->target, scsi->lun}) : json(nullptr);
    entry["state"] = d.offline ? "offline" : "ready";
    // The name of an attached device may have been given to another one since.
    if (!d.offline && !d.device.empty() && !d.deviceId.empty() && machine::BlockDeviceIdentity(d.device) != d.deviceId)
      entry["state"] = "another device";
    entry["kind"] = d.device.empty() ? "simulated" : "attached";
    entry["device"] = d.device.empty() ? json(nullptr) : json(d.device);
    entry["medium"] = d.medium.empty() ? json(nullptr) : json(d.medium);
    entry["removalPrevented"] = probe.RemovalPrevented(static_cast<int>(n));
    entry["inUse"] = json::array();
    for (int j = 0; j <= 30; ++j) {
      machine::DomainUse use = probe.Use(static_cast<int>(n), j);
      if (use.open) entry["inUse"].push_back({{"partition", j}, {"locked", use.locked}});
    }
    doc["drives"].push_back(entry);
    if (!d.medium.empty()) inDrive[d.medium] = static_cast<int>(n);
  }
  doc["media"] = json::array();
  for (const auto& [name, m] : s.media) {
    json bad = json::array();
    for (const machine::SectorRange& r : m.bad) bad.push_back({r.start, r.count});
    doc["media"].push_back({
        {"name", name},
        {"drive", inDrive.count(name) ? json(inDrive[name]) : json(nullptr)},
        {"image", store.ImagePath(m)},
        {"sectorSize", m.bytesPerSector},
        {"sectors", m.sectors},
        {"sectorsPerTrack", m.sectorsPerTrack},
        {"tracksPerCylinder", m.tracksPerCylinder},
        {"physicallyFormatted", m.formatted},
        {"writeProtected", m.writeProtected},
        {"readOnlyImage", m.readOnlyImage},
        {"faults",
         {{"bad", bad},
          {"failWrite", m.failWrite ? json(m.failWrite) : json(nullptr)},
          {"vanishAfter", m.vanishAfter >= 0 ? json(m.vanishAfter) : json(nullptr)},
          {"exchangeAfter", m.exchangeAfter >= 0 ? json(m.exchangeAfter) : json(nullptr)},
          {"exchangeWith", m.exchangeAfter >= 0 ? json(m.exchangeWith) : json(nullptr)}}},
    });
  }
  doc["dosDevices"] = DosDevices(Dos(), static_cast<int>(s.drives.size()));
  doc["driver"] = DriverSettings(paths_, static_cast<int>(s.drives.size()));
  doc["lettersDiffer"] = LettersDiffer(paths_, Dos(), static_cast<int>(s.drives.size()));

  if (a.Has("--json")) std::cout << doc.dump(2) << "\n";
  else PrintText(doc);
  return 0;
}

}  // namespace tool
