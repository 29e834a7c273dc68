// `scan`: one drive's medium as the program's scan reads it, or an image file's.
//
//   kelvoran-cli [--machine DIR] scan N [--edit] [--json] [--stats]
//   kelvoran-cli scan --image FILE [--sector-size B] [--json] [--stats]
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "media/media_engine.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"
#include "tools/kelvoran-cli/cli.h"

namespace cli {
namespace {

// Keys in the record's own order.
using Json = nlohmann::ordered_json;

struct ScanArgs {
  bool edit = false;
  bool stats = false;
  int drive = -1;
  std::string image;
  uint32_t sectorSize = 512;
};

bool ParseUint(const std::string& text, uint32_t max, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "kelvoran-cli: %s\nusage: kelvoran-cli [--machine DIR] scan N [--edit] [--json] [--stats]\n"
               "       kelvoran-cli scan --image FILE [--sector-size B] [--json] [--stats]\n",
               why.c_str());
  return kExitUsage;
}

// 0 when the words are a scan command, else the usage exit.
int Parse(const std::vector<std::string>& words, ScanArgs* a) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--edit") {
      a->edit = true;
    } else if (w == "--stats") {
      a->stats = true;
    } else if (w == "--image" || w == "--sector-size") {
      if (i + 1 >= words.size()) return Usage(w + " needs a value");
      const std::string& v = words[++i];
      if (w == "--image") a->image = v;
      else if (!ParseUint(v, 1u << 20, &a->sectorSize) || a->sectorSize == 0) return Usage("bad sector size " + v);
    } else if (a->drive < 0 && !w.empty() && w[0] != '-') {
      uint32_t n = 0;
      if (!ParseUint(w, 31, &n)) return Usage("bad drive number " + w);
      a->drive = static_cast<int>(n);
    } else {
      return Usage("unexpected argument " + w);
    }
  }
  if (a->image.empty() == (a->drive < 0)) return Usage("give a drive number or --image FILE");
  if (!a->image.empty() && a->edit) return Usage("--edit is for a drive of the machine");
  return 0;
}

const char* FormatName(uint32_t ft) {
  switch (ft) {
    case FT_SFPD_NT: return "S-FPD-NT";
    case FT_SFPD_DOS: return "S-FPD-DOS";
    case FT_PCAT: return "PC-AT";
    case FT_NSR: return "NSR";
    case FT_KZT: return "KZT";
    case FT_UNFORMATTED: return "UNFORMATED";
    case FT_OFFLINE: return "OFFLINE";
    case FT_NO_MEDIA: return "NON INSERT";
    default: return "UNKNOWN FORMAT";
  }
}

const char* FileSystemName(uint16_t fs) {
  switch (fs) {
    case FS_FREE: return "FREE";
    case FS_FAT: return "FAT";
    case FS_NTFS: return "NTFS";
    case FS_HPFS: return "HPFS";
    case FS_UNFORMATTED: return "UNFORMATED";
    case 0: return "-";
    default: return "UNKNOWN";
  }
}

Json Entry(const MO_PC_ENTRY& e) {
  return {{"state", e.state},   {"bootIndicator", e.bootIndicator}, {"systemId", e.systemId}, {"start", e.start},
          {"sectors", e.sectors}, {"fileSystem", e.fileSystem},     {"label", std::string(e.label)}};
}

