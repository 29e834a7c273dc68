#include "support/partitions_fuzz_input.h"

#include <algorithm>

#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "support/scan_fuzz_input.h"

namespace testsupport {

namespace {

constexpr size_t kLetterable = 30;

void Add(std::vector<machine::PartitionRegion>* out, uint64_t start, uint64_t sectors, uint32_t total) {
  if (out->size() >= kLetterable) return;
  if (sectors == 0 || start + sectors > total) out->push_back({0, 0});
  else out->push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(sectors)});
}

std::string Region(const machine::PartitionRegion& r) {
  return std::to_string(r.start) + "+" + std::to_string(r.sectors);
}

}  // namespace

std::vector<machine::PartitionRegion> NumberedVolumes(const MO_MEDIA_INFO& info) {
  std::vector<machine::PartitionRegion> out;
  const uint32_t total = info.totalSectors;
  switch (info.formatType) {
    case FT_SFPD_NT:
    case FT_SFPD_DOS:
      out.push_back({0, total});
      break;
    case FT_PCAT: {
      const MO_PC_AT& pc = info.body.pcAt;
      for (int t = 0; t < pc.tableCount && t < 16; ++t)
        for (const MO_PC_ENTRY& e : pc.tables[t].entries) {
          const uint8_t type = e.systemId & 0x3F;
          if (type != 0 && type != 5) Add(&out, uint64_t{pc.tables[t].sector} + e.start, e.sectors, total);
        }
      break;
    }
    case FT_NSR: {
      const MO_NSR& nsr = info.body.nsr;
      for (int i = 0; i < nsr.partitionCount && i < 32; ++i)
        if (nsr.partitions[i].contents != 0) Add(&out, nsr.partitions[i].start, nsr.partitions[i].sectors, total);
      break;
    }
    case FT_KZT:
      for (int i = 0; i < info.body.kzt.entryCount && i < 10; ++i)
        Add(&out, info.body.kzt.entries[i].start, info.body.kzt.entries[i].sectors, total);
      break;
    default:
      break;
  }
  return out;
}

std::string CompareWithDriver(const MO_MEDIA_INFO& info, const std::vector<machine::PartitionRegion>& driver) {
  const std::vector<machine::PartitionRegion> want = NumberedVolumes(info);
  if (driver.empty()) return "the driver gives no whole medium";
  std::string diff;
  const size_t n = std::max(want.size(), driver.size() - 1);
  for (size_t i = 0; i < n; ++i) {
    const std::string a = i < want.size() ? Region(want[i]) : "none";
    const std::string b = i + 1 < driver.size() ? Region(driver[i + 1]) : "none";
    if (a != b) diff += " partition " + std::to_string(i + 1) + ": program " + a + ", driver " + b + ";";
  }
  if (!diff.empty()) return "format type " + std::to_string(info.formatType) + ":" + diff;

  MO_LAYOUT_VIEW view;
  MO_MEDIA_INFO copy = info;
  CLayoutEditor(&copy).BuildView(&view);
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    const MO_LAYOUT_ITEM& item = view.items[i];
    if (item.fileSystem == FS_FREE || item.letter == 0) continue;
    const uint8_t number = info.driveLetters[item.letter];
    if (number == 0 || number >= driver.size()) {
      diff += " item " + std::to_string(i) + " has a letter the driver cannot open;";
      continue;
    }
    const machine::PartitionRegion& r = driver[number];
    const bool superFloppy = info.formatType == FT_SFPD_NT || info.formatType == FT_SFPD_DOS;
    // A region that does not lie on the medium cannot be opened at all, which is no other volume.
    if (r.sectors == 0) continue;
    if (r.start != item.firstSector || (!superFloppy && r.sectors != item.sectors))
      diff += " item " + std::to_string(i) + " at " + std::to_string(item.firstSector) + "+" +
              std::to_string(item.sectors) + " has the letter of partition " + std::to_string(number) + " at " +
              Region(r) + ";";
  }
  return diff;
}

std::string PartitionsFuzzDifference(const uint8_t* data, size_t size, uint32_t* formatType) {
  ScanFuzzMedium medium;
  if (!DecodeScanFuzzInput(data, size, &medium)) return {};
  medium.medium.writeProtected = false;
  MemoryHost host;
  host.AddDrive(medium.medium);
  AddScanFuzzVolumes(host, 0, medium.labelLength, medium.fileSystem);
  MO_MEDIA_INFO info{};
  {
    CMediaEngine engine(host.host(), 0, &info, nullptr);
    engine.Scan(0);
    engine.Close();
  }
  SparseImage& image = *medium.image;
  const uint32_t bps = medium.medium.bytesPerSector;
  const std::vector<machine::PartitionRegion> driver = machine::FindPartitions(
      [&](uint32_t sector, uint8_t* buffer) {
        return uint64_t{sector} < medium.medium.sectors && image.Read(uint64_t{sector} * bps, buffer, bps);
      },
      bps, medium.medium.sectors);
  if (formatType) *formatType = info.formatType;
  return CompareWithDriver(info, driver);
}

}  // namespace testsupport
