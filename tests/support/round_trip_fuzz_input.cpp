#include "support/round_trip_fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/dialog_rules.h"
#include "app/message_helper.h"
#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "support/fake_processes.h"
#include "support/host_fuzz_input.h"
#include "support/scripted_ui.h"

namespace testsupport {

namespace {

enum Kind { kFormat, kCreate, kExtended, kDelete, kReformat, kLabel, kConvert };

struct Operation {
  uint8_t kind, item, size, options;
};

std::string Extent(const MO_EXTENT& x) { return std::to_string(x.start) + "+" + std::to_string(x.sectors); }

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The record as the writers are to put it down, against the one scanned back.
std::string Compare(const MO_MEDIA_INFO& want, const MO_MEDIA_INFO& got) {
  if (got.formatType != want.formatType)
    return "format type " + std::to_string(want.formatType) + " read back as " + std::to_string(got.formatType);
  if (!want.notEditable && got.notEditable) return "an editable layout reads back as not editable";
  switch (want.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      if (Text(want.body.superFloppy.label, 16) != Text(got.body.superFloppy.label, 16))
        return "super-floppy label " + Text(got.body.superFloppy.label, 16);
      break;
    case FT_PCAT: {
      const MO_PC_AT& a = want.body.pcAt;
      const MO_PC_AT& b = got.body.pcAt;
      if (a.tableCount != b.tableCount)
        return std::to_string(a.tableCount) + " tables read back as " + std::to_string(b.tableCount);
      if (a.extendedStart != b.extendedStart || a.extendedSectors != b.extendedSectors) return "extended partition";
      for (int t = 0; t < a.tableCount && t < 16; ++t) {
        if (a.tables[t].sector != b.tables[t].sector) return "table " + std::to_string(t) + " sector";
        for (int e = 0; e < 4; ++e) {
          const MO_PC_ENTRY& x = a.tables[t].entries[e];
          const MO_PC_ENTRY& y = b.tables[t].entries[e];
          if (x.systemId != y.systemId || x.start != y.start || x.sectors != y.sectors ||
              x.bootIndicator != y.bootIndicator)
            return "table " + std::to_string(t) + " entry " + std::to_string(e) + " type " +
                   std::to_string(x.systemId) + " " + Extent({x.start, x.sectors}) + " read back as type " +
                   std::to_string(y.systemId) + " " + Extent({y.start, y.sectors});
        }
      }
      break;
    }
    case FT_NSR: {
      const MO_NSR& a = want.body.nsr;
      const MO_NSR& b = got.body.nsr;
      if (a.partitionCount != b.partitionCount)
        return std::to_string(a.partitionCount) + " partitions read back as " + std::to_string(b.partitionCount);
      for (int i = 0; i < a.partitionCount && i < 32; ++i) {
        const MO_NSR_PARTITION& x = a.partitions[i];
        const MO_NSR_PARTITION& y = b.partitions[i];
        if (x.contents != y.contents || x.start != y.start || x.sectors != y.sectors || x.number != y.number)
          return "partition " + std::to_string(i) + " " + Extent({x.start, x.sectors}) + " read back as " +
                 Extent({y.start, y.sectors});
      }
      if (a.freeExtentCount != b.freeExtentCount)
        return std::to_string(a.freeExtentCount) + " free extents read back as " + std::to_string(b.freeExtentCount);
      for (uint32_t i = 0; i < a.freeExtentCount && i < 32; ++i)
        if (a.freeExtents[i].start != b.freeExtents[i].start || a.freeExtents[i].sectors != b.freeExtents[i].sectors)
          return "free extent " + std::to_string(i) + " " + Extent(a.freeExtents[i]) + " read back as " +
                 Extent(b.freeExtents[i]);
      if (Text(a.volumeId, 34) != Text(b.volumeId, 34)) return "volume identifier";
      if (a.mainVdsSector != b.mainVdsSector || a.reserveVdsSector != b.reserveVdsSector) return "sequence places";
      break;
    }
    default:
      break;
  }
  return {};
}

// Writes the edit onto a copy of the medium and scans the copy.
std::string WriteAndRescan(const HostFuzzDrive& drive, const MO_MEDIA_INFO& edited) {
  HostFuzzDrive copy = drive;
  copy.image = std::make_shared<SparseImage>(*drive.image);
  copy.drive.medium->store = copy.image;
  MO_MEDIA_INFO written = edited;
  {
    MemoryHost host;
    InstallHostFuzzDrive(host, copy);
    FakeProcesses processes;
    FakeEngineDrive engineDrive;
    platform::Host h = host.host();
    h.processes = &processes;
    CMediaEngine engine(h, 0, &written, &engineDrive);
    if (!engine.Open(1)) return "the copy cannot be opened for writing";
    engine.LockVolumes();
    // The format utility is not run here, so a reflect may report that step as failed; what
    // counts is the layout the writers left. Only the size of an unformatted (or sizeless)
    // medium is not known to the editor: a format that fails there is reported, no more.
    const int reflected = engine.Reflect();
    engine.Close();
    if ((edited.unformatted || edited.totalSectors == 0) && reflected != 1) return {};
    // A physical format gives the medium a fresh, empty store.
    copy.drive.medium->physicallyFormatted = host.medium(0).physicallyFormatted;
    copy.drive.medium->store = host.medium(0).store;
    copy.image = std::static_pointer_cast<SparseImage>(host.medium(0).store);
  }
  MemoryHost host;
  InstallHostFuzzDrive(host, copy);
  MO_MEDIA_INFO again{};
  CMediaEngine engine(host.host(), 0, &again, nullptr);
  engine.Scan(0);
  engine.Close();
  return Compare(written, again);
}

const MO_LAYOUT_ITEM* Pick(const MO_LAYOUT_VIEW& view, uint8_t index, uint32_t command) {
  std::vector<const MO_LAYOUT_ITEM*> offered;
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i)
    if (view.items[i].commands & command) offered.push_back(&view.items[i]);
  return offered.empty() ? nullptr : offered[index % offered.size()];
}

std::string Label(uint8_t options) {
  static const char* const kLabels[] = {"", "DATA", "MO DISK", "A"};
  return kLabels[(options >> 4) & 3];
}

uint32_t Megabytes(const MO_SIZE_RANGE& r, uint8_t size) {
  if (r.maximumMegabytes <= r.minimumMegabytes) return r.minimumMegabytes;
  return r.minimumMegabytes + static_cast<uint32_t>(uint64_t{r.maximumMegabytes - r.minimumMegabytes} * size / 255);
}

// Runs one operation as the window would; 1 when the editor did it.
int Apply(const Operation& op, MO_MEDIA_INFO& info, CMessageHelper& helper) {
  MO_LAYOUT_VIEW view;
  CLayoutEditor editor(&info);
  editor.BuildView(&view);
  // A layout that cannot be edited offers only the format of the whole medium.
  const Kind kind = static_cast<Kind>(op.kind % 7);
  if (view.notEditable && kind != kFormat) return 0;
  const uint16_t fileSystem = (op.options & 1) && CDialogRules::OffersNtfs(view) ? FS_NTFS : FS_FAT;
  const int quick = (op.options >> 1) & 1;
  switch (kind) {
    case kFormat: {
      static const uint32_t kTypes[] = {FT_SFPD_NT, FT_PCAT, FT_NSR};
      MO_FORMAT_CHOICE choice = CDialogRules::OpenFormat(view);
      CDialogRules::SelectFormatType(&choice, choice.onlySuperFloppy ? FT_SFPD_NT : kTypes[op.item % 3]);
      if (op.options & 4) choice.physicalFormat = 1;
      if (choice.quickEnabled) choice.quickFormat = quick;
      if (choice.identifierEnabled) choice.volumeId = Label(op.options);
      if (!CDialogRules::AcceptFormat(helper, &choice)) return 0;
      return editor.FormatMedium(choice.formatType, choice.physicalFormat, choice.quickFormat, choice.volumeId);
    }
    case kCreate: {
      const MO_LAYOUT_ITEM* item = Pick(view, op.item, CMD_CREATE);
      if (!item) return 0;
      MO_LAYOUT_ITEM copy = *item;
      const MO_SIZE_RANGE range = CDialogRules::CreatePartitionRange(view, copy);
      if (!CDialogRules::AcceptCreatePartition(helper, view, range, fileSystem, Label(op.options),
                                               std::to_string(Megabytes(range, op.size)), quick, &copy))
        return 0;
      return editor.CreatePartition(copy.slot, copy);
    }
    case kExtended: {
      const MO_LAYOUT_ITEM* item = Pick(view, op.item, CMD_CREATE_EXTENDED);
      if (!item) return 0;
      MO_LAYOUT_ITEM copy = *item;
      const MO_SIZE_RANGE range = CDialogRules::CreateExtendedRange(view, &copy);
      if (!CDialogRules::AcceptCreateExtended(helper, view, range, std::to_string(Megabytes(range, op.size)), &copy))
        return 0;
      return editor.CreateExtended(copy);
    }
    case kDelete: {
      const MO_LAYOUT_ITEM* item = Pick(view, op.item, CMD_DELETE);
      return item ? editor.DeletePartition(item->slot) : 0;
    }
    case kReformat: {
      const MO_LAYOUT_ITEM* item = Pick(view, op.item, CMD_REFORMAT);
      if (!item) return 0;
      MO_LAYOUT_ITEM copy = *item;
      if (!CDialogRules::AcceptReformat(helper, view, fileSystem, Label(op.options), quick, &copy)) return 0;
      return editor.ReformatPartition(copy.slot, copy);
    }
    case kLabel: {
      const MO_LAYOUT_ITEM* item = Pick(view, op.item, CMD_LABEL);
      if (!item) return 0;
      MO_LAYOUT_ITEM copy = *item;
      std::string label;
      if (!CDialogRules::AcceptLabel(helper, copy, Label(op.options), &label)) return 0;
      std::memset(copy.label, 0, sizeof copy.label);
      std::memcpy(copy.label, label.data(), std::min(label.size(), sizeof copy.label - 1));
      return editor.SetLabel(copy.slot, copy);
    }
    case kConvert:
      return Pick(view, op.item, CMD_CONVERT) ? editor.ConvertSuperFloppy() : 0;
  }
  return 0;
}

}  // namespace