Json RecordJson(const MO_MEDIA_INFO& i) {
  Json j = {{"unformatted", i.unformatted},
                      {"notEditable", i.notEditable},
                      {"physicalFormat", i.physicalFormat},
                      {"newLayout", i.newLayout},
                      {"ntfsPresent", i.ntfsPresent},
                      {"changed", i.changed},
                      {"bytesPerSector", i.bytesPerSector},
                      {"sectorsPerTrack", i.sectorsPerTrack},
                      {"tracksPerCylinder", i.tracksPerCylinder},
                      {"totalSectors", i.totalSectors},
                      {"driveLetters", std::vector<int>(i.driveLetters, i.driveLetters + 32)},
                      {"formatType", i.formatType}};
  switch (i.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& f = i.body.superFloppy;
      j["superFloppy"] = {{"mediaBytesPerSector", f.mediaBytesPerSector},
                          {"volumeBytesPerSector", f.volumeBytesPerSector},
                          {"mediaSectors", f.mediaSectors},
                          {"volumeSectors", f.volumeSectors},
                          {"state", f.state},
                          {"mediaDescriptor", f.mediaDescriptor},
                          {"firstFatByte", f.firstFatByte},
                          {"label", std::string(f.label)}};
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& p = i.body.pcAt;
      Json tables = Json::array();
      for (int t = 0; t < p.tableCount && t < 16; ++t) {
        Json entries = Json::array();
        for (const MO_PC_ENTRY& e : p.tables[t].entries) entries.push_back(Entry(e));
        tables.push_back({{"state", p.tables[t].state},
                          {"sector", p.tables[t].sector},
                          {"regionSectors", p.tables[t].regionSectors},
                          {"entries", entries}});
      }
      j["pcAt"] = {{"tableCount", p.tableCount},       {"bytesPerSector", p.bytesPerSector},
                   {"unitSectors", p.unitSectors},     {"usableSectors", p.usableSectors},
                   {"extendedStart", p.extendedStart}, {"extendedSectors", p.extendedSectors},
                   {"tables", tables}};
      break;
    }
    case FT_NSR: {
      const MO_NSR& n = i.body.nsr;
      Json parts = Json::array(), extents = Json::array();
      for (int k = 0; k < n.partitionCount && k < 32; ++k) {
        const MO_NSR_PARTITION& p = n.partitions[k];
        parts.push_back({{"state", p.state},
                         {"contents", p.contents},
                         {"descriptorSector", p.descriptorSector},
                         {"start", p.start},
                         {"sectors", p.sectors},
                         {"fileSystem", p.fileSystem},
                         {"number", p.number},
                         {"label", std::string(p.label)}});
      }
      for (uint32_t k = 0; k < n.freeExtentCount && k < 32; ++k)
        extents.push_back({{"start", n.freeExtents[k].start}, {"sectors", n.freeExtents[k].sectors}});
      j["nsr"] = {{"partitionCount", n.partitionCount},
                  {"freeExtentCount", n.freeExtentCount},
                  {"bytesPerSector", n.bytesPerSector},
                  {"areaStart", n.areaStart},
                  {"areaSectors", n.areaSectors},
                  {"mainVdsSector", n.mainVdsSector},
                  {"reserveVdsSector", n.reserveVdsSector},
                  {"state", n.state},
                  {"volumeId", std::string(n.volumeId)},
                  {"partitions", parts},
                  {"freeExtents", extents}};
      break;
    }
    case FT_KZT: {
      const MO_KZT& k = i.body.kzt;
      Json entries = Json::array();
      for (int e = 0; e < k.entryCount && e < 10; ++e) entries.push_back(Entry(k.entries[e]));
      j["kzt"] = {{"entryCount", k.entryCount}, {"bytesPerSector", k.bytesPerSector}, {"areaStart", k.areaStart},
                  {"areaSectors", k.areaSectors}, {"state", k.state},                   {"entries", entries}};
      break;
    }
    default:
      break;
  }
  return j;
}

std::string Letters(const MO_MEDIA_INFO& i, int partition) {
  std::string out;
  for (int l = 0; l < 30; ++l)
    if (i.driveLetters[l] == partition) out += static_cast<char>('A' + l);
  return out.empty() ? "" : " " + out.substr(0, 1) + ":";
}

void PrintText(int drive, const MO_MEDIA_INFO& i, int result, int message, int question) {
  std::printf("MO %d: %s%s\n", drive, FormatName(i.formatType), i.notEditable ? " (not editable)" : "");
  if (i.bytesPerSector)
    std::printf("  %u sectors of %u bytes, %u sectors per track, %u tracks per cylinder\n", i.totalSectors,
                i.bytesPerSector, i.sectorsPerTrack, i.tracksPerCylinder);
  switch (i.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& f = i.body.superFloppy;
      std::printf("  volume%s  %u sectors of %u bytes  media %02X  first FAT byte %02X  label \"%s\"\n",
                  Letters(i, 1).c_str(), f.volumeSectors, f.volumeBytesPerSector, f.mediaDescriptor, f.firstFatByte,
                  f.label);
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& p = i.body.pcAt;
      int number = 0;
      for (int t = 0; t < p.tableCount && t < 16; ++t) {
        std::printf("  table %d at sector %u, region %u sectors\n", t, p.tables[t].sector, p.tables[t].regionSectors);
        for (int e = 0; e < 4; ++e) {
          const MO_PC_ENTRY& x = p.tables[t].entries[e];
          if (x.systemId == 0) continue;
          if ((x.systemId & 0x3F) == 5) {
            std::printf("    %d: link %02X  start %u  %u sectors\n", e, x.systemId, x.start, x.sectors);
            continue;
          }
          ++number;
          std::printf("    %d: partition %d%s  type %02X%s  start %u  %u sectors  %s \"%s\"\n", e, number,
                      Letters(i, number).c_str(), x.systemId, x.bootIndicator >= 0x80 ? " boot" : "", x.start,
                      x.sectors, FileSystemName(x.fileSystem), x.label);
        }
      }
      break;
    }
    case FT_NSR: {
      const MO_NSR& n = i.body.nsr;
      std::printf("  volume \"%s\"  main sequence at %u, reserve at %u\n", n.volumeId, n.mainVdsSector,
                  n.reserveVdsSector);
      int number = 0;
      for (int k = 0; k < n.partitionCount && k < 32; ++k) {
        const MO_NSR_PARTITION& p = n.partitions[k];
        if (p.contents != 0) ++number;
        std::printf("  partition %u%s  contents %u  start %u  %u sectors  %s \"%s\"\n", p.number,
                    p.contents ? Letters(i, number).c_str() : "", p.contents, p.start, p.sectors,
                    FileSystemName(p.fileSystem), p.label);
      }
      for (uint32_t k = 0; k < n.freeExtentCount && k < 32; ++k)
        std::printf("  free  start %u  %u sectors\n", n.freeExtents[k].start, n.freeExtents[k].sectors);
      break;
    }
    case FT_KZT: {
      const MO_KZT& k = i.body.kzt;
      std::printf("  area start %u  %u sectors\n", k.areaStart, k.areaSectors);
      for (int e = 0; e < k.entryCount && e < 10; ++e)
        std::printf("  entry %d  type %02X  start %u  %u sectors  %s \"%s\"\n", e, k.entries[e].systemId,
                    k.entries[e].start, k.entries[e].sectors, FileSystemName(k.entries[e].fileSystem),
                    k.entries[e].label);
      break;
    }
    default:
      break;
  }
  if (message) std::printf("  message %d\n", message);
  if (question) std::printf("  question %d\n", question);
  if (!result) std::printf("  the scan reports the medium as not usable\n");
}

