#include "media/layout_view.h"

#include <algorithm>
#include <cstring>

#include "media/extent_list.h"
#include "platform/medium_layout.h"

namespace {

constexpr uint32_t kMegabyte = 1048576;

// Record texts may come from the medium: copy at most what both sides hold and always end
// the copy with a NUL.
template <size_t N, size_t M>
void CopyLabel(char (&to)[N], const char (&from)[M]) {
  size_t n = 0;
  while (n < M && n + 1 < N && from[n] != '\0') {
    to[n] = from[n];
    ++n;
  }
  std::memset(to + n, 0, N - n);
}

uint32_t SectorsPerMegabyte(uint32_t bytesPerSector) {
  return bytesPerSector ? kMegabyte / bytesPerSector : 0;
}

int Clamp(int32_t count, int limit) { return std::clamp<int32_t>(count, 0, limit); }

MO_LAYOUT_ITEM& AppendItem(MO_LAYOUT_VIEW& view) {
  MO_LAYOUT_ITEM& item = view.items[view.itemCount++];
  std::memset(&item, 0, sizeof item);
  return item;
}

void BuildSuperFloppy(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) {
  const MO_SUPER_FLOPPY& sf = info.body.superFloppy;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  MO_LAYOUT_ITEM& volume = AppendItem(view);
  volume.fileSystem = FS_FAT;
  volume.letter = LetterOfVolume(info, 0);
  volume.commands = volume.letter ? CMD_LABEL | CMD_CONVERT : 0;
  volume.sectors = sf.volumeSectors;
  CopyLabel(volume.label, sf.label);
  CopyLabel(view.volumeLabel, sf.label);
  view.quickFormat = (sf.state & ST_QUICK) ? 1 : 0;
  if (sf.state > 0xF) view.changed = 1;
  if (info.unformatted == 0 && uint64_t{sf.volumeSectors} + m < info.totalSectors) {
    // The unused tail of the medium, shown where it lies: after the volume.
    MO_LAYOUT_ITEM& rest = AppendItem(view);
    rest.fileSystem = FS_FREE;
    rest.sectors = info.totalSectors - sf.volumeSectors;
    rest.firstSector = sf.volumeSectors;
  }
}

uint32_t PartitionCommands(const MO_PC_ENTRY& entry, uint32_t letter) {
  uint32_t commands = CMD_DELETE;
  if (letter == 0) return commands;
  switch (entry.systemId & 0x3F) {
    case 0x01:
    case 0x04:
    case 0x06:
      commands |= CMD_REFORMAT;
      if (entry.fileSystem == FS_FAT) commands |= CMD_LABEL;
      break;
    case 0x07:
      commands |= CMD_REFORMAT;
      if (entry.fileSystem == FS_NTFS) commands |= CMD_LABEL;
      break;
    default:
      break;
  }
  return commands;
}

// Allocates in the list, treating a range that runs past sector 2^32 as a failure of the list.
bool Place(CExtentList& list, uint64_t first, uint64_t sectors) {
  if (first > UINT32_MAX || sectors > UINT32_MAX) return false;
  return list.Allocate(static_cast<uint32_t>(first), static_cast<uint32_t>(sectors), 0) == 1;
}

void BuildPcAt(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) {
  const MO_PC_AT& pc = info.body.pcAt;
  const int tableCount = Clamp(pc.tableCount, 16);
  const uint32_t c = info.sectorsPerTrack * info.tracksPerCylinder;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  const uint32_t e = pc.extendedStart;
  const uint32_t l = pc.extendedSectors;

  // Without a cylinder size nothing can be aligned; the layout is shown, not edited.
  if (c == 0) view.notEditable = 1;
  if (l != 0 && c != 0 && e % c != 0) view.notEditable = 1;

  // Phase 1: the partitions, and the link ranges inside the extended partition.
  CExtentList extended(e, l);
  bool extendedBroken = uint64_t{e} + l > uint64_t{UINT32_MAX} + 1;
  uint32_t acc = 0;
  uint32_t partitions = 0;
  for (int t = 0; t < tableCount; ++t) {
    const MO_PC_TABLE& table = pc.tables[t];
    acc |= table.state;
    for (int j = 0; j < 4; ++j) {
      const MO_PC_ENTRY& entry = table.entries[j];
      acc |= entry.state;
      if (platform::IsPcAtLink(entry.systemId)) {
        if (t >= 1 && !Place(extended, uint64_t{e} + entry.start, entry.sectors)) extendedBroken = true;
        continue;
      }
      if (!platform::TakesNumber(entry.systemId)) continue;
      if (partitions == MO_MAX_PC_PARTITIONS) {
        view.notEditable = 1;
        break;
      }
      MO_LAYOUT_ITEM& item = AppendItem(view);
      item.letter = LetterOfVolume(info, partitions);
      item.slot = 4 * t + j;
      item.firstSector = table.sector + entry.start;
      item.sectors = entry.sectors;
      item.logical = t >= 1 ? 1 : 0;
      item.fileSystem = entry.fileSystem;
      CopyLabel(item.label, entry.label);
      item.quick = (entry.state & ST_QUICK) ? 1 : 0;
      item.commands = PartitionCommands(entry, item.letter);
      ++partitions;
    }
  }
  if (acc > 0xF) view.changed = 1;
  if (c == 0) {
    SortItems(view);
    return;
  }

  // Phase 2: the free areas, table by table.
  uint32_t f = l != 0 ? CMD_CREATE : CMD_CREATE | CMD_CREATE_EXTENDED;
  // One more partition than the view lists would make the medium not editable.
  if (LetterOfVolume(info, partitions) == 0 || partitions >= MO_MAX_PC_PARTITIONS) f &= ~CMD_CREATE;
  const uint32_t minPartition = std::max(c, 2 * m);
  const uint32_t minExtended = std::max(2 * c, 3 * m);

  for (int t = 0; t < tableCount; ++t) {
    const MO_PC_TABLE& table = pc.tables[t];
    CExtentList own(table.sector, table.regionSectors);
    bool ownBroken = uint64_t{table.sector} + table.regionSectors > uint64_t{UINT32_MAX} + 1;
    int used = 0;
    bool holdsPartition = false;
    for (const MO_PC_ENTRY& entry : table.entries) {
      const uint8_t type = entry.systemId & 0x3F;
      if (type == 0) continue;
      ++used;
      if (type == 5) {
        if (t == 0 && !Place(own, entry.start, entry.sectors)) ownBroken = true;
        continue;
      }
      holdsPartition = true;
      const uint64_t first = uint64_t{table.sector} + entry.start;
      if (t == 1) {
        if (!Place(extended, first, entry.sectors)) extendedBroken = true;
      } else if (!Place(own, first, entry.sectors)) {
        ownBroken = true;
      }
    }
    if (t == 1) {
      f &= ~CMD_CREATE_EXTENDED;
      if (tableCount > 15) f &= ~CMD_CREATE;
      if (used == 0 && tableCount == 2) f |= CMD_DELETE;
    }
    const CExtentList& list = t == 1 ? extended : own;
    const bool broken = t == 1 ? extendedBroken : ownBroken;
    if (broken || list.Error() || list.OutOfMemory()) {
      view.notEditable = 1;
      continue;
    }
    if (t >= 2 && holdsPartition) continue;

    uint32_t s = 0;
    uint32_t n = 0;
    for (int i = 0; list.GetFree(i, &s, &n); ++i) {
      // An empty first extended boot record keeps its free area at the table itself.
      if (!(l != 0 && s == e) && s % c != 0) {
        const uint32_t pad = c - s % c;
        if (uint64_t{c} + pad > n) continue;
        s += pad;
        n -= pad;
      }
      n -= n % c;
      if (n < m) continue;
      uint32_t g = f;
      if (n < minPartition) g &= ~CMD_CREATE;
      if (t == 0) {
        if (used >= 4) g &= ~(CMD_CREATE | CMD_CREATE_EXTENDED);
        if (n < minExtended) g &= ~CMD_CREATE_EXTENDED;
      }
      AddFreeItem(view, s, n, 4 * t, g, t >= 1 ? 1 : 0);
    }
  }
  SortItems(view);
}

void BuildNsr(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) {
  const MO_NSR& nsr = info.body.nsr;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  CopyLabel(view.volumeLabel, nsr.volumeId);
  uint32_t acc = nsr.state;
  const int count = Clamp(nsr.partitionCount, 32);
  // Only partitions with known contents are volumes with a number; the driver numbers them alike.
  uint32_t volumes = 0;
  for (int i = 0; i < count; ++i) {
    const MO_NSR_PARTITION& p = nsr.partitions[i];
    acc |= p.state;
    MO_LAYOUT_ITEM& item = AppendItem(view);
    item.letter = p.contents != 0 ? LetterOfVolume(info, volumes++) : 0;
    item.slot = i;
    item.quick = (p.state & ST_QUICK) ? 1 : 0;
    item.firstSector = p.start;
    item.sectors = p.sectors;
    if (p.contents == 1) {
      item.fileSystem = p.fileSystem;
      CopyLabel(item.label, p.label);
      item.commands = CMD_DELETE;
      if (item.letter) {
        item.commands |= CMD_REFORMAT;
        if (p.fileSystem == FS_FAT) item.commands |= CMD_LABEL;
      }
    } else {
      item.fileSystem = p.contents == 2 ? FS_OTHER : FS_UNKNOWN;
    }
  }
  if (acc > 0xF) view.changed = 1;
  const uint32_t create = LetterOfVolume(info, volumes) && count < MO_MAX_NSR_PARTITIONS ? CMD_CREATE : 0;
  const int extents = static_cast<int>(std::min<uint32_t>(nsr.freeExtentCount, 32));
  for (int i = 0; i < extents; ++i) {
    const MO_EXTENT& x = nsr.freeExtents[i];
    if (x.sectors < m) continue;
    AddFreeItem(view, x.start, x.sectors, 0, uint64_t{x.sectors} >= 2ull * m ? create : 0, 0);
  }
  SortItems(view);
}

void BuildKzt(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) {
  const MO_KZT& kzt = info.body.kzt;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  view.notEditable = 1;
  CExtentList area(kzt.areaStart, kzt.areaSectors);
  bool broken = uint64_t{kzt.areaStart} + kzt.areaSectors > uint64_t{UINT32_MAX} + 1;
  const int count = Clamp(kzt.entryCount, 10);
  for (int i = 0; i < count; ++i) {
    const MO_PC_ENTRY& entry = kzt.entries[i];
    MO_LAYOUT_ITEM& item = AppendItem(view);
    item.letter = LetterOfVolume(info, i);
    item.firstSector = entry.start;
    item.sectors = entry.sectors;
    if (entry.systemId == 0x01 || entry.systemId == 0x06) {
      item.fileSystem = entry.fileSystem;
      CopyLabel(item.label, entry.label);
    } else {
      item.fileSystem = FS_UNKNOWN;
    }
    if (!Place(area, entry.start, entry.sectors)) broken = true;
  }
  if (broken || area.Error() || area.OutOfMemory()) return;
  uint32_t s = 0;
  uint32_t n = 0;
  for (int i = 0; area.GetFree(i, &s, &n); ++i) {
    if (n > m) AddFreeItem(view, s, n, 0, 0, 0);
  }
}

}  // namespace

