#include "media/layout_editor.h"

#include "media/edit_rules.h"

#include <algorithm>
#include <cstring>

#include "media/extent_list.h"
#include "media/fat_formatter.h"
#include "media/nsr_writer.h"

namespace {

constexpr uint32_t kMegabyte = 1048576;
constexpr int kMaxTables = 16;
constexpr uint32_t kMaxFreeExtents = 32;

template <size_t N>
void CopyText(char (&to)[N], std::string_view from) {
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  std::memset(to + n, 0, N - n);
}

// The request's label is a zero-terminated text inside a fixed field.
std::string_view RequestLabel(const MO_LAYOUT_ITEM& request) {
  return std::string_view(request.label, strnlen(request.label, sizeof request.label));
}

uint8_t TypeOf(const MO_PC_ENTRY& entry) { return entry.systemId & 0x3F; }
bool IsLink(const MO_PC_ENTRY& entry) { return TypeOf(entry) == 5; }
bool IsEmpty(const MO_PC_ENTRY& entry) { return TypeOf(entry) == 0; }
bool IsPartition(const MO_PC_ENTRY& entry) { return !IsEmpty(entry) && !IsLink(entry); }

void ClearEntry(MO_PC_ENTRY& entry) { std::memset(&entry, 0, sizeof entry); }
void CopyEntry(MO_PC_ENTRY& to, const MO_PC_ENTRY& from) { std::memmove(&to, &from, sizeof to); }

int TableCount(const MO_MEDIA_INFO& info) { return std::clamp<int32_t>(info.body.pcAt.tableCount, 0, kMaxTables); }
int NsrCount(const MO_MEDIA_INFO& info) { return std::clamp<int32_t>(info.body.nsr.partitionCount, 0, 32); }

bool HoldsPartition(const MO_PC_TABLE& table) {
  return std::any_of(std::begin(table.entries), std::end(table.entries), IsPartition);
}

// Only a table whose entries are all blank bytes or links may leave the chain: an entry
// with any other type byte, even one whose low six bits are 0, goes with it otherwise.
bool HoldsOnlyLinks(const MO_PC_TABLE& table) {
  return std::all_of(std::begin(table.entries), std::end(table.entries),
                     [](const MO_PC_ENTRY& entry) { return entry.systemId == 0 || IsLink(entry); });
}

int FindEntry(const MO_PC_TABLE& table, bool (*match)(const MO_PC_ENTRY&), bool last = false) {
  int found = -1;
  for (int j = 0; j < 4; ++j) {
    if (!match(table.entries[j])) continue;
    found = j;
    if (!last) break;
  }
  return found;
}

bool IsBlank(const MO_PC_ENTRY& entry) { return entry.systemId == 0; }

// A record whose counts exceed what its arrays hold is not edited at all.
bool CountsInRange(const MO_MEDIA_INFO& info) {
  switch (info.formatType) {
    case FT_PCAT:
      return info.body.pcAt.tableCount >= 1 && info.body.pcAt.tableCount <= kMaxTables;
    case FT_NSR:
      return info.body.nsr.partitionCount >= 0 && info.body.nsr.partitionCount <= 32 &&
             info.body.nsr.freeExtentCount <= kMaxFreeExtents;
    default:
      return true;
  }
}

// A refused edit must leave the record exactly as it was: each operation works on a copy
// and the copy replaces the record only when the whole operation succeeded.
// Format replaces the layout whole, so it alone may start from a broken one.
template <class Operation>
int Transact(MO_MEDIA_INFO* info, Operation operation, bool replacesLayout = false) {
  if (!info || (!replacesLayout && !CountsInRange(*info))) return 0;
  // A layout that is only shown is changed by a format of the whole medium alone.
  if (!replacesLayout && WhyNotEditable(*info).rule != ER_NONE) return 0;
  MO_MEDIA_INFO work;
  std::memcpy(&work, info, sizeof work);
  if (!operation(work)) return 0;
  std::memcpy(info, &work, sizeof work);
  return 1;
}

uint8_t ChooseType(const MO_MEDIA_INFO& info, uint32_t fileSystem, uint32_t sectors) {
  if (fileSystem != FS_FAT) return 0x07;
  const uint32_t perMegabyte = info.bytesPerSector ? std::max<uint32_t>(kMegabyte / info.bytesPerSector, 1) : 1;
  const uint32_t megabytes = sectors / perMegabyte;
  if (megabytes < 16) return 0x01;
  if (megabytes < 32) return 0x04;
  return 0x06;
}

uint16_t FormatState(uint16_t state, const MO_LAYOUT_ITEM& request) {
  state = static_cast<uint16_t>((state & ~ST_QUICK) | ST_FORMAT);
  if (request.quick == 1) state |= ST_QUICK;
  return state;
}

int InsertLinkIn(MO_MEDIA_INFO& info, int a, int b, uint32_t f, uint32_t n) {
  MO_PC_AT& pc = info.body.pcAt;
  if (f == 0 || n == 0) return 0;
  if (pc.tableCount > 15 || pc.tableCount < 1 || a < 0 || a >= pc.tableCount) return 0;
  if (b == -1) b = FindEntry(pc.tables[a], IsBlank);
  if (b < 0 || b > 3) return 0;
  // Links below the master boot record are relative to the extended partition.
  if (a > 0 && f < pc.extendedStart) return 0;
  const uint32_t start = a == 0 ? f : f - pc.extendedStart;
  // The scan would refuse the whole layout for a shorter link.
  if (start < MO_MIN_LINK_SECTORS || n < MO_MIN_LINK_SECTORS) return 0;

  MO_PC_ENTRY& link = pc.tables[a].entries[b];
  ClearEntry(link);
  link.state = ST_NEW;
  link.systemId = 5;
  link.start = start;
  link.sectors = n;
  if (a == 0) {
    pc.extendedStart = f;
    pc.extendedSectors = n;
  }
  std::memmove(&pc.tables[a + 2], &pc.tables[a + 1], (pc.tableCount - a - 1) * sizeof(MO_PC_TABLE));
  MO_PC_TABLE& table = pc.tables[a + 1];
  std::memset(&table, 0, sizeof table);
  table.state = ST_NEW;
  table.sector = f;
  table.regionSectors = n;
  ++pc.tableCount;
  return 1;
}

int UpdateFreeExtentsIn(MO_MEDIA_INFO& info, uint32_t f, uint32_t n, int take) {
  MO_NSR& nsr = info.body.nsr;
  CExtentList list(0, info.totalSectors);
  list.Allocate(0, info.totalSectors, 0);
  const uint32_t count = std::min(nsr.freeExtentCount, kMaxFreeExtents);
  for (uint32_t i = 0; i < count; ++i) list.Release(nsr.freeExtents[i].start, nsr.freeExtents[i].sectors, 0);
  if (take) {
    list.Allocate(f, n, 0);
  } else {
    list.Release(f, n, 0);
  }
  if (list.Error() || list.OutOfMemory()) return 0;
  uint32_t free = 0;
  while (list.GetFree(static_cast<int>(free), nullptr, nullptr)) ++free;
  if (free >= kMaxFreeExtents) return 0;
  std::memset(nsr.freeExtents, 0, sizeof nsr.freeExtents);
  for (uint32_t i = 0; i < free; ++i) {
    list.GetFree(static_cast<int>(i), &nsr.freeExtents[i].start, &nsr.freeExtents[i].sectors);
  }
  nsr.freeExtentCount = free;
  return 1;
}

// Fills a new partition entry of table d; start and length come from the request, moved
// off the table's own sector by one track.
int FillNewEntry(MO_MEDIA_INFO& info, int d, int e, const MO_LAYOUT_ITEM& r) {
  MO_PC_TABLE& table = info.body.pcAt.tables[d];
  if (r.firstSector < table.sector) return 0;
  uint32_t start = r.firstSector - table.sector;
  uint32_t sectors = r.sectors;
  if (start == 0) {
    // A partition must not cover its own table, nor shrink below nothing.
    if (info.sectorsPerTrack == 0 || sectors <= info.sectorsPerTrack) return 0;
    start = info.sectorsPerTrack;
    sectors -= info.sectorsPerTrack;
  }
  if (sectors == 0) return 0;
  MO_PC_ENTRY& entry = table.entries[e];
  ClearEntry(entry);
  entry.state = ST_NEW | ST_FORMAT;
  if (r.quick == 1) entry.state |= ST_QUICK;
  entry.fileSystem = static_cast<uint16_t>(r.fileSystem);
  entry.start = start;
  entry.sectors = sectors;
  entry.systemId = ChooseType(info, r.fileSystem, sectors);
  CopyText(entry.label, RequestLabel(r));
  entry.bootIndicator = 0;
  return 1;
}

uint32_t PartitionCount(const MO_MEDIA_INFO& info) {
  uint32_t n = 0;
  for (int t = 0; t < TableCount(info); ++t)
    n += static_cast<uint32_t>(std::count_if(std::begin(info.body.pcAt.tables[t].entries),
                                             std::end(info.body.pcAt.tables[t].entries), IsPartition));
  return n;
}

int CreatePcAt(MO_MEDIA_INFO& info, uint32_t slot, const MO_LAYOUT_ITEM& r) {
  MO_PC_AT& pc = info.body.pcAt;
  const int count = TableCount(info);
  if (count < 1) return 0;
  // One partition more than the view lists would leave the medium not editable.
  if (PartitionCount(info) >= MO_MAX_PC_PARTITIONS) return 0;
  const uint32_t d = slot / 4;
  if (d == 0) {
    const int e = FindEntry(pc.tables[0], IsBlank);
    if (e < 0) return 0;
    return FillNewEntry(info, 0, e, r);
  }

  if (count < 2) return 0;
  auto tableAt = [&](uint32_t sector) {
    for (int t = 1; t < TableCount(info); ++t) {
      if (pc.tables[t].sector == sector) return t;
    }
    return -1;
  };
  int found = tableAt(r.firstSector);
  if (found < 0) {
    int k = count;
    for (int t = 1; t < count; ++t) {
      if (pc.tables[t].sector > r.firstSector) {
        k = t;
        break;
      }
    }
    if (k == 1) return 0;
    MO_PC_TABLE& before = pc.tables[k - 1];
    const int link = FindEntry(before, IsLink, true);
    const int empty = FindEntry(before, IsEmpty);
    const int use = link >= 0 ? link : empty;
    if (use < 0) return 0;
    MO_PC_ENTRY oldLink;
    if (link >= 0) CopyEntry(oldLink, before.entries[link]);
    if (!InsertLinkIn(info, k - 1, use, r.firstSector, r.sectors)) return 0;
    // The new table carries the chain on to the table that followed before.
    if (link >= 0) CopyEntry(pc.tables[k].entries[0], oldLink);
    found = tableAt(r.firstSector);
    if (found < 0) return 0;
  }

  MO_PC_TABLE& table = pc.tables[found];
  if (HoldsPartition(table)) return 0;
  const int empty = FindEntry(table, IsEmpty);
  if (empty < 0) return 0;
  if (empty != 0) CopyEntry(table.entries[empty], table.entries[0]);
  return FillNewEntry(info, found, 0, r);
}

int CreateNsr(MO_MEDIA_INFO& info, const MO_LAYOUT_ITEM& r) {
  MO_NSR& nsr = info.body.nsr;
  if (nsr.partitionCount >= MO_MAX_NSR_PARTITIONS || nsr.partitionCount < 0) return 0;
  // Each partition lengthens the sequences a new layout writes.
  if (info.newLayout == 1 && !CNsrWriter::HoldsNewLayout(info.totalSectors, nsr.partitionCount + 1)) return 0;
  if (!UpdateFreeExtentsIn(info, r.firstSector, r.sectors, 1)) return 0;
  const int count = nsr.partitionCount;
  int i = count;
  for (int j = 0; j < count; ++j) {
    if (nsr.partitions[j].start > r.firstSector) {
      i = j;
      break;
    }
  }
  // The partition in the way moves to the end, so only its number changes, not every later one's.
  if (i != count) std::memcpy(&nsr.partitions[count], &nsr.partitions[i], sizeof(MO_NSR_PARTITION));
  ++nsr.partitionCount;
  MO_NSR_PARTITION& p = nsr.partitions[i];
  std::memset(&p, 0, sizeof p);
  p.state = ST_NEW | ST_FORMAT;
  if (r.quick == 1) p.state |= ST_QUICK;
  p.contents = 1;
  p.descriptorSector = 0;
  p.start = r.firstSector;
  p.sectors = r.sectors;
  p.fileSystem = static_cast<uint16_t>(r.fileSystem);
  p.number = 0xFFFF;
  CopyText(p.label, RequestLabel(r));
  return 1;
}

// Deletes the extended partition through the free area of its empty first extended boot record.
int DeleteEmptyExtended(MO_MEDIA_INFO& info) {
  MO_PC_AT& pc = info.body.pcAt;
  if (pc.tableCount != 2 || pc.extendedSectors == 0) return 0;
  // Only an extended partition that holds nothing: a logical drive in another slot of the
  // table would be lost with it.
  if (HoldsPartition(pc.tables[1])) return 0;
  const int link = FindEntry(pc.tables[0], IsLink);
  if (link < 0) return 0;
  MO_PC_ENTRY& entry = pc.tables[0].entries[link];
  if (entry.state & ST_PRESENT) {
    info.changed = 1;
    pc.tables[0].state |= ST_TABLE_CHANGED;
  }
  ClearEntry(entry);
  std::memset(&pc.tables[1], 0, sizeof pc.tables[1]);
  pc.tableCount = 1;
  pc.extendedStart = 0;
  pc.extendedSectors = 0;
  return 1;
}

void RemoveTable(MO_PC_AT& pc, int t) {
  const int before = FindEntry(pc.tables[t - 1], IsLink);
  const int own = FindEntry(pc.tables[t], IsLink, true);
  if (before >= 0) {
    if (own >= 0) {
      CopyEntry(pc.tables[t - 1].entries[before], pc.tables[t].entries[own]);
    } else {
      ClearEntry(pc.tables[t - 1].entries[before]);
    }
  }
  std::memmove(&pc.tables[t], &pc.tables[t + 1], (pc.tableCount - t - 1) * sizeof(MO_PC_TABLE));
  std::memset(&pc.tables[pc.tableCount - 1], 0, sizeof(MO_PC_TABLE));
  --pc.tableCount;
}

int DeletePcAt(MO_MEDIA_INFO& info, uint32_t slot) {
  MO_PC_AT& pc = info.body.pcAt;
  const uint32_t d = slot / 4;
  const uint32_t e = slot % 4;
  if (d >= static_cast<uint32_t>(TableCount(info))) return 0;
  MO_PC_TABLE& table = pc.tables[d];
  MO_PC_ENTRY& entry = table.entries[e];
  if (entry.systemId == 0) {
    if (d != 1) return 0;
    return DeleteEmptyExtended(info);
  }
  // A link is not a partition: clearing it would cut the chain.
  if (IsLink(entry)) return 0;
  if (entry.state & ST_PRESENT) {
    info.changed = 1;
    table.state |= ST_TABLE_CHANGED;
  }
  if (d >= 1 && e == 0) {
    CopyEntry(table.entries[0], table.entries[1]);
    ClearEntry(table.entries[1]);
  } else {
    ClearEntry(entry);
  }
  // Extended boot records from the second on that hold no logical drive leave the chain.
  int t = pc.tableCount - 1;
  while (t >= 2) {
    if (!HoldsOnlyLinks(pc.tables[t])) {
      --t;
      continue;
    }
    RemoveTable(pc, t);
    t = pc.tableCount - 1;
  }
  return 1;
}

int DeleteNsr(MO_MEDIA_INFO& info, uint32_t slot) {
  MO_NSR& nsr = info.body.nsr;
  const int count = NsrCount(info);
  if (slot >= static_cast<uint32_t>(count)) return 0;
  const MO_NSR_PARTITION& p = nsr.partitions[slot];
  if (!UpdateFreeExtentsIn(info, p.start, p.sectors, 0)) return 0;
  if (p.state & ST_PRESENT) info.changed = 1;
  std::memmove(&nsr.partitions[slot], &nsr.partitions[slot + 1], (count - slot - 1) * sizeof(MO_NSR_PARTITION));
  std::memset(&nsr.partitions[count - 1], 0, sizeof(MO_NSR_PARTITION));
  nsr.partitionCount = count - 1;
  return 1;
}

// The partition entry that a slot names, or null when the slot holds no partition.
MO_PC_ENTRY* PcPartition(MO_MEDIA_INFO& info, uint32_t slot) {
  if (slot / 4 >= static_cast<uint32_t>(TableCount(info))) return nullptr;
  MO_PC_ENTRY& entry = info.body.pcAt.tables[slot / 4].entries[slot % 4];
  return IsPartition(entry) ? &entry : nullptr;
}

MO_NSR_PARTITION* NsrPartition(MO_MEDIA_INFO& info, uint32_t slot) {
  if (slot >= static_cast<uint32_t>(NsrCount(info))) return nullptr;
  return &info.body.nsr.partitions[slot];
}

uint32_t RoundDown(uint32_t value, uint32_t unit) { return unit ? value - value % unit : value; }

}  // namespace