int ScanDrive(platform::Host& host, int drive, const ScanArgs& a, bool json) {
  std::string target;
  if (!host.dosDevices || !platform::Ok(host.dosDevices->Query("PhysicalMo" + std::to_string(drive), &target))) {
    std::fprintf(stderr, "kelvoran-cli: there is no MO %d\n", drive);
    return kExitFailed;
  }
  MO_MEDIA_INFO info;
  CMediaEngine engine(host, static_cast<uint32_t>(drive), &info, nullptr);
  const int result = engine.Scan(a.edit ? 1 : 0);
  const CMoDevice::ReadStats stats = engine.readStats();
  const bool locked = a.edit && result == 1;
  engine.Close();
  if (json) {
    Json out = {{"drive", drive},
                          {"result", result},
                          {"errorMessage", engine.message()},
                          {"questionMessage", engine.question()},
                          {"mediaInfo", RecordJson(info)}};
    if (a.edit) out["volumesLocked"] = locked;
    if (a.stats) out["stats"] = {{"sectorsRead", stats.sectors}, {"reads", stats.reads}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    PrintText(drive, info, result, engine.message(), engine.question());
    if (a.edit) std::printf("  volumes %s\n", locked ? "locked, then released" : "not locked");
    if (a.stats)
      std::printf("  %llu sectors read in %llu reads\n", static_cast<unsigned long long>(stats.sectors),
                  static_cast<unsigned long long>(stats.reads));
  }
  return kExitOk;
}

// A one-drive machine in a temporary folder with the image inserted read-only: the user's
// file is never written, and no machine of the user's is touched.
int ScanImage(const ScanArgs& a, bool json) {
  std::error_code ec;
  const std::filesystem::path image = std::filesystem::canonical(a.image, ec);
  struct stat st;
  if (ec || ::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kelvoran-cli: %s: not a readable image file\n", a.image.c_str());
    return kExitFailed;
  }
  const uint64_t count = static_cast<uint64_t>(st.st_size) / a.sectorSize;
  if (count == 0 || count > UINT32_MAX) {
    std::fprintf(stderr, "kelvoran-cli: %s: no whole number of sectors of %u bytes fits\n", a.image.c_str(),
                 a.sectorSize);
    return kExitFailed;
  }
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/kelvoran-scan.XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::fprintf(stderr, "kelvoran-cli: cannot make a temporary machine\n");
    return kExitFailed;
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(dir, e);  // the image lies outside and is not followed
    }
  } cleanup{dir};
  const std::string root = dir + "/machine";
  machine::MachinePaths paths{root};
  std::string error;
  machine::InitOptions options;
  options.empty = true;
  bool ok = machine::InitMachine(paths, options, &error);
  if (ok) {
    machine::DriveStore store(paths);
    ok = store.Update(
        [&](machine::MachineState& s, std::string*) {
          machine::Medium m;
          m.name = "image";
          m.image = image.string();
          m.bytesPerSector = a.sectorSize;
          m.sectors = static_cast<uint32_t>(count);
          m.readOnlyImage = true;
          s.drives.push_back(machine::Drive{});
          s.drives.back().scsi = machine::ScsiAddressValue{};
          s.media[m.name] = m;
          s.Insert(0, m.name);
          return true;
        },
        &error);
  }
  ok = ok && machine::Boot(paths, 1, &error);
  std::unique_ptr<machine::Machine> m = ok ? machine::Machine::OpenExisting(root, &error) : nullptr;
  if (!m) {
    std::fprintf(stderr, "kelvoran-cli: cannot make a temporary machine: %s\n", error.c_str());
    return kExitFailed;
  }
  return ScanDrive(m->host(), 0, a, json);
}

}  // namespace

bool ScanNeedsMachine(const Context& ctx) {
  for (const std::string& w : ctx.args)
    if (w == "--image") return false;
  return true;
}

int ScanCommand(Context& ctx) {
  ScanArgs a;
  if (int bad = Parse(ctx.args, &a)) return bad;
  if (!a.image.empty()) return ScanImage(a, ctx.json);
  if (!ctx.machine) return Usage("scan N needs a machine");
  return ScanDrive(ctx.machine->host(), a.drive, a, ctx.json);
}

}  // namespace cli
