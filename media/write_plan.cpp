/*
 * Turns a pending medium description into an ordered list of write steps, each with the sector
 * ranges it covers, and puts that list into words; it writes nothing itself. BuildWritePlan makes
 * the steps, and DescribeStep and PlanText phrase them. IdentifiedVolumes joins the volumes of the
 * scanned description with contents identified separately, and OverwrittenVolumes holds these
 * against the steps to tell which step costs which volume. Both the wording and the loss report
 * rest on the ranges, so a step has to list the sectors it touches. ReflectFailureText reuses the
 * step wording to report a failure.
 */
#include "media/write_plan.h"

#include <algorithm>
#include <cstring>

#include "media/fat_formatter.h"
#include "platform/label_text.h"
#include "platform/medium_layout.h"

namespace {

constexpr uint32_t kClearBytes = 8192;
constexpr uint32_t kMegabyte = 1048576;

// The length is bounded because a label that fills its field has no terminating NUL.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Only what lies on the medium: a range is cut at its end, one past it is dropped.
void AddRange(std::vector<PLAN_RANGE>& ranges, uint64_t first, uint64_t count, uint32_t total) {
  // first is 64 bits wide so that callers can pass a sum such as table sector plus entry start
  // without wrapping; such a sum past the end is dropped here.
  if (first >= total || count == 0) return;
  // On a medium of 1000 sectors, 20 sectors from 990 become 10. Since the result lies below total,
  // the casts that follow lose nothing.
  count = std::min<uint64_t>(count, total - first);
  ranges.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(count)});
}

// The three places that the PC-AT and super-floppy writers clear on a new layout.
std::vector<PLAN_RANGE> ClearRanges(uint32_t bps, uint32_t total) {
  std::vector<PLAN_RANGE> r;
  // A sector larger than kClearBytes would make the count below 0, and a size of 0 would divide by
  // zero.
  if (bps == 0 || bps > kClearBytes) return r;
  // With 512-byte sectors this gives 0-15, 64-79 and 256-271; with 2048-byte sectors 0-3, 16-19
  // and 256-259. The last place is a sector number, so it does not move with the sector size.
  for (uint32_t at : {0u, 32768u / bps, 256u}) AddRange(r, at, kClearBytes / bps, total);
  return r;
}

// Two entries with systemId 0 are equal whatever their other fields hold, so leftovers in an
// unused slot do not make a table count as changed.
bool SameEntry(const MO_PC_ENTRY& a, const MO_PC_ENTRY& b) {
  return a.systemId == b.systemId && (a.systemId == 0 || (a.bootIndicator == b.bootIndicator &&
                                                          a.start == b.start && a.sectors == b.sectors));
}

// Without a scan the state flags have to decide. With one, the entries are compared with those of
// the scanned table at the same sector, and the flags of single entries no longer matter.
bool TableChanged(const MO_PC_TABLE& table, const MO_MEDIA_INFO* scanned) {
  if (table.state & ST_NEW) return true;
  if (!scanned) {
    if (table.state > 0xF) return true;
    for (const MO_PC_ENTRY& e : table.entries)
      if (e.state & (ST_NEW | ST_TABLE_CHANGED)) return true;
    return false;
  }
  if (scanned->formatType != FT_PCAT) return true;
  const MO_PC_AT& was = scanned->body.pcAt;
  for (int t = 0; t < std::clamp(was.tableCount, 0, 16); ++t) {
    // Matched by sector and not by index, so a table keeps its counterpart when another is added
    // or removed before it.
    if (was.tables[t].sector != table.sector) continue;
    for (int j = 0; j < 4; ++j)
      if (!SameEntry(was.tables[t].entries[j], table.entries[j])) return true;
    return false;
  }
  // No scanned table stood at this sector, so writing it is a change.
  return true;
}

// The volume steps of FinishVolumes, in the driver's numbering.
void AddVolumeStep(WRITE_PLAN& plan, int number, uint32_t slot, uint16_t state, uint16_t fileSystem,
                   const std::string& label, uint64_t first, uint64_t sectors) {
  // A volume with neither flag gets no step, though the caller has already given it its number.
  if (!(state & (ST_FORMAT | ST_RELABEL))) return;
  WRITE_STEP s;
  s.volume = number;
  s.slot = slot;
  s.fileSystem = fileSystem;
  s.label = label;
  // Formatting wins when both flags are set; the new label travels in the step either way.
  if (state & ST_FORMAT) {
    s.kind = WriteStepKind::kFormatVolume;
    s.quick = (state & ST_QUICK) != 0;
  } else {
    s.kind = WriteStepKind::kRelabel;
    // OverwrittenVolumes reads this flag to leave a volume that is merely relabelled out of the
    // losses.
    s.inPlace = true;
  }
  AddRange(s.ranges, first, sectors, plan.totalSectors);
  plan.steps.push_back(std::move(s));
}