uint32_t LetterOfVolume(const MO_MEDIA_INFO& info, uint32_t n) {
  const uint64_t partition = uint64_t{n} + 1;
  for (uint32_t i = 0; i < 30; ++i) {
    if (info.driveLetters[i] == partition) return i;
  }
  return 0;
}

void AddFreeItem(MO_LAYOUT_VIEW& view, uint32_t firstSector, uint32_t sectors, uint32_t slot,
                 uint32_t commands, uint32_t logical) {
  if (view.itemCount > MO_MAX_LAYOUT_ITEMS) view.itemCount = MO_MAX_LAYOUT_ITEMS;
  if (view.itemCount == MO_MAX_LAYOUT_ITEMS) {
    int smallest = -1;
    for (uint32_t i = 0; i < view.itemCount; ++i) {
      const MO_LAYOUT_ITEM& item = view.items[i];
      if (item.fileSystem != FS_FREE || item.sectors >= sectors) continue;
      if (smallest < 0 || item.sectors < view.items[smallest].sectors) smallest = static_cast<int>(i);
    }
    if (smallest < 0) return;
    std::memmove(&view.items[smallest], &view.items[smallest + 1],
                 (view.itemCount - smallest - 1) * sizeof(MO_LAYOUT_ITEM));
    --view.itemCount;
  }
  MO_LAYOUT_ITEM& item = AppendItem(view);
  item.sectors = sectors;
  item.firstSector = firstSector;
  item.commands = commands;
  item.logical = logical;
  item.slot = slot;
  item.fileSystem = FS_FREE;
}

