#include "app/dialog_rules.h"

#include <cstring>

#include "media/fat_formatter.h"
#include "platform/label_text.h"

namespace {

uint32_t Cylinder(const MO_LAYOUT_VIEW& v) { return v.sectorsPerTrack * v.tracksPerCylinder; }

uint32_t Megabytes(uint32_t sectors, const MO_LAYOUT_VIEW& v, int ceiling) {
  return CMessageHelper::SectorsToMegabytes(sectors, v.bytesPerSector, ceiling);
}

// FAT16 of the era's format utility ends at 2048 MB; refused before anything is written.
bool FatTooLarge(uint16_t fileSystem, uint32_t sectors, uint32_t bytesPerSector) {
  return fileSystem == FS_FAT && static_cast<uint64_t>(sectors) * bytesPerSector > (2048ull << 20);
}

void CopyLabel(char* target, size_t size, const char* source) {
  std::strncpy(target, source, size - 1);
  target[size - 1] = '\0';
}

}  // namespace

MO_SIZE_RANGE CDialogRules::CreatePartitionRange(const MO_LAYOUT_VIEW& view, const MO_LAYOUT_ITEM& item) {
  MO_SIZE_RANGE r{0, 0, item.sectors};
  const uint32_t c = Cylinder(view);
  if (view.formatType == FT_PCAT && c != 0) {
    r.minimumMegabytes = Megabytes(c, view, 1);
    r.maximumSectors -= r.maximumSectors % c;
  }
  if (r.minimumMegabytes < 2) r.minimumMegabytes = 2;
  r.maximumMegabytes = Megabytes(r.maximumSectors, view, 0);
  return r;
}

MO_SIZE_RANGE CDialogRules::CreateExtendedRange(const MO_LAYOUT_VIEW& view, MO_LAYOUT_ITEM* item) {
  const uint32_t c = Cylinder(view);
  MO_SIZE_RANGE r{0, 0, 0};
  if (c == 0) return r;
  const uint32_t s = item->firstSector;
  uint64_t start = s == 0 || s % c != 0 ? uint64_t{s} + c - s % c : s;
  // With cylinders shorter than the shortest link the scan accepts, the first boundary
  // after sector 0 is too early: the extended partition starts at the next one that is not.
  while (start < MO_MIN_LINK_SECTORS) start += c;
  const uint32_t pad = static_cast<uint32_t>(start - s);
  item->firstSector = s + pad;
  const uint32_t left = item->sectors > pad ? item->sectors - pad : 0;
  r.maximumSectors = left - left % c;
  r.maximumMegabytes = Megabytes(r.maximumSectors, view, 0);
  r.minimumMegabytes = Megabytes(2 * c, view, 1);
  if (r.minimumMegabytes < 3) r.minimumMegabytes = 3;
  return r;
}

std::string CDialogRules::CutLabel(std::string_view label, uint32_t fileSystem) {
  const size_t limit = static_cast<size_t>(CMessageHelper::MaxLabelLength(fileSystem));
  return platform::Utf8Prefix(label, limit);
}

std::string CDialogRules::ShownLabel(const MO_LAYOUT_ITEM& item) {
  return platform::ShownText(std::string_view(item.label, strnlen(item.label, sizeof item.label)));
}

std::string CDialogRules::ReformatLabel(const MO_LAYOUT_ITEM& item) {
  if (item.fileSystem != FS_FAT && item.fileSystem != FS_NTFS) return {};
  const std::string label(item.label, strnlen(item.label, sizeof item.label));
  char unused[33];
  // A new file system gets only a label the program may write; another system's label
  // (accented letters, blanks) is not offered for it.
  return CMessageHelper::NormaliseLabel(label, FS_NTFS, unused) ? label : std::string();
}

bool CDialogRules::IsUnchangedLabel(const MO_LAYOUT_ITEM& item, std::string_view label) {
  std::string_view typed = label;
  while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
  if (item.label[0] == '\0' || typed != ShownLabel(item)) return false;
  // A label the program could have written goes the way of a typed one (FAT in capitals).
  char unused[33];
  return !CMessageHelper::NormaliseLabel(typed, item.fileSystem, unused);
}

int CDialogRules::AcceptCreatePartition(CMessageHelper& helper, const MO_LAYOUT_VIEW& view,
                                        const MO_SIZE_RANGE& range, uint16_t fileSystem, std::string_view label,
                                        std::string_view size, int quick, MO_LAYOUT_ITEM* item, int* failedControl) {
  const uint16_t fs = fileSystem == FS_NTFS ? FS_NTFS : FS_FAT;
  item->fileSystem = fs;
  if (!helper.CheckLabel(label, fs, MSG_LABEL_SYNTAX)) {
    if (failedControl) *failedControl = IDC_LABEL;
    return 0;
  }
  CopyLabel(item->label, sizeof item->label, helper.Label());
  if (!helper.CheckNumber(size, range.minimumMegabytes, range.maximumMegabytes)) {
    if (failedControl) *failedControl = IDC_SIZE;
    return 0;
  }
  item->sectors = helper.MegabytesToSectors(0, view.bytesPerSector, range.maximumSectors);
  if (FatTooLarge(fs, item->sectors, view.bytesPerSector)) {
    helper.ShowMessage(MSG_FAT_TOO_LARGE);
    if (failedControl) *failedControl = IDC_SIZE;
    return 0;
  }
  item->quick = quick ? 1 : 0;
  return 1;
}