// Steps for all tables come first, then those for the volumes.
void PlanPcAt(WRITE_PLAN& plan, const MO_MEDIA_INFO& info, const MO_MEDIA_INFO* scanned) {
  const MO_PC_AT& pc = info.body.pcAt;
  const int tables = std::clamp(pc.tableCount, 0, 16);
  for (int t = 0; t < tables; ++t) {
    WRITE_STEP s;
    s.kind = WriteStepKind::kTable;
    s.table = t;
    // An unchanged table still gets its step; PlanText and OverwrittenVolumes pass over it by this
    // flag.
    s.changed = TableChanged(pc.tables[t], scanned);
    AddRange(s.ranges, pc.tables[t].sector, 1, plan.totalSectors);
    plan.steps.push_back(std::move(s));
  }
  // Numbers run on across the tables and count each entry that TakesNumber accepts, with or
  // without a step. slot is the fixed position instead: entry 2 of table 1 is slot 6.
  int v = 0;
  for (int t = 0; t < tables; ++t) {
    const MO_PC_TABLE& table = pc.tables[t];
    for (int j = 0; j < 4; ++j) {
      const MO_PC_ENTRY& e = table.entries[j];
      if (!platform::TakesNumber(e.systemId)) continue;
      ++v;
      // An entry's start counts from the sector of its own table, so the two are added in 64 bits
      // to get the place on the medium.
      AddVolumeStep(plan, v, static_cast<uint32_t>(4 * t + j), e.state, e.fileSystem, Text(e.label, sizeof e.label),
                    uint64_t{table.sector} + e.start, e.sectors);
    }
  }
}

void PlanNsr(WRITE_PLAN& plan, const MO_MEDIA_INFO& info) {
  const MO_NSR& nsr = info.body.nsr;
  const uint32_t bps = info.bytesPerSector, total = info.totalSectors;
  const int count = std::clamp(nsr.partitionCount, 0, 32);
  // Three sectors plus one for each partition: two partitions make a sequence of 5.
  const uint32_t sequence = 3 + static_cast<uint32_t>(count);
  WRITE_STEP s;
  s.kind = WriteStepKind::kNsrStructures;
  // The range from sector 0 has to stay first in this branch, as ReplacesMedium knows a new layout
  // by it. The lower limit on total keeps total - 512 from wrapping. With 2048-byte sectors and
  // 100000 of them, the ranges are 0-513, 16-19 and 99488-99999.
  if (info.newLayout == 1 && bps != 0 && total >= 512) {
    // Zeros at both ends, then the recognition sequence, the anchors and both sequences
    // inside them.
    AddRange(s.ranges, 0, 514, total);
    AddRange(s.ranges, 32768 / bps, kClearBytes / bps, total);
    AddRange(s.ranges, total - 512, 512, total);
  } else {
    AddRange(s.ranges, nsr.mainVdsSector, sequence, total);
    if (nsr.reserveVdsSector != 0) AddRange(s.ranges, nsr.reserveVdsSector, sequence, total);
  }
  // The first sector of each partition to be formatted, so that nothing reads an old volume
  // there before the utility has made the new one.
  for (int i = 0; i < count; ++i)
    if (nsr.partitions[i].state & ST_FORMAT) AddRange(s.ranges, nsr.partitions[i].start, 1, total);
  plan.steps.push_back(std::move(s));
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const MO_NSR_PARTITION& p = nsr.partitions[i];
    // A partition without contents takes no number, while slot still counts it.
    if (p.contents == 0) continue;
    ++v;
    AddVolumeStep(plan, v, static_cast<uint32_t>(i), p.state, p.fileSystem, Text(p.label, sizeof p.label), p.start,
                  p.sectors);
  }
}