void SortItems(MO_LAYOUT_VIEW& view) {
  const uint32_t count = std::min(view.itemCount, MO_MAX_LAYOUT_ITEMS);
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (uint32_t i = 1; i < count; ++i) {
      if (view.items[i - 1].firstSector > view.items[i].firstSector) {
        std::swap(view.items[i - 1], view.items[i]);
        swapped = true;
      }
    }
  }
}

void BuildView(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) {
  std::memset(&view, 0, sizeof view);
  view.totalSectors = info.totalSectors;
  view.bytesPerSector = info.bytesPerSector;
  view.sectorsPerTrack = info.sectorsPerTrack;
  view.tracksPerCylinder = info.tracksPerCylinder;
  view.physicalFormat = info.physicalFormat;
  view.newLayout = info.newLayout;
  view.changed = info.changed;
  view.notEditable = info.notEditable;
  view.formatType = info.formatType;
  view.wasUnformatted = info.unformatted;
  view.quickFormat = 0;
  switch (info.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      BuildSuperFloppy(info, view);
      break;
    case FT_PCAT:
      BuildPcAt(info, view);
      break;
    case FT_NSR:
      BuildNsr(info, view);
      break;
    case FT_KZT:
      BuildKzt(info, view);
      break;
    case FT_UNFORMATTED:
    case FT_NO_MEDIA:
    case FT_UNKNOWN:
      view.notEditable = 1;
      break;
    default:
      view.formatType = FT_OFFLINE;
      view.notEditable = 1;
      break;
  }
}
