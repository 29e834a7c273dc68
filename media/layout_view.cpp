#include "media/layout_view.h"

#include <algorithm>
#include <cstring>

#include "media/edit_rules.h"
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

void Block(MO_LAYOUT_VIEW& view, MO_EDIT_BLOCK* why, uint8_t rule, uint32_t which) {
  view.notEditable = 1;
  if (why && why->rule == ER_NONE) *why = {rule, which};
}

// The number the driver gives the partition in slot j of table t, from 1.
uint32_t PartitionNumber(const MO_PC_AT& pc, int t, int j) {
  uint32_t n = 0;
  for (int k = 0; k <= t; ++k)
    for (int i = 0; i < 4 && (k < t || i <= j); ++i)
      if (platform::TakesNumber(pc.tables[k].entries[i].systemId)) ++n;
  return n;
}

void BuildPcAt(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view, MO_EDIT_BLOCK* why) {
  const MO_PC_AT& pc = info.body.pcAt;
  const int tableCount = Clamp(pc.tableCount, 16);
  const uint32_t c = info.sectorsPerTrack * info.tracksPerCylinder;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  const uint32_t e = pc.extendedStart;
  const uint32_t l = pc.extendedSectors;

  // A GPT's master boot record guards partitions it does not list: nothing of the medium
  // is free, and its entries are the GPT's.
  const bool gpt = HoldsGptEntry(info);
  if (gpt) Block(view, why, ER_GPT, 0);
  // Without a cylinder size nothing can be aligned; the layout is shown, not edited.
  if (c == 0) Block(view, why, ER_NO_CYLINDER, 0);
  if (l != 0 && c != 0 && e % c != 0) Block(view, why, ER_EXTENDED_NOT_ON_CYLINDER, 0);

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
        if (t >= 1 && !Place(extended, uint64_t{e} + entry.start, entry.sectors)) {
          extendedBroken = true;
          Block(view, why, uint64_t{e} + entry.start + entry.sectors > uint64_t{e} + l ? ER_PAST_EXTENDED : ER_OVERLAP, 0);
        }
        continue;
      }
      if (!platform::TakesNumber(entry.systemId)) continue;
      if (partitions == MO_MAX_PC_PARTITIONS) {
        Block(view, why, ER_TOO_MANY_PARTITIONS, 0);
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
        if (t == 0 && !Place(own, entry.start, entry.sectors)) {
          ownBroken = true;
          Block(view, why, uint64_t{entry.start} + entry.sectors > table.regionSectors ? ER_PAST_LAST_CYLINDER : ER_OVERLAP,
                0);
        }
        continue;
      }
      holdsPartition = true;
      const uint64_t first = uint64_t{table.sector} + entry.start;
      const uint64_t end = first + entry.sectors;
      const uint32_t number = PartitionNumber(pc, t, static_cast<int>(&entry - table.entries));
      if (t == 1) {
        if (!Place(extended, first, entry.sectors)) {
          extendedBroken = true;
          Block(view, why, end > uint64_t{e} + l ? ER_PAST_EXTENDED : ER_OVERLAP, number);
        }
      } else if (!Place(own, first, entry.sectors)) {
        ownBroken = true;
        const bool past = end > uint64_t{table.sector} + table.regionSectors;
        Block(view, why, !past ? ER_OVERLAP : t == 0 ? ER_PAST_LAST_CYLINDER : ER_PAST_EXTENDED, number);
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
      Block(view, why, ER_OVERLAP, 0);
      continue;
    }
    if (gpt || (t >= 2 && holdsPartition)) continue;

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