void PlanSuperFloppy(WRITE_PLAN& plan, const MO_MEDIA_INFO& info) {
  const MO_SUPER_FLOPPY& sf = info.body.superFloppy;
  WRITE_STEP s;
  s.volume = 1;
  s.slot = 0;
  s.fileSystem = FS_FAT;
  s.label = Text(sf.label, sizeof sf.label);
  if (sf.state & ST_FORMAT) {
    s.kind = WriteStepKind::kSuperFloppy;
    // A physical format also makes this one quick; its step stands earlier in the same plan and
    // covers the same sectors.
    s.quick = (sf.state & ST_QUICK) != 0 || info.physicalFormat == 1;
    // The file system takes the whole medium: a full format verifies it all and rewrites
    // what does not verify; both clear the places a layout is looked for.
    AddRange(s.ranges, 0, info.totalSectors, info.totalSectors);
  } else {
    // The writer updates the boot sector of every super-floppy it is given (a serial number
    // where it has none), a label or a flavour besides.
    s.kind = WriteStepKind::kSuperFloppyUpdate;
    s.inPlace = true;
    AddRange(s.ranges, 0, 1, info.totalSectors);
  }
  plan.steps.push_back(std::move(s));
}

// Rounds down, so anything under 1048576 bytes shows as 0 MB.
uint64_t Megabytes(uint64_t sectors, uint32_t bps) { return bps ? sectors * bps / kMegabyte : 0; }

// A label may be the medium's own, as it was read: shown, never obeyed by a terminal.
std::string Quoted(const std::string& label) { return "'" + platform::ShownText(label) + "'"; }

}  // namespace

// The order of the steps is the order of the plan: physical format, clearing, then the layout with
// its volumes. A format type other than the four tested gives a plan without steps. scanned may be
// null and matters for PC-AT tables only.
WRITE_PLAN BuildWritePlan(const MO_MEDIA_INFO& pending, const MO_MEDIA_INFO* scanned) {
  WRITE_PLAN plan;
  plan.bytesPerSector = pending.bytesPerSector;
  plan.totalSectors = pending.totalSectors;
  const uint32_t type = pending.formatType;
  if (type != FT_SFPD_NT && type != FT_SFPD_DOS && type != FT_PCAT && type != FT_NSR) return plan;
  if (pending.physicalFormat == 1) {
    WRITE_STEP s;
    s.kind = WriteStepKind::kPhysicalFormat;
    AddRange(s.ranges, 0, pending.totalSectors, pending.totalSectors);
    plan.steps.push_back(std::move(s));
  }
  // Needed for PC-AT alone: the NSR and super-floppy steps carry the cleared places in their own
  // ranges, and a physical format already covers the whole medium.
  if (type == FT_PCAT && pending.newLayout == 1 && pending.physicalFormat != 1) {
    WRITE_STEP s;
    s.kind = WriteStepKind::kClear;
    s.ranges = ClearRanges(pending.bytesPerSector, pending.totalSectors);
    plan.steps.push_back(std::move(s));
  }
  switch (type) {
    case FT_PCAT:
      PlanPcAt(plan, pending, scanned);
      break;
    case FT_NSR:
      PlanNsr(plan, pending);
      break;
    default:
      PlanSuperFloppy(plan, pending);
      break;
  }
  return plan;
}

// Without a default case, a compiler that checks switches over enums can point out a kind that was
// added without a name.
const char* StepKindName(WriteStepKind kind) {
  switch (kind) {
    case WriteStepKind::kPhysicalFormat: return "physical-format";
    case WriteStepKind::kClear: return "clear";
    case WriteStepKind::kTable: return "table";
    case WriteStepKind::kSuperFloppy: return "super-floppy";
    case WriteStepKind::kSuperFloppyUpdate: return "super-floppy-update";
    case WriteStepKind::kNsrStructures: return "nsr";
    case WriteStepKind::kFormatVolume: return "format";
    case WriteStepKind::kRelabel: return "label";
  }
  return "";
}

const char* FileSystemName(uint16_t fileSystem) {
  switch (fileSystem) {
    case FS_FAT: return "FAT";
    case FS_NTFS: return "NTFS";
    case FS_HPFS: return "HPFS";
    // An empty string and not null, so that callers can append the result directly.
    default: return "";
  }
}