std::string RoundTripFuzzDifference(const uint8_t* data, size_t size) {
  if (size < 1) return {};
  const size_t count = data[0] % 9;
  if (size < 1 + 4 * count) return {};
  std::vector<Operation> ops;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + 1 + 4 * i;
    ops.push_back({p[0], p[1], p[2], p[3]});
  }
  HostFuzzDrive drive;
  if (!DecodeHostFuzzInput(data + 1 + 4 * count, size - 1 - 4 * count, &drive) || !drive.drive.medium) return {};
  // A sound drive: faults would make the writers fail for reasons of their own.
  drive.drive.offline = false;
  drive.drive.checkVerifyFailures = 0;
  drive.holdFirstVolume = false;
  FakeMedium& m = *drive.drive.medium;
  m.writeProtected = false;
  m.vanishAfter = -1;
  m.badSectors.clear();
  m.geometryFails = false;

  MO_MEDIA_INFO info{};
  {
    MemoryHost host;
    InstallHostFuzzDrive(host, drive);
    CMediaEngine engine(host.host(), 0, &info, nullptr);
    const int usable = engine.Scan(1);
    engine.Close();
    if (!usable) return {};
  }
  ScriptedUserInterface ui;
  CMessageHelper helper(ui);
  for (size_t i = 0; i < ops.size(); ++i) {
    const MO_MEDIA_INFO before = info;
    if (Apply(ops[i], info, helper) != 1) {
      if (std::memcmp(&before, &info, sizeof info) != 0) return "operation " + std::to_string(i) + " was refused but changed the record";
      continue;
    }
    const std::string diff = WriteAndRescan(drive, info);
    if (!diff.empty()) return "after operation " + std::to_string(i) + " (kind " + std::to_string(ops[i].kind % 7) + "): " + diff;
  }
  return {};
}

}  // namespace testsupport