int CDialogRules::AcceptCreateExtended(CMessageHelper& helper, const MO_LAYOUT_VIEW& view,
                                       const MO_SIZE_RANGE& range, std::string_view size, MO_LAYOUT_ITEM* item) {
  if (!helper.CheckNumber(size, range.minimumMegabytes, range.maximumMegabytes)) return 0;
  const uint32_t c = Cylinder(view);
  uint32_t sectors = helper.MegabytesToSectors(0, view.bytesPerSector, range.maximumSectors);
  if (c) sectors -= sectors % c;
  item->sectors = sectors;
  return 1;
}

int CDialogRules::AcceptReformat(CMessageHelper& helper, const MO_LAYOUT_VIEW& view, uint16_t fileSystem,
                                 std::string_view label, int quick, MO_LAYOUT_ITEM* item, int* failedControl) {
  const uint16_t fs = fileSystem == FS_NTFS ? FS_NTFS : FS_FAT;
  item->fileSystem = fs;
  if (!helper.CheckLabel(label, fs, MSG_LABEL_SYNTAX)) {
    if (failedControl) *failedControl = IDC_LABEL;
    return 0;
  }
  CopyLabel(item->label, sizeof item->label, helper.Label());
  if (FatTooLarge(fs, item->sectors, view.bytesPerSector)) {
    helper.ShowMessage(MSG_FAT_TOO_LARGE);
    if (failedControl) *failedControl = IDC_FILE_SYSTEM;
    return 0;
  }
  item->quick = quick ? 1 : 0;
  return 1;
}

int CDialogRules::AcceptLabel(CMessageHelper& helper, const MO_LAYOUT_ITEM& item, std::string_view label,
                              std::string* result) {
  // Left as it was shown: accepted as the volume has it, which changes nothing.
  if (IsUnchangedLabel(item, label)) {
    *result = std::string(item.label, strnlen(item.label, sizeof item.label));
    return 1;
  }
  if (!helper.CheckLabel(label, item.fileSystem, MSG_LABEL_SYNTAX)) return 0;
  *result = helper.Label();
  return 1;
}

MO_FORMAT_CHOICE CDialogRules::OpenFormat(const MO_LAYOUT_VIEW& view) {
  MO_FORMAT_CHOICE c{FT_SFPD_NT, 0, 0, {}, false, true, true, 0};
  c.physicalFormat = view.wasUnformatted == 1 ? 1 : view.physicalFormat;
  c.quickFormat = view.quickFormat;
  c.volumeId = std::string(view.volumeLabel, strnlen(view.volumeLabel, sizeof view.volumeLabel));
  // A new layout gets only an identifier the program may write.
  char unused[33];
  if (!CMessageHelper::NormaliseLabel(c.volumeId, FT_NSR, unused)) c.volumeId.clear();
  c.onlySuperFloppy = view.wasUnformatted == 1;
  c.bytesPerSector = view.bytesPerSector;
  c.totalSectors = view.wasUnformatted == 1 ? 0 : view.totalSectors;
  if (!c.onlySuperFloppy && (view.formatType == FT_PCAT || view.formatType == FT_NSR)) c.formatType = view.formatType;
  SelectFormatType(&c, c.formatType);
  return c;
}

void CDialogRules::SelectFormatType(MO_FORMAT_CHOICE* c, uint32_t formatType) {
  if (c->onlySuperFloppy) formatType = FT_SFPD_NT;
  if (formatType != FT_PCAT && formatType != FT_NSR) formatType = FT_SFPD_NT;
  c->formatType = formatType;
  if (formatType == FT_PCAT) {
    if (c->identifierEnabled) {
      c->identifierEnabled = false;
      c->volumeId.clear();
    }
  } else {
    c->identifierEnabled = true;
  }
  if (formatType == FT_SFPD_NT) {
    c->quickEnabled = true;
  } else if (c->quickEnabled) {
    c->quickEnabled = false;
    c->quickFormat = 0;
  }
  if (formatType != FT_PCAT) c->identifierLimit = CMessageHelper::MaxLabelLength(formatType);
  if (c->volumeId.size() > static_cast<size_t>(c->identifierLimit)) c->volumeId.resize(c->identifierLimit);
}

int CDialogRules::AcceptFormat(CMessageHelper& helper, MO_FORMAT_CHOICE* c) {
  if (c->formatType == FT_PCAT) return 1;
  if (!helper.CheckLabel(c->volumeId, c->formatType, MSG_VOLUME_ID_SYNTAX)) return 0;
  c->volumeId = helper.Label();
  if (c->formatType == FT_SFPD_NT && c->totalSectors != 0 &&
      (c->bytesPerSector == 512 || c->bytesPerSector == 1024 || c->bytesPerSector == 2048) &&
      c->totalSectors < CFatFormatter::SmallestSectors(c->bytesPerSector)) {
    helper.ShowMessage(MSG_SUPER_FLOPPY_TOO_SMALL);
    return 0;
  }
  return 1;
}