// Ends are inclusive: {0, 4} and {16, 4} read "sectors 0-3, 16-19", and {5, 1} alone reads "sector
// 5".
std::string RangesText(const std::vector<PLAN_RANGE>& ranges) {
  if (ranges.empty()) return "no sectors";
  std::string s = ranges.size() == 1 && ranges[0].count == 1 ? "sector " : "sectors ";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) s += ", ";
    const PLAN_RANGE& r = ranges[i];
    s += std::to_string(r.first);
    // Widened so that a range reaching the highest sector number does not wrap.
    if (r.count > 1) s += "-" + std::to_string(uint64_t{r.first} + r.count - 1);
  }
  return s;
}

std::string DescribeStep(const WRITE_STEP& step, uint32_t bytesPerSector) {
  uint64_t sectors = 0;
  // Summed from the ranges after AddRange cut them, so the size shown is what lies on the medium,
  // not what an entry claims.
  for (const PLAN_RANGE& r : step.ranges) sectors += r.count;
  const std::string where = RangesText(step.ranges);
  const std::string size = " (" + std::to_string(Megabytes(sectors, bytesPerSector)) + " MB)";
  const std::string label = step.label.empty() ? "" : " " + Quoted(step.label);
  switch (step.kind) {
    case WriteStepKind::kPhysicalFormat:
      return "Physical format of the whole medium, " + where;
    case WriteStepKind::kClear:
      return "Old layout cleared: zeros at " + where;
    case WriteStepKind::kTable:
      // Table 0 is the master boot record; the others are named by their index, so table 2 reads
      // "Extended boot record 2".
      return std::string(step.table == 0 ? "Master boot record" : "Extended boot record " + std::to_string(step.table)) +
             (step.changed ? ": partition table, " : ": partition table kept, ") + where;
    case WriteStepKind::kSuperFloppy:
      return std::string(step.quick ? "Quick format" : "Format") + " of the whole medium: FAT volume" + label + ", " +
             where + size;
    case WriteStepKind::kSuperFloppyUpdate:
      return "FAT volume" + label + ": boot sector, FAT and label updated, " + where;
    case WriteStepKind::kNsrStructures:
      return "NSR descriptors, " + where;
    case WriteStepKind::kFormatVolume:
      return "Partition " + std::to_string(step.volume) + ": " + FileSystemName(step.fileSystem) + " volume" + label +
             (step.quick ? " (quick format), " : ", ") + where + size;
    case WriteStepKind::kRelabel:
      // An empty label here means that the label is removed, so it is said in words and not left
      // out as in the other steps.
      return "Partition " + std::to_string(step.volume) + ": label set to " +
             (step.label.empty() ? std::string("none") : Quoted(step.label));
  }
  return where;
}

std::string PlanText(const WRITE_PLAN& plan) {
  std::string s;
  for (const WRITE_STEP& step : plan.steps) {
    if (step.kind == WriteStepKind::kTable && !step.changed) continue;
    s += DescribeStep(step, plan.bytesPerSector) + "\n";
  }
  return s;
}