CLayoutEditor::CLayoutEditor(MO_MEDIA_INFO* info, MO_LAYOUT_VIEW* view) : info_(info), view_(view) {}

CLayoutEditor::~CLayoutEditor() = default;

int CLayoutEditor::FormatMedium(uint32_t formatType, int physicalFormat, int quickFormat,
                                std::string_view volumeId) {
  if (formatType != FT_SFPD_NT && formatType != FT_PCAT && formatType != FT_NSR) return 0;
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    const uint32_t total = m.totalSectors;
    const uint32_t bps = m.bytesPerSector;
    // An NSR layout needs its descriptor areas at both ends and room for its sequences.
    if (formatType == FT_NSR && !CNsrWriter::HoldsNewLayout(total, 0)) return 0;
    // Partitions are kept to cylinders; without a cylinder size the scan takes a PC-AT layout
    // as one not to be edited.
    if (formatType == FT_PCAT && !m.unformatted && uint64_t{m.sectorsPerTrack} * m.tracksPerCylinder == 0) return 0;
    // A super-floppy needs room for its boot sector, both FATs, the root directory and a
    // cluster; an unformatted medium's size is only known once it has its physical format.
    if (formatType == FT_SFPD_NT && !m.unformatted && total != 0 && (bps == 512 || bps == 1024 || bps == 2048)) {
      if (!CFatFormatter::Fits(CFatFormatter::ComputeParameters(bps, total))) return 0;
    }

    MO_MEDIA_INFO kept;
    std::memcpy(&kept, &m, sizeof kept);
    std::memset(&m, 0, sizeof m);
    m.unformatted = kept.unformatted;
    m.ntfsPresent = kept.ntfsPresent;  // the NTFS volume stays mounted until the reflect
    m.bytesPerSector = bps;
    m.sectorsPerTrack = kept.sectorsPerTrack;
    m.tracksPerCylinder = kept.tracksPerCylinder;
    m.totalSectors = total;
    std::memcpy(m.driveLetters, kept.driveLetters, sizeof m.driveLetters);
    m.formatType = formatType;
    m.notEditable = 0;
    m.newLayout = 1;
    m.physicalFormat = static_cast<uint8_t>(physicalFormat);
    m.changed = 1;

    if (formatType == FT_SFPD_NT) {
      MO_SUPER_FLOPPY& sf = m.body.superFloppy;
      CopyText(sf.label, volumeId);
      sf.state = ST_FORMAT;
      if (quickFormat) sf.state |= ST_QUICK;
      sf.mediaBytesPerSector = sf.volumeBytesPerSector = bps;
      sf.mediaSectors = total;
      // The volume the format will make: whole tracks, and within FAT16's reach.
      if (bps == 512 || bps == 1024 || bps == 2048)
        sf.volumeSectors = CFatFormatter::ComputeParameters(bps, total).totalSectors;
      else
        sf.volumeSectors = bps != 0 ? RoundDown(total, 32) : total;
      sf.mediaDescriptor = sf.firstFatByte = 0xF0;
    } else if (formatType == FT_PCAT) {
      MO_PC_AT& pc = m.body.pcAt;
      pc.tableCount = 1;
      pc.bytesPerSector = bps;
      pc.unitSectors = 32;
      pc.usableSectors = RoundDown(total, 2048);
      pc.tables[0].state = ST_NEW;
      pc.tables[0].sector = 0;
      pc.tables[0].regionSectors = RoundDown(total, m.sectorsPerTrack * m.tracksPerCylinder);
    } else {
      MO_NSR& nsr = m.body.nsr;
      nsr.state = ST_NEW;
      CopyText(nsr.volumeId, volumeId);
      nsr.bytesPerSector = bps;
      nsr.areaStart = 512;
      // A free extent's length is kept in bytes, 32 bits wide: on a medium of more than
      // 4 GB the partitionable area ends where that length reaches.
      nsr.areaSectors = bps ? static_cast<uint32_t>(std::min<uint64_t>(total - 1024, UINT32_MAX / bps)) : total - 1024;
      nsr.mainVdsSector = 257;
      nsr.reserveVdsSector = total - 512;  // right after the partitionable area, clear of any partition
      nsr.freeExtentCount = 1;
      nsr.freeExtents[0] = {512, nsr.areaSectors};
    }
    return 1;
  }, true);
}

