#include "tools/kelvoran-cli/drive_report.h"

#include <cstdio>
#include <cstring>

#include "app/string_table.h"

namespace cli {

using nlohmann::json;

namespace {

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

json EntryJson(const MO_PC_ENTRY& e) {
  return {{"state", e.state},     {"bootIndicator", e.bootIndicator}, {"systemId", e.systemId},
          {"start", e.start},     {"sectors", e.sectors},             {"fileSystem", e.fileSystem},
          {"label", Text(e.label, sizeof e.label)}};
}

}  // namespace

std::string FormatName(uint32_t formatType) {
  std::string_view s = CStringTable::Load(formatType);
  return s.empty() ? "type " + std::to_string(formatType) : std::string(s);
}

std::string ScsiText(const int16_t* scsi) {
  if (!scsi) return "-";
  return std::to_string(scsi[0]) + ":" + std::to_string(scsi[1]) + ":" + std::to_string(scsi[2]) + ":" +
         std::to_string(scsi[3]);
}

std::string LettersText(const MO_MEDIA_INFO& info) {
  std::string out;
  for (int i = 0; i < 26; ++i) {
    const uint8_t v = info.driveLetters[i];
    if (v == DL_FREE || v == DL_OTHER) continue;
    if (!out.empty()) out += ' ';
    out += static_cast<char>('A' + i);
    out += ":" + std::to_string(v);
  }
  return out.empty() ? "-" : out;
}

json LettersJson(const MO_MEDIA_INFO& info) {
  json out = json::array();
  for (int i = 0; i < 26; ++i) {
    const uint8_t v = info.driveLetters[i];
    if (v == DL_FREE || v == DL_OTHER) continue;
    out.push_back({{"letter", std::string(1, static_cast<char>('A' + i))}, {"partition", v}});
  }
  return out;
}

json MediaInfoJson(const MO_MEDIA_INFO& m) {
  json j = {{"unformatted", m.unformatted},
            {"notEditable", m.notEditable},
            {"physicalFormat", m.physicalFormat},
            {"newLayout", m.newLayout},
            {"ntfsPresent", m.ntfsPresent},
            {"changed", m.changed},
            {"bytesPerSector", m.bytesPerSector},
            {"sectorsPerTrack", m.sectorsPerTrack},
            {"tracksPerCylinder", m.tracksPerCylinder},
            {"totalSectors", m.totalSectors},
            {"driveLetters", json::array()},
            {"formatType", m.formatType}};
  for (uint8_t v : m.driveLetters) j["driveLetters"].push_back(v);
  switch (m.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& s = m.body.superFloppy;
      j["superFloppy"] = {{"mediaBytesPerSector", s.mediaBytesPerSector},
                          {"volumeBytesPerSector", s.volumeBytesPerSector},
                          {"mediaSectors", s.mediaSectors},
                          {"volumeSectors", s.volumeSectors},
                          {"state", s.state},
                          {"mediaDescriptor", s.mediaDescriptor},
                          {"firstFatByte", s.firstFatByte},
                          {"label", Text(s.label, sizeof s.label)}};
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& p = m.body.pcAt;
      json tables = json::array();
      for (int t = 0; t < p.tableCount && t < 16; ++t) {
        json entries = json::array();
        for (const MO_PC_ENTRY& e : p.tables[t].entries) entries.push_back(EntryJson(e));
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
      const MO_NSR& n = m.body.nsr;
      json parts = json::array();
      for (int i = 0; i < n.partitionCount && i < 32; ++i) {
        const MO_NSR_PARTITION& q = n.partitions[i];
        parts.push_back({{"state", q.state},
                         {"contents", q.contents},
                         {"descriptorSector", q.descriptorSector},
                         {"start", q.start},
                         {"sectors", q.sectors},
                         {"fileSystem", q.fileSystem},
                         {"number", q.number},
                         {"label", Text(q.label, sizeof q.label)}});
      }
      json extents = json::array();
      for (uint32_t i = 0; i < n.freeExtentCount && i < 32; ++i)
        extents.push_back({{"start", n.freeExtents[i].start}, {"sectors", n.freeExtents[i].sectors}});
      j["nsr"] = {{"partitionCount", n.partitionCount},
                  {"bytesPerSector", n.bytesPerSector},
                  {"areaStart", n.areaStart},
                  {"areaSectors", n.areaSectors},
                  {"mainVdsSector", n.mainVdsSector},
                  {"reserveVdsSector", n.reserveVdsSector},
                  {"state", n.state},
                  {"volumeId", Text(n.volumeId, sizeof n.volumeId)},
                  {"partitions", parts},
                  {"freeExtents", extents}};
      break;
    }
    case FT_KZT: {
      const MO_KZT& k = m.body.kzt;
      json entries = json::array();
      for (int i = 0; i < k.entryCount && i < 10; ++i) entries.push_back(EntryJson(k.entries[i]));
      j["kzt"] = {{"entryCount", k.entryCount}, {"bytesPerSector", k.bytesPerSector}, {"areaStart", k.areaStart},
                  {"areaSectors", k.areaSectors}, {"state", k.state}, {"entries", entries}};
      break;
    }
    default:
      break;
  }
  return j;
}

json LayoutViewJson(const MO_LAYOUT_VIEW& v) {
  json items = json::array();
  for (uint32_t i = 0; i < v.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& it = v.items[i];
    items.push_back({{"commands", it.commands},
                     {"logical", it.logical},
                     {"slot", it.slot},
                     {"fileSystem", it.fileSystem},
                     {"label", Text(it.label, sizeof it.label)},
                     {"letter", it.letter ? std::string(1, static_cast<char>('A' + it.letter)) : std::string()},
                     {"firstSector", it.firstSector},
                     {"sectors", it.sectors}});
  }
  return {{"formatType", v.formatType}, {"notEditable", v.notEditable}, {"items", items}};
}

void PrintDriveText(const CMoDrive& drive, const MO_LAYOUT_VIEW& view) {
  const MO_MEDIA_INFO& m = drive.mediaInfo;
  std::printf("MO %d: %s\n", drive.index, FormatName(m.formatType).c_str());
  if (m.totalSectors)
    std::printf("  %u sectors of %u bytes, %u sectors per track, %u tracks per cylinder\n", m.totalSectors,
                m.bytesPerSector, m.sectorsPerTrack, m.tracksPerCylinder);
  std::printf("  letters %s%s\n", LettersText(m).c_str(), m.notEditable ? ", not editable" : "");
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& it = view.items[i];
    const std::string fs(CStringTable::Load(it.fileSystem));
    std::printf("  %-10u %10u sectors  %-10s %s%-11s %s\n", it.firstSector, it.sectors,
                fs.empty() ? "?" : fs.c_str(), it.logical ? "logical " : "", "",
                Text(it.label, sizeof it.label).c_str());
    if (it.letter) std::printf("             letter %c:\n", static_cast<char>('A' + it.letter));
  }
}

}  // namespace cli