namespace {

void OwnVolume(std::vector<OVERWRITTEN>& out, uint16_t fileSystem, const char* label, size_t size, uint64_t first,
               uint64_t sectors) {
  // Entries of other file systems are dropped here, so callers can pass each entry without testing
  // it.
  if (fileSystem != FS_FAT && fileSystem != FS_NTFS && fileSystem != FS_HPFS) return;
  OVERWRITTEN o;
  o.kind = OVERWRITTEN::Kind::kOwnVolume;
  o.fileSystem = fileSystem;
  o.label = Text(label, size);
  o.firstSector = first;
  o.sectors = sectors;
  out.push_back(std::move(o));
}

std::vector<OVERWRITTEN> OwnVolumes(const MO_MEDIA_INFO& info) {
  std::vector<OVERWRITTEN> out;
  switch (info.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS: {
      const MO_SUPER_FLOPPY& sf = info.body.superFloppy;
      OwnVolume(out, FS_FAT, sf.label, sizeof sf.label, 0, sf.volumeSectors);
      break;
    }
    case FT_PCAT: {
      const MO_PC_AT& pc = info.body.pcAt;
      // The count comes from the description, so it is held to 0 to 16; a negative one gives no
      // tables.
      for (int t = 0; t < std::clamp(pc.tableCount, 0, 16); ++t)
        for (const MO_PC_ENTRY& e : pc.tables[t].entries)
          if (platform::TakesNumber(e.systemId))
            OwnVolume(out, e.fileSystem, e.label, sizeof e.label, uint64_t{pc.tables[t].sector} + e.start, e.sectors);
      break;
    }
    case FT_NSR: {
      const MO_NSR& nsr = info.body.nsr;
      for (int i = 0; i < std::clamp(nsr.partitionCount, 0, 32); ++i) {
        const MO_NSR_PARTITION& p = nsr.partitions[i];
        if (p.contents == 1) OwnVolume(out, p.fileSystem, p.label, sizeof p.label, p.start, p.sectors);
      }
      break;
    }
    case FT_KZT: {
      const MO_KZT& kzt = info.body.kzt;
      // Starts are taken as they stand here, while those of PC-AT entries are added to the sector
      // of their table.
      for (int i = 0; i < std::clamp(kzt.entryCount, 0, 10); ++i) {
        const MO_PC_ENTRY& e = kzt.entries[i];
        OwnVolume(out, e.fileSystem, e.label, sizeof e.label, e.start, e.sectors);
      }
      break;
    }
    default:
      break;
  }
  return out;
}

// Bridges the two namings: the program's own file system codes and the type strings of the
// identification.
bool SameFileSystem(uint16_t own, const std::string& type) {
  return (own == FS_FAT && type == "vfat") || (own == FS_NTFS && type == "ntfs") || (own == FS_HPFS && type == "hpfs");
}

// An NSR step counts when its first range starts at sector 0, which is how PlanNsr writes a new
// layout; one that merely rewrites the descriptor sequences does not.
bool ReplacesMedium(const WRITE_STEP& s) {
  return s.kind == WriteStepKind::kPhysicalFormat || s.kind == WriteStepKind::kClear ||
         s.kind == WriteStepKind::kSuperFloppy ||
         (s.kind == WriteStepKind::kNsrStructures && !s.ranges.empty() && s.ranges.front().first == 0);
}

// Both are half-open, so neighbours do not overlap: sectors 0-15 against a volume from 16 fails at
// 16 < 16. An empty range or volume overlaps nothing.
bool Overlaps(const PLAN_RANGE& r, uint64_t first, uint64_t sectors) {
  return sectors != 0 && r.count != 0 && uint64_t{r.first} < first + sectors && first < uint64_t{r.first} + r.count;
}

}  // namespace

// Own volumes go in first, so that a found volume can be recognised as one of them. Without a
// sector size the byte offsets cannot be turned into sectors, and the own volumes alone are
// returned.
std::vector<OVERWRITTEN> IdentifiedVolumes(const MO_MEDIA_INFO& scanned, const std::vector<platform::FoundContent>& found) {
  std::vector<OVERWRITTEN> candidates = OwnVolumes(scanned);
  const uint64_t bps = scanned.bytesPerSector;
  if (bps != 0) {
    // An index and not a pointer, because push_back may move the elements. It stays valid since
    // the sort waits until the loop is over.
    int64_t lastTable = -1;
    for (const platform::FoundContent& c : found) {
      OVERWRITTEN o;
      if (c.kind == platform::FoundContent::Kind::kPartition) {
        // The identification lists a table's partitions right after it.
        if (lastTable >= 0) ++candidates[static_cast<size_t>(lastTable)].partitions;
        continue;
      }
      if (c.kind == platform::FoundContent::Kind::kFileSystem) {
        o.kind = OVERWRITTEN::Kind::kFoundVolume;
      } else if (c.kind == platform::FoundContent::Kind::kPartitionTable) {
        o.kind = OVERWRITTEN::Kind::kFoundTable;
      } else if (c.kind == platform::FoundContent::Kind::kData) {
        o.kind = OVERWRITTEN::Kind::kFoundData;
      } else {
        continue;
      }
      // Offsets and sizes come in bytes. A volume of 1000 bytes rounds up to 2 sectors of 512,
      // while a table is limited to between 1 and 34 sectors however large its reported size.
      o.type = c.type;
      o.version = c.version;
      o.label = c.label;
      o.firstSector = c.offset / bps;
      // A table is where it is read: its first sectors; a volume all of its extent.
      o.sectors = o.kind == OVERWRITTEN::Kind::kFoundTable ? std::max<uint64_t>(1, std::min<uint64_t>(c.size / bps, 34))
                                                           : (c.size + bps - 1) / bps;
      if (o.sectors == 0) o.sectors = 1;
      // A volume the program reads itself is named once, as its own.
      const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const OVERWRITTEN& k) {
        // Start and file system must both agree; a found volume of another type at the same sector
        // stays as an entry of its own.
        return k.kind == OVERWRITTEN::Kind::kOwnVolume && k.firstSector == o.firstSector &&
               o.kind == OVERWRITTEN::Kind::kFoundVolume && SameFileSystem(k.fileSystem, o.type);
      });
      if (known) continue;
      if (o.kind == OVERWRITTEN::Kind::kFoundTable) lastTable = static_cast<int64_t>(candidates.size());
      candidates.push_back(std::move(o));
    }
  }
  // Stable, so that at equal sectors an own volume still precedes what the identification found
  // there.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const OVERWRITTEN& a, const OVERWRITTEN& b) { return a.firstSector < b.firstSector; });
  return candidates;
}