int CLayoutEditor::CreatePartition(uint32_t slot, const MO_LAYOUT_ITEM& request) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType == FT_PCAT) return CreatePcAt(m, slot, request);
    if (m.formatType == FT_NSR) return CreateNsr(m, request);
    return 0;
  });
}

int CLayoutEditor::DeletePartition(uint32_t slot) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType == FT_PCAT) return DeletePcAt(m, slot);
    if (m.formatType == FT_NSR) return DeleteNsr(m, slot);
    return 0;
  });
}

int CLayoutEditor::ReformatPartition(uint32_t slot, const MO_LAYOUT_ITEM& request) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType == FT_PCAT) {
      MO_PC_ENTRY* entry = PcPartition(m, slot);
      if (!entry) return 0;
      entry->state = FormatState(entry->state, request);
      entry->fileSystem = static_cast<uint16_t>(request.fileSystem);
      entry->systemId = ChooseType(m, request.fileSystem, entry->sectors);
      CopyText(entry->label, RequestLabel(request));
      return 1;
    }
    if (m.formatType == FT_NSR) {
      MO_NSR_PARTITION* p = NsrPartition(m, slot);
      if (!p) return 0;
      p->state = FormatState(p->state, request);
      p->fileSystem = static_cast<uint16_t>(request.fileSystem);
      CopyText(p->label, RequestLabel(request));
      return 1;
    }
    return 0;
  });
}

