#include "support/record_builders.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {
namespace {

template <size_t N>
void SetText(char (&to)[N], const char* from) {
  std::memset(to, 0, N);
  std::strncpy(to, from ? from : "", N - 1);
}

uint8_t Type(const MO_PC_ENTRY& e) { return e.systemId & 0x3F; }

int FirstBlank(const MO_PC_TABLE& table) {
  for (int j = 0; j < 4; ++j) {
    if (table.entries[j].systemId == 0) return j;
  }
  return -1;
}

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

MO_MEDIA_INFO BlankRecord(uint32_t formatType, uint32_t totalSectors, uint32_t bytesPerSector,
                          uint32_t sectorsPerTrack, uint32_t tracksPerCylinder) {
  MO_MEDIA_INFO info;
  std::memset(&info, 0, sizeof info);
  info.bytesPerSector = bytesPerSector;
  info.sectorsPerTrack = sectorsPerTrack;
  info.tracksPerCylinder = tracksPerCylinder;
  info.totalSectors = totalSectors;
  info.formatType = formatType;
  for (int i = 0; i < 26; ++i) info.driveLetters[i] = i < 4 ? DL_OTHER : DL_FREE;
  return info;
}

void GiveLetters(MO_MEDIA_INFO& info, char first, int count) {
  for (int k = 0; k < count; ++k) info.driveLetters[first - 'A' + k] = static_cast<uint8_t>(k + 1);
}

MO_MEDIA_INFO PcAtRecord(uint32_t totalSectors, uint32_t bytesPerSector, uint32_t sectorsPerTrack,
                         uint32_t tracksPerCylinder) {
  MO_MEDIA_INFO info = BlankRecord(FT_PCAT, totalSectors, bytesPerSector, sectorsPerTrack, tracksPerCylinder);
  MO_PC_AT& pc = info.body.pcAt;
  const uint32_t cylinder = sectorsPerTrack * tracksPerCylinder;
  pc.tableCount = 1;
  pc.bytesPerSector = bytesPerSector;
  pc.unitSectors = 32;
  pc.usableSectors = totalSectors - totalSectors % 32;
  pc.tables[0].state = ST_PRESENT;
  pc.tables[0].regionSectors = cylinder ? totalSectors - totalSectors % cylinder : totalSectors;
  return info;
}

uint32_t AddPrimary(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors, uint8_t systemId, uint16_t fileSystem,
                    const char* label) {
  MO_PC_TABLE& table = info.body.pcAt.tables[0];
  const int j = FirstBlank(table);
  if (j < 0) return UINT32_MAX;
  MO_PC_ENTRY& e = table.entries[j];
  e.state = ST_PRESENT;
  e.systemId = systemId;
  e.start = start;
  e.sectors = sectors;
  e.fileSystem = fileSystem;
  SetText(e.label, label);
  return static_cast<uint32_t>(j);
}

void AddExtended(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors) {
  MO_PC_AT& pc = info.body.pcAt;
  MO_PC_ENTRY& link = pc.tables[0].entries[FirstBlank(pc.tables[0])];
  link.state = ST_PRESENT;
  link.systemId = 0x05;
  link.start = start;
  link.sectors = sectors;
  pc.extendedStart = start;
  pc.extendedSectors = sectors;
  MO_PC_TABLE& ebr = pc.tables[pc.tableCount++];
  ebr.state = ST_PRESENT;
  ebr.sector = start;
  ebr.regionSectors = sectors;
}

uint32_t AddLogical(MO_MEDIA_INFO& info, uint32_t ebrSector, uint32_t regionSectors, uint32_t sectors,
                    uint8_t systemId, uint16_t fileSystem, const char* label) {
  MO_PC_AT& pc = info.body.pcAt;
  int t = 1;
  if (ebrSector != pc.tables[1].sector) {
    MO_PC_TABLE& last = pc.tables[pc.tableCount - 1];
    MO_PC_ENTRY& link = last.entries[FirstBlank(last)];
    link.state = ST_PRESENT;
    link.systemId = 0x05;
    link.start = ebrSector - pc.extendedStart;
    link.sectors = regionSectors;
    t = pc.tableCount++;
    MO_PC_TABLE& ebr = pc.tables[t];
    ebr.state = ST_PRESENT;
    ebr.sector = ebrSector;
    ebr.regionSectors = regionSectors;
  }
  MO_PC_TABLE& table = pc.tables[t];
  // The drive goes first, ahead of the link, as partitioning tools write it.
  if (Type(table.entries[0]) != 0) std::memcpy(&table.entries[1], &table.entries[0], sizeof(MO_PC_ENTRY));
  MO_PC_ENTRY& e = table.entries[0];
  std::memset(&e, 0, sizeof e);
  e.state = ST_PRESENT;
  e.systemId = systemId;
  e.start = info.sectorsPerTrack;
  e.sectors = sectors;
  e.fileSystem = fileSystem;
  SetText(e.label, label);
  return static_cast<uint32_t>(4 * t);
}

std::vector<ChainLink> WalkChain(const MO_MEDIA_INFO& info) {
  const MO_PC_AT& pc = info.body.pcAt;
  std::vector<ChainLink> chain;
  const MO_PC_TABLE* table = &pc.tables[0];
  bool master = true;
  while (chain.size() < 17) {
    const MO_PC_ENTRY* link = nullptr;
    for (const MO_PC_ENTRY& e : table->entries) {
      if (Type(e) == 5) link = &e;
    }
    if (!link) break;
    const uint32_t sector = master ? link->start : pc.extendedStart + link->start;
    chain.push_back({sector, link->sectors});
    master = false;
    table = nullptr;
    for (int t = 1; t < pc.tableCount && t < 16; ++t) {
      if (pc.tables[t].sector == sector) table = &pc.tables[t];
    }
    if (!table) break;
  }
  return chain;
}

MO_MEDIA_INFO NsrRecord(uint32_t totalSectors, uint32_t bytesPerSector, const char* volumeId) {
  MO_MEDIA_INFO info = BlankRecord(FT_NSR, totalSectors, bytesPerSector);
  MO_NSR& nsr = info.body.nsr;
  nsr.bytesPerSector = bytesPerSector;
  nsr.mainVdsSector = 257;
  nsr.reserveVdsSector = totalSectors - 512;
  nsr.state = ST_PRESENT;
  SetText(nsr.volumeId, volumeId);
  nsr.freeExtentCount = 1;
  nsr.freeExtents[0] = {512, totalSectors - 1024};
  return info;
}

bool AddNsrPartition(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors, uint16_t contents, uint16_t fileSystem,
                     const char* label) {
  MO_NSR& nsr = info.body.nsr;
  const uint64_t end = uint64_t{start} + sectors;
  std::vector<MO_EXTENT> extents(nsr.freeExtents, nsr.freeExtents + nsr.freeExtentCount);
  bool carved = false;
  for (size_t i = 0; i < extents.size() && !carved; ++i) {
    const MO_EXTENT x = extents[i];
    const uint64_t xEnd = uint64_t{x.start} + x.sectors;
    if (start < x.start || end > xEnd) continue;
    std::vector<MO_EXTENT> pieces;
    if (start > x.start) pieces.push_back({x.start, start - x.start});
    if (end < xEnd) pieces.push_back({static_cast<uint32_t>(end), static_cast<uint32_t>(xEnd - end)});
    extents.erase(extents.begin() + static_cast<long>(i));
    extents.insert(extents.begin() + static_cast<long>(i), pieces.begin(), pieces.end());
    carved = true;
  }
  if (!carved || extents.size() > 32 || nsr.partitionCount >= 32) return false;
  std::memset(nsr.freeExtents, 0, sizeof nsr.freeExtents);
  std::copy(extents.begin(), extents.end(), nsr.freeExtents);
  nsr.freeExtentCount = static_cast<uint32_t>(extents.size());
  MO_NSR_PARTITION& p = nsr.partitions[nsr.partitionCount];
  p.state = ST_PRESENT;
  p.contents = contents;
  p.descriptorSector = 258 + static_cast<uint32_t>(nsr.partitionCount);
  p.start = start;
  p.sectors = sectors;
  p.fileSystem = fileSystem;
  p.number = static_cast<uint16_t>(nsr.partitionCount);
  SetText(p.label, label);
  ++nsr.partitionCount;
  return true;
}

MO_MEDIA_INFO SuperFloppyRecord(uint32_t totalSectors, uint32_t volumeSectors, uint32_t formatType,
                                uint32_t bytesPerSector, const char* label) {
  MO_MEDIA_INFO info = BlankRecord(formatType, totalSectors, bytesPerSector);
  MO_SUPER_FLOPPY& sf = info.body.superFloppy;
  sf.mediaBytesPerSector = sf.volumeBytesPerSector = bytesPerSector;
  sf.mediaSectors = totalSectors;
  sf.volumeSectors = volumeSectors;
  sf.state = ST_PRESENT;
  sf.mediaDescriptor = sf.firstFatByte = 0xF0;
  SetText(sf.label, label);
  return info;
}

MO_MEDIA_INFO KztRecord(uint32_t totalSectors, uint32_t areaStart, uint32_t areaSectors, uint32_t bytesPerSector) {
  MO_MEDIA_INFO info = BlankRecord(FT_KZT, totalSectors, bytesPerSector);
  MO_KZT& kzt = info.body.kzt;
  kzt.bytesPerSector = bytesPerSector;
  kzt.areaStart = areaStart;
  kzt.areaSectors = areaSectors;
  kzt.state = 1;
  return info;
}

void AddKztEntry(MO_MEDIA_INFO& info, uint8_t systemId, uint32_t start, uint32_t sectors, uint16_t fileSystem,
                 const char* label) {
  MO_KZT& kzt = info.body.kzt;
  MO_PC_ENTRY& e = kzt.entries[kzt.entryCount++];
  e.state = ST_PRESENT;
  e.systemId = systemId;
  e.start = start;
  e.sectors = sectors;
  e.fileSystem = fileSystem;
  SetText(e.label, label);
}

MO_LAYOUT_ITEM Request(uint32_t firstSector, uint32_t sectors, uint16_t fileSystem, const char* label,
                       uint32_t quick) {
  MO_LAYOUT_ITEM item;
  std::memset(&item, 0, sizeof item);
  item.firstSector = firstSector;
  item.sectors = sectors;
  item.fileSystem = fileSystem;
  item.quick = quick;
  SetText(item.label, label);
  return item;
}

MO_LAYOUT_ITEM Request(const MO_LAYOUT_ITEM& from, uint16_t fileSystem, const char* label, uint32_t quick) {
  MO_LAYOUT_ITEM item = from;
  item.fileSystem = fileSystem;
  item.quick = quick;
  SetText(item.label, label);
  return item;
}

bool PcAtRecordFromImage(const std::string& path, uint32_t bytesPerSector, uint32_t sectorsPerTrack,
                         uint32_t tracksPerCylinder, MO_MEDIA_INFO* info) {
  std::ifstream image(path, std::ios::binary);
  if (!image) return false;
  image.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(image.tellg());
  auto readTable = [&](uint32_t sector, unsigned char* out) {
    image.clear();
    image.seekg(static_cast<std::streamoff>(uint64_t{sector} * bytesPerSector));
    image.read(reinterpret_cast<char*>(out), 512);
    return image.gcount() == 512 && out[510] == 0x55 && out[511] == 0xAA;
  };
  *info = PcAtRecord(static_cast<uint32_t>(size / bytesPerSector), bytesPerSector, sectorsPerTrack, tracksPerCylinder);
  MO_PC_AT& pc = info->body.pcAt;
  unsigned char sector[512];
  uint32_t tableSector = 0;
  for (int t = 0; t < 16; ++t) {
    if (!readTable(tableSector, sector)) return false;
    MO_PC_TABLE& table = pc.tables[t];
    uint32_t next = 0;
    uint32_t nextRegion = 0;
    for (int j = 0; j < 4; ++j) {
      const unsigned char* raw = sector + 446 + 16 * j;
      MO_PC_ENTRY& e = table.entries[j];
      e.bootIndicator = raw[0];
      e.systemId = raw[4];
      e.start = Le32(raw + 8);
      e.sectors = Le32(raw + 12);
      if (Type(e) == 0) {
        std::memset(&e, 0, sizeof e);
        continue;
      }
      e.state = ST_PRESENT;
      if (Type(e) == 5) {
        next = t == 0 ? e.start : pc.extendedStart + e.start;
        nextRegion = e.sectors;
        if (t == 0) {
          pc.extendedStart = e.start;
          pc.extendedSectors = e.sectors;
        }
        continue;
      }
      const uint8_t type = Type(e);
      e.fileSystem = (type == 1 || type == 4 || type == 6 || type == 7) ? FS_UNFORMATTED : FS_UNKNOWN;
    }
    if (next == 0 || t == 15) break;
    pc.tables[t + 1].state = ST_PRESENT;
    pc.tables[t + 1].sector = next;
    pc.tables[t + 1].regionSectors = nextRegion;
    pc.tableCount = t + 2;
    tableSector = next;
  }
  return true;
}

std::string DescribeView(const MO_LAYOUT_VIEW& view) {
  std::ostringstream out;
  out << "formatType " << view.formatType << " notEditable " << int{view.notEditable} << " changed "
      << int{view.changed} << " items " << view.itemCount << "\n";
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& item = view.items[i];
    out << "  [" << i << "] first " << item.firstSector << " sectors " << item.sectors << " fs " << item.fileSystem
        << " slot " << item.slot << " logical " << item.logical << " letter " << item.letter << " commands "
        << item.commands << " label '" << item.label << "'\n";
  }
  return out.str();
}

}  // namespace testsupport
