// The MO class driver's partitions of a medium: the layout is read by the same rules the
// program's scan reads it by, so a letter opens the volume the program shows under it.
#include <vector>

#include "platform/machine/factories.h"
#include "platform/medium_layout.h"

namespace machine {

std::vector<PartitionRegion> FindPartitions(const SectorReader& read, uint32_t bytesPerSector,
                                            uint32_t totalSectors) {
  constexpr size_t kMaxPartitions = 30;  // partition numbers a letter can name
  std::vector<PartitionRegion> out{{0, totalSectors}};
  std::vector<uint8_t> buffer(bytesPerSector);
  // No cache: the driver reads the tables afresh at every volume open.
  const platform::MediumLayout layout = platform::ReadMediumLayout(
      [&](uint32_t sector) -> const uint8_t* { return read(sector, buffer.data()) ? buffer.data() : nullptr; },
      bytesPerSector, totalSectors);
  for (const platform::NumberedRegion& p : layout.numbered) {
    if (out.size() > kMaxPartitions) break;
    // A region that does not lie wholly on the medium keeps its number but cannot be opened.
    if (p.sectors == 0 || p.start + p.sectors > totalSectors) out.push_back({0, 0});
    else out.push_back({static_cast<uint32_t>(p.start), static_cast<uint32_t>(p.sectors)});
  }
  return out;
}

}  // namespace machine