int CLayoutEditor::CreateExtended(const MO_LAYOUT_ITEM& request) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType != FT_PCAT || m.body.pcAt.tableCount != 1 || request.firstSector == 0) return 0;
    return InsertLinkIn(m, 0, -1, request.firstSector, request.sectors);
  });
}

int CLayoutEditor::SetLabel(uint32_t slot, const MO_LAYOUT_ITEM& request) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    const std::string_view label = RequestLabel(request);
    switch (m.formatType) {
      case FT_SFPD_NT:
      case FT_SFPD_DOS:
        CopyText(m.body.superFloppy.label, label);
        m.body.superFloppy.state |= ST_RELABEL;
        return 1;
      case FT_PCAT: {
        MO_PC_ENTRY* entry = PcPartition(m, slot);
        if (!entry) return 0;
        entry->state |= ST_RELABEL;
        CopyText(entry->label, label);
        return 1;
      }
      case FT_NSR: {
        MO_NSR_PARTITION* p = NsrPartition(m, slot);
        if (!p) return 0;
        p->state |= ST_RELABEL;
        CopyText(p->label, label);
        return 1;
      }
      default:
        return 0;
    }
  });
}

int CLayoutEditor::ConvertSuperFloppy() {
  return Transact(info_, [](MO_MEDIA_INFO& m) {
    if (m.formatType != FT_SFPD_NT && m.formatType != FT_SFPD_DOS) return 0;
    m.formatType = m.formatType == FT_SFPD_NT ? FT_SFPD_DOS : FT_SFPD_NT;
    m.body.superFloppy.state ^= ST_CONVERT;
    return 1;
  });
}

uint8_t CLayoutEditor::ChoosePartitionType(uint32_t fileSystem, uint32_t sectors) const {
  static const MO_MEDIA_INFO kNoMedium{};
  return ChooseType(info_ ? *info_ : kNoMedium, fileSystem, sectors);
}

int CLayoutEditor::InsertLink(int table, int entry, uint32_t firstSector, uint32_t sectors) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType != FT_PCAT) return 0;
    return InsertLinkIn(m, table, entry, firstSector, sectors);
  });
}

int CLayoutEditor::UpdateFreeExtents(uint32_t firstSector, uint32_t sectors, int take) {
  return Transact(info_, [&](MO_MEDIA_INFO& m) {
    if (m.formatType != FT_NSR) return 0;
    return UpdateFreeExtentsIn(m, firstSector, sectors, take);
  });
}

void CLayoutEditor::BuildView(MO_LAYOUT_VIEW* view) const {
  MO_LAYOUT_VIEW* target = view ? view : view_;
  if (!target || !info_) return;
  ::BuildView(*info_, *target);
}

uint32_t CLayoutEditor::LetterOfVolume(uint32_t n) const { return info_ ? ::LetterOfVolume(*info_, n) : 0; }
