#include "tools/kelvoran-cli/drive_report.h"

#include "app/found_contents.h"

#include <cstdio>
#include <cstring>

#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/label_text.h"

namespace cli {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Text of the record comes from the medium: shown only as platform::ShownText makes it.
std::string Text(const char* field, size_t size) {
  return platform::ShownText(std::string_view(field, strnlen(field, size)));
}

// Pads to width characters, not bytes, so that a column of labels stays a column.
std::string Padded(const std::string& text, size_t width) {
  const size_t n = platform::Utf8Length(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

// A count read from the medium is only trusted within its array.
int ValidCount(int32_t count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }

std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

ordered_json EntryJson(const MO_PC_ENTRY& e) {
  ordered_json j;
  j["state"] = e.state;
  j["bootIndicator"] = e.bootIndicator;
  j["systemId"] = e.systemId;
  j["start"] = e.start;
  j["sectors"] = e.sectors;
  j["fileSystem"] = e.fileSystem;
  j["label"] = Text(e.label, sizeof e.label);
  return j;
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

ordered_json MediaInfoJson(const MO_MEDIA_INFO& m) {
  ordered_json j;
  j["unformatted"] = m.unformatted;
  j["notEditable"] = m.notEditable;
  j["physicalFormat"] = m.physicalFormat;
  j["newLayout"] = m.newLayout;
  j["ntfsPresent"] = m.ntfsPresent;
  j["changed"] = m.changed;
  j["bytesPerSector"] = m.bytesPerSector;
  j["sectorsPerTrack"] = m.sectorsPerTrack;
  j["tracksPerCylinder"] = m.tracksPerCylinder;
  j["totalSectors"] = m.totalSectors;
  j["driveLetters"] = ordered_json::array();
  for (uint8_t v : m.driveLetters) j["driveLetters"].push_back(v);
  j["formatType"] = m.formatType;
  switch (m.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& s = m.body.superFloppy;
      ordered_json b;
      b["mediaBytesPerSector"] = s.mediaBytesPerSector;
      b["volumeBytesPerSector"] = s.volumeBytesPerSector;
      b["mediaSectors"] = s.mediaSectors;
      b["volumeSectors"] = s.volumeSectors;
      b["state"] = s.state;
      b["mediaDescriptor"] = s.mediaDescriptor;
      b["firstFatByte"] = s.firstFatByte;
      b["label"] = Text(s.label, sizeof s.label);
      j["superFloppy"] = b;
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& p = m.body.pcAt;
      ordered_json b;
      b["tableCount"] = p.tableCount;
      b["bytesPerSector"] = p.bytesPerSector;
      b["unitSectors"] = p.unitSectors;
      b["usableSectors"] = p.usableSectors;
      b["extendedStart"] = p.extendedStart;
      b["extendedSectors"] = p.extendedSectors;
      b["tables"] = ordered_json::array();
      for (int t = 0; t < ValidCount(p.tableCount, 16); ++t) {
        const MO_PC_TABLE& table = p.tables[t];
        ordered_json tj;
        tj["state"] = table.state;
        tj["sector"] = table.sector;
        tj["regionSectors"] = table.regionSectors;
        tj["entries"] = ordered_json::array();
        for (const MO_PC_ENTRY& e : table.entries) tj["entries"].push_back(EntryJson(e));
        b["tables"].push_back(tj);
      }
      j["pcAt"] = b;
      break;
    }
    case FT_NSR: {
      const MO_NSR& n = m.body.nsr;
      ordered_json b;
      b["partitionCount"] = n.partitionCount;
      b["freeExtentCount"] = n.freeExtentCount;
      b["bytesPerSector"] = n.bytesPerSector;
      b["areaStart"] = n.areaStart;
      b["areaSectors"] = n.areaSectors;
      b["mainVdsSector"] = n.mainVdsSector;
      b["reserveVdsSector"] = n.reserveVdsSector;
      b["state"] = n.state;
      b["volumeId"] = Text(n.volumeId, sizeof n.volumeId);
      b["partitions"] = ordered_json::array();
      for (int i = 0; i < ValidCount(n.partitionCount, 32); ++i) {
        const MO_NSR_PARTITION& q = n.partitions[i];
        ordered_json pj;
        pj["state"] = q.state;
        pj["contents"] = q.contents;
        pj["descriptorSector"] = q.descriptorSector;
        pj["start"] = q.start;
        pj["sectors"] = q.sectors;
        pj["fileSystem"] = q.fileSystem;
        pj["number"] = q.number;
        pj["label"] = Text(q.label, sizeof q.label);
        b["partitions"].push_back(pj);
      }
      b["freeExtents"] = ordered_json::array();
      for (uint32_t i = 0; i < n.freeExtentCount && i < 32; ++i) {
        ordered_json ej;
        ej["start"] = n.freeExtents[i].start;
        ej["sectors"] = n.freeExtents[i].sectors;
        b["freeExtents"].push_back(ej);
      }
      j["nsr"] = b;
      break;
    }
    case FT_KZT: {
      const MO_KZT& k = m.body.kzt;
      ordered_json b;
      b["entryCount"] = k.entryCount;
      b["bytesPerSector"] = k.bytesPerSector;
      b["areaStart"] = k.areaStart;
      b["areaSectors"] = k.areaSectors;
      b["state"] = k.state;
      b["entries"] = ordered_json::array();
      for (int i = 0; i < ValidCount(k.entryCount, 10); ++i) b["entries"].push_back(EntryJson(k.entries[i]));
      j["kzt"] = b;
      break;
    }
    default:
      break;
  }
  return j;
}

ordered_json LayoutViewJson(const MO_LAYOUT_VIEW& v) {
  ordered_json j;
  j["totalSectors"] = v.totalSectors;
  j["bytesPerSector"] = v.bytesPerSector;
  j["sectorsPerTrack"] = v.sectorsPerTrack;
  j["tracksPerCylinder"] = v.tracksPerCylinder;
  j["wasUnformatted"] = v.wasUnformatted;
  j["notEditable"] = v.notEditable;
  j["physicalFormat"] = v.physicalFormat;
  j["newLayout"] = v.newLayout;
  j["quickFormat"] = v.quickFormat;
  j["changed"] = v.changed;
  j["volumeLabel"] = Text(v.volumeLabel, sizeof v.volumeLabel);
  j["formatType"] = v.formatType;
  j["itemCount"] = v.itemCount;
  j["items"] = ordered_json::array();
  for (uint32_t i = 0; i < v.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& it = v.items[i];
    ordered_json ij;
    ij["commands"] = it.commands;
    ij["width"] = it.width;
    ij["logical"] = it.logical;
    ij["quick"] = it.quick;
    ij["slot"] = it.slot;
    ij["fileSystem"] = it.fileSystem;
    ij["label"] = Text(it.label, sizeof it.label);
    ij["letter"] = it.letter;
    ij["sectors"] = it.sectors;
    ij["firstSector"] = it.firstSector;
    j["items"].push_back(ij);
  }
  return j;
}

std::string CommandNames(uint32_t commands) {
  static const struct {
    uint32_t flag;
    const char* name;
  } kNames[] = {{CMD_DELETE, "Delete"},   {CMD_CREATE, "Create"}, {CMD_LABEL, "Label"}, {CMD_REFORMAT, "Reformat"},
                {CMD_CREATE_EXTENDED, "Create Extended"}, {CMD_CONVERT, "Convert Disk"}};
  std::string out;
  for (const auto& n : kNames) {
    if (!(commands & n.flag)) continue;
    if (!out.empty()) out += ", ";
    out += n.name;
  }
  return out.empty() ? "-" : out;
}

namespace {

std::string FileSystemName(uint32_t fileSystem) {
  if (fileSystem == 0) return "-";
  std::string_view s = CStringTable::Load(fileSystem);
  return s.empty() ? "fs " + std::to_string(fileSystem) : std::string(s);
}

std::string Quoted(const char* field, size_t size) {
  const std::string t = Text(field, size);
  return t.empty() ? "no label" : "\"" + t + "\"";
}

void PrintEntry(const char* what, int index, const MO_PC_ENTRY& e) {
  std::printf("      %s %d: type %02X%s, start %u, %u sectors", what, index, e.systemId,
              e.bootIndicator ? (" boot " + Hex2(e.bootIndicator)).c_str() : "", e.start, e.sectors);
  if ((e.systemId & 0x3F) == 5) std::printf(", extended link\n");
  else std::printf(", %s, %s\n", FileSystemName(e.fileSystem).c_str(), Quoted(e.label, sizeof e.label).c_str());
}

void PrintRecordBody(const MO_MEDIA_INFO& m) {
  switch (m.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& s = m.body.superFloppy;
      std::printf("    volume: FAT, %u medium sectors (parameter block of %u-byte sectors), media byte %s, "
                  "first FAT byte %s, %s\n",
                  s.volumeSectors, s.volumeBytesPerSector, Hex2(s.mediaDescriptor).c_str(),
                  Hex2(s.firstFatByte).c_str(), Quoted(s.label, sizeof s.label).c_str());
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& p = m.body.pcAt;
      if (p.extendedSectors)
        std::printf("    extended partition: start %u, %u sectors\n", p.extendedStart, p.extendedSectors);
      for (int t = 0; t < ValidCount(p.tableCount, 16); ++t) {
        const MO_PC_TABLE& table = p.tables[t];
        std::printf("    table %d at sector %u, region %u sectors\n", t, table.sector, table.regionSectors);
        for (int e = 0; e < 4; ++e)
          if (table.entries[e].systemId != 0) PrintEntry("entry", e, table.entries[e]);
      }
      break;
    }
    case FT_NSR: {
      const MO_NSR& n = m.body.nsr;
      std::printf("    volume %s, main descriptor sequence at sector %u", Quoted(n.volumeId, sizeof n.volumeId).c_str(),
                  n.mainVdsSector);
      if (n.reserveVdsSector) std::printf(", reserve at sector %u", n.reserveVdsSector);
      std::printf("\n");
      static const char* const kContents[] = {"other contents", "+FDC01", "+NSR02"};
      for (int i = 0; i < ValidCount(n.partitionCount, 32); ++i) {
        const MO_NSR_PARTITION& q = n.partitions[i];
        std::printf("      partition %d: number %u, %s, start %u, %u sectors, %s, %s\n", i, q.number,
                    kContents[q.contents <= 2 ? q.contents : 0], q.start, q.sectors,
                    FileSystemName(q.fileSystem).c_str(), Quoted(q.label, sizeof q.label).c_str());
      }
      for (uint32_t i = 0; i < n.freeExtentCount && i < 32; ++i)
        std::printf("      free extent: start %u, %u sectors\n", n.freeExtents[i].start, n.freeExtents[i].sectors);
      break;
    }
    case FT_KZT: {
      const MO_KZT& k = m.body.kzt;
      std::printf("    area: start %u, %u sectors\n", k.areaStart, k.areaSectors);
      for (int i = 0; i < ValidCount(k.entryCount, 10); ++i) PrintEntry("entry", i, k.entries[i]);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void PrintDriveText(const CMoDrive& drive, const MO_LAYOUT_VIEW& view) {
  const MO_MEDIA_INFO& m = drive.mediaInfo;
  std::printf("MO %d: %s\n", drive.index, FormatName(m.formatType).c_str());
  if (m.bytesPerSector)
    std::printf("  %u sectors of %u bytes, %u sectors per track, %u tracks per cylinder\n", m.totalSectors,
                m.bytesPerSector, m.sectorsPerTrack, m.tracksPerCylinder);
  // The view's flag: it adds the rules of the free areas to the scan's.
  std::printf("  letters %s%s\n", LettersText(m).c_str(), m.ntfsPresent ? ", NTFS volume with a letter" : "");
  if (view.notEditable) {
    const std::string why = NotEditableReason(m, drive.contents);
    std::printf("  not editable%s%s\n", why.empty() ? "" : ": ", why.c_str());
  }
  for (int32_t number : {drive.errorMessage, drive.questionMessage}) {
    if (number == 0) continue;
    const std::string_view text = CStringTable::Load(static_cast<uint32_t>(number));
    std::printf("  message %d: %.*s\n", number, static_cast<int>(text.size()), text.data());
  }
  PrintRecordBody(m);
  if (view.itemCount == 0) return;
  std::printf("  %-6s %-32s %-10s %8s %12s  %s\n", "letter", "label", "fs", "MB", "first", "commands");
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& it = view.items[i];
    const std::string letter = it.letter ? std::string(1, static_cast<char>('A' + it.letter)) + ":" : "-";
    const std::string label = Text(it.label, sizeof it.label);
    std::printf("  %-6s %s %-10s %8u %12u  %s%s\n", letter.c_str(), Padded(label.empty() ? "-" : label, 32).c_str(),
                FileSystemName(it.fileSystem).c_str(),
                CMessageHelper::SectorsToMegabytes(it.sectors, view.bytesPerSector, 0), it.firstSector,
                CommandNames(view.notEditable ? 0 : it.commands).c_str(), it.logical ? "  (in the extended partition)" : "");
  }
}

namespace {

const char* ChainBreakReason(uint32_t reason) {
  switch (reason) {
    case CHAIN_UNREADABLE: return "unreadable";
    case CHAIN_NO_SIGNATURE: return "no boot signature";
    case CHAIN_BAD_LINK: return "bad link";
    case CHAIN_TOO_LONG: return "too many extended boot records";
    default: return "intact";
  }
}

struct FoundPartition {
  int number;
  char letter;  // 0 when none
  uint64_t start;
  uint32_t sectors;
  uint8_t systemId;
};

// Numbered as the driver numbers partitions: every entry that is neither empty nor a link,
// master boot record first, then the extended boot records in chain order.
std::vector<FoundPartition> PartitionsBeforeBreak(const CMoDrive& drive) {
  std::vector<FoundPartition> out;
  const MO_PC_AT& pc = drive.chainBreak.found;
  int number = 0;
  for (int t = 0; t < pc.tableCount && t < 16; ++t)
    for (const MO_PC_ENTRY& e : pc.tables[t].entries) {
      if ((e.systemId & 0x3F) == 0 || (e.systemId & 0x3F) == 5) continue;
      FoundPartition p{++number, 0, uint64_t{pc.tables[t].sector} + e.start, e.sectors, e.systemId};
      for (int l = 0; l < 26; ++l)
        if (drive.mediaInfo.driveLetters[l] == number) p.letter = static_cast<char>('A' + l);
      out.push_back(p);
    }
  return out;
}

}  // namespace

nlohmann::ordered_json ChainBreakJson(const CMoDrive& drive) {
  if (drive.chainBreak.reason == CHAIN_INTACT) return nullptr;
  nlohmann::ordered_json j;
  j["sector"] = drive.chainBreak.sector;
  j["reason"] = ChainBreakReason(drive.chainBreak.reason);
  j["partitions"] = nlohmann::ordered_json::array();
  for (const FoundPartition& p : PartitionsBeforeBreak(drive)) {
    nlohmann::ordered_json e;
    e["number"] = p.number;
    e["letter"] = p.letter ? nlohmann::ordered_json(std::string(1, p.letter)) : nlohmann::ordered_json(nullptr);
    e["start"] = p.start;
    e["sectors"] = p.sectors;
    e["systemId"] = p.systemId;
    j["partitions"].push_back(e);
  }
  return j;
}

void PrintChainBreak(const CMoDrive& drive) {
  if (drive.chainBreak.reason == CHAIN_INTACT) return;
  const std::vector<FoundPartition> found = PartitionsBeforeBreak(drive);
  std::printf("  the extended chain breaks at sector %u (%s); %zu partition%s found before the break:\n",
              drive.chainBreak.sector, ChainBreakReason(drive.chainBreak.reason), found.size(),
              found.size() == 1 ? "" : "s");
  for (const FoundPartition& p : found)
    std::printf("    %c%c  partition %-2d  first sector %-10llu  %10u sectors  type %02X\n", p.letter ? p.letter : '-',
                p.letter ? ':' : ' ', p.number, static_cast<unsigned long long>(p.start), p.sectors, p.systemId);
  std::printf("  save what they hold (kelvoran-cli backup %d FILE copies the whole medium) before formatting\n",
              drive.index);
}

namespace {

const char* KindName(platform::FoundContent::Kind kind) {
  switch (kind) {
    case platform::FoundContent::Kind::kFileSystem: return "filesystem";
    case platform::FoundContent::Kind::kPartitionTable: return "partitionTable";
    case platform::FoundContent::Kind::kPartition: return "partition";
    case platform::FoundContent::Kind::kBlank: return "blank";
    case platform::FoundContent::Kind::kData: return "data";
  }
  return "";
}

}  // namespace

nlohmann::ordered_json ContentsJson(const CMoDrive& drive) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const uint32_t bps = drive.mediaInfo.bytesPerSector;
  for (const platform::FoundContent& c : drive.contents) {
    nlohmann::ordered_json j;
    j["kind"] = KindName(c.kind);
    j["type"] = platform::ShownText(c.type);
    j["name"] = ContentName(c);
    j["version"] = platform::ShownText(c.version);
    j["label"] = platform::ShownText(c.label);
    j["uuid"] = platform::ShownText(c.uuid);
    j["offset"] = c.offset;
    j["size"] = c.size;
    if (bps != 0) {
      j["firstSector"] = c.offset / bps;
      j["sectors"] = c.size / bps;
    }
    list.push_back(j);
  }
  return list;
}

void PrintContents(const CMoDrive& drive) {
  const uint32_t bps = drive.mediaInfo.bytesPerSector;
  if (drive.contents.empty()) {
    if (drive.mediaInfo.formatType == FT_UNKNOWN && drive.mediaInfo.totalSectors != 0)
      std::printf("  identified: nothing (no known partition table or file system)\n");
    return;
  }
  for (const platform::FoundContent& c : drive.contents) {
    const bool inner = c.kind == platform::FoundContent::Kind::kPartition ||
                       (c.kind == platform::FoundContent::Kind::kFileSystem && c.offset != 0 &&
                        drive.mediaInfo.formatType == FT_UNKNOWN);
    std::printf("  %sidentified: %s  first sector %llu, %llu sectors (%llu MB)%s%s\n", inner ? "  " : "",
                DescribeContent(c).c_str(), static_cast<unsigned long long>(bps ? c.offset / bps : 0),
                static_cast<unsigned long long>(bps ? c.size / bps : 0),
                static_cast<unsigned long long>(c.size / 1048576), c.uuid.empty() ? "" : ", UUID ",
                platform::ShownText(c.uuid).c_str());
  }
  if (HoldsData(drive.contents) && drive.chainBreak.reason == CHAIN_INTACT)
    std::printf("  save it before formatting: kelvoran-cli backup %d FILE copies the whole medium\n", drive.index);
}

}  // namespace cli