void BuildKzt(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view, MO_EDIT_BLOCK* why) {
  const MO_KZT& kzt = info.body.kzt;
  const uint32_t m = SectorsPerMegabyte(info.bytesPerSector);
  Block(view, why, ER_DISPLAY_ONLY, 0);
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

namespace {

void Build(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view, MO_EDIT_BLOCK* why) {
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
  // The scan's own finding comes first: it is what the medium showed before any rule of
  // the view's.
  if (info.notEditable && why && info.formatType != FT_KZT && !HoldsGptEntry(info))
    *why = {info.editRule != ER_NONE ? info.editRule : ER_IRREGULAR, info.editRuleWhich};
  switch (info.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      BuildSuperFloppy(info, view);
      break;
    case FT_PCAT:
      BuildPcAt(info, view, why);
      break;
    case FT_NSR:
      BuildNsr(info, view);
      break;
    case FT_KZT:
      BuildKzt(info, view, why);
      break;
    case FT_UNFORMATTED:
    case FT_NO_MEDIA:
    case FT_UNKNOWN:
      Block(view, why, ER_NO_LAYOUT, 0);
      break;
    default:
      view.formatType = FT_OFFLINE;
      Block(view, why, ER_NO_LAYOUT, 0);
      break;
  }
  // A layout that is only shown offers nothing to do on it, in every face.
  if (view.notEditable)
    for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) view.items[i].commands = 0;
}

}  // namespace

void BuildView(const MO_MEDIA_INFO& info, MO_LAYOUT_VIEW& view) { Build(info, view, nullptr); }

bool HoldsGptEntry(const MO_MEDIA_INFO& info) {
  if (info.formatType != FT_PCAT || info.body.pcAt.tableCount < 1) return false;
  for (const MO_PC_ENTRY& e : info.body.pcAt.tables[0].entries)
    if (e.systemId == 0xEE) return true;
  return false;
}

MO_EDIT_BLOCK WhyNotEditable(const MO_MEDIA_INFO& info) {
  MO_LAYOUT_VIEW view;
  MO_EDIT_BLOCK why;
  Build(info, view, &why);
  if (view.notEditable && why.rule == ER_NONE) why.rule = ER_IRREGULAR;
  if (!view.notEditable) why = {};
  return why;
}

std::string EditBlockText(const MO_EDIT_BLOCK& b) {
  const std::string n = std::to_string(b.which);
  switch (b.rule) {
    case ER_NONE: return {};
    case ER_IRREGULAR: return "a partition table holds entries this program does not write";
    case ER_NO_CYLINDER: return "the drive reports no cylinder size to align partitions to";
    case ER_BOOT_INDICATOR:
      return (b.which <= 1 ? std::string("the master boot record") : "extended boot record " + std::to_string(b.which - 1)) +
             " has an entry whose boot indicator is neither 00 nor 80 or above";
    case ER_TYPE_WITHOUT_KIND: return "partition " + n + " has a type whose low six bits are zero";
    case ER_TWO_IN_EXTENDED:
      return "extended boot record " + std::to_string(b.which > 0 ? b.which - 1 : 0) + " holds more than one logical drive";
    case ER_BEYOND_END:
      return b.which == 0 ? "the extended partition runs past the end of the medium"
                          : "partition " + n + " runs past the end of the medium";
    case ER_PAST_LAST_CYLINDER:
      return b.which == 0 ? "the extended partition ends past the last whole cylinder"
                          : "partition " + n + " ends past the last whole cylinder";
    case ER_PAST_EXTENDED:
      return b.which == 0 ? "a link of the extended chain runs past the extended partition"
                          : "partition " + n + " runs past the extended partition that holds it";
    case ER_OVERLAP:
      return b.which == 0 ? "partitions of the extended chain overlap" : "partition " + n + " overlaps another partition";
    case ER_EXTENDED_NOT_ON_CYLINDER: return "the extended partition does not start on a cylinder boundary";
    case ER_TOO_MANY_PARTITIONS:
      return "the medium has more than " + std::to_string(MO_MAX_PC_PARTITIONS) + " partitions";
    case ER_GPT: return "the medium has a GPT partition table; its master boot record only guards it";
    case ER_NSR_INCOMPLETE: return "the NSR descriptor sequence lacks a descriptor it needs";
    case ER_NSR_IRREGULAR: return "the NSR descriptor sequence holds descriptors this program does not write";
    case ER_NSR_TOO_MANY_PARTITIONS:
      return "the NSR layout has more than " + std::to_string(MO_MAX_NSR_PARTITIONS) + " partitions";
    case ER_NSR_BEYOND_END: return "NSR partition " + n + " runs past the end of the medium";
    case ER_DISPLAY_ONLY: return "a KZT layout is shown, never edited";
    case ER_NO_LAYOUT: return "the medium has no layout this program knows";
  }
  return "the layout breaks a rule of this program";
}