// Each volume is charged to the first step that hits it, by index into plan.steps. The search runs
// while v.step is negative, so candidates have to arrive with a negative step.
std::vector<OVERWRITTEN> OverwrittenVolumes(const WRITE_PLAN& plan, const MO_MEDIA_INFO& scanned,
                                            const std::vector<platform::FoundContent>& found) {
  std::vector<OVERWRITTEN> candidates = IdentifiedVolumes(scanned, found);
  // A new layout of the whole medium leaves nothing of the old one reachable, whatever
  // sectors it writes itself.
  int replacing = -1;
  for (size_t i = 0; i < plan.steps.size() && replacing < 0; ++i)
    if (ReplacesMedium(plan.steps[i])) replacing = static_cast<int>(i);
  if (replacing >= 0) {
    // All candidates are returned here without an overlap test, charged to the first step that
    // replaces the medium.
    for (OVERWRITTEN& v : candidates) v.step = replacing;
    return candidates;
  }
  std::vector<OVERWRITTEN> out;
  for (OVERWRITTEN& v : candidates) {
    for (size_t i = 0; i < plan.steps.size() && v.step < 0; ++i) {
      const WRITE_STEP& step = plan.steps[i];
      if (step.kind == WriteStepKind::kTable && !step.changed) continue;
      // A label or a flavour written into a volume keeps that volume.
      if (step.inPlace && v.kind == OVERWRITTEN::Kind::kOwnVolume && !step.ranges.empty() &&
          step.ranges.front().first >= v.firstSector && step.ranges.front().first < v.firstSector + v.sectors)
        continue;
      for (const PLAN_RANGE& r : step.ranges)
        if (Overlaps(r, v.firstSector, v.sectors)) {
          // The break leaves the loop over the ranges; the outer loop then ends because step is no
          // longer negative. For a volume at 100-199 and a range 150-159, 150 < 200 and 100 < 160
          // both hold, so this step is charged.
          v.step = static_cast<int>(i);
          break;
        }
    }
    if (v.step >= 0) out.push_back(std::move(v));
  }
  return out;
}

// Uses the same test as OverwrittenVolumes, so both agree on when a plan replaces the whole
// medium.
bool PlanReplacesMedium(const WRITE_PLAN& plan) {
  return std::any_of(plan.steps.begin(), plan.steps.end(), ReplacesMedium);
}

// Joins up to three parts with colons: the step, the failed transfer and the cause. A record with
// none of them gives an empty string, and a negative step with something to report reads "Before
// the first step".
std::string ReflectFailureText(const REFLECT_FAILURE& f) {
  if (f.step < 0 && f.cause.empty() && f.transfer == REFLECT_FAILURE::Transfer::kNone) return {};
  std::string s = f.step >= 0 ? DescribeStep(f.what, f.bytesPerSector) : std::string("Before the first step");
  if (f.transfer != REFLECT_FAILURE::Transfer::kNone) {
    s += f.transfer == REFLECT_FAILURE::Transfer::kWrite ? ": the write of " : ": the read of ";
    // Worded by RangesText, so the failed sectors read the same way as those in the plan: sector
    // 16 and count 4 give "sectors 16-19".
    s += RangesText({{f.sector, f.count}});
    s += std::string(" failed: ") + platform::ErrorName(f.error) + " (" + std::to_string(platform::Code(f.error)) + ")";
  }
  if (!f.cause.empty()) s += ": " + f.cause;
  return s;
}
