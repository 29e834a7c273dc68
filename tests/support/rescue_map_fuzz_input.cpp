#include "support/rescue_map_fuzz_input.h"

#include <string_view>

#include "media/rescue_map.h"

namespace testsupport {

namespace {

std::string Rules(const CRescueMap& map, uint32_t hint) {
  const uint32_t bps = map.bytesPerSector() != 0 ? map.bytesPerSector() : hint;
  uint64_t pos = 0;
  char last = 0;
  for (const CRescueMap::Block& b : map.blocks()) {
    if (b.pos != pos || b.size == 0) return "blocks do not follow one another at " + std::to_string(pos);
    if (std::string_view("?+-").find(b.status) == std::string_view::npos || b.status == '\0')
      return "a block of status " + std::to_string(int{b.status});
    if (b.status == last) return "two neighbouring blocks of one status at " + std::to_string(b.pos);
    if (bps != 0 && (b.pos % bps != 0 || b.size % bps != 0))
      return "a block off the sector boundaries at " + std::to_string(b.pos);
    pos += b.size;
    last = b.status;
  }
  if (pos != map.totalBytes() || map.blocks().empty()) return "the blocks do not cover the medium";
  if (map.bytesPerSector() != 0 && map.totalBytes() != uint64_t{map.bytesPerSector()} * map.sectors())
    return "the blocks cover another medium than the map says";
  return "";
}

}  // namespace

std::string RescueMapFuzzDifference(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  static const uint32_t kHints[] = {0, 512, 2048};
  const uint32_t hint = kHints[data[0] % 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CRescueMap map(0, 0);
  std::string error;
  if (!CRescueMap::Parse(text, &map, &error, hint)) {
    if (error.empty()) return "refused without a reason";
    return "";
  }
  if (std::string why = Rules(map, hint); !why.empty()) return "accepted, but " + why;
  const std::string written = map.Format(map.totalBytes() / 2, false);
  CRescueMap again(0, 0);
  if (!CRescueMap::Parse(written, &again, &error, hint)) return "its own text is refused: " + error;
  if (again.blocks() != map.blocks() || again.bytesPerSector() != map.bytesPerSector() ||
      again.sectors() != map.sectors())
    return "written and read again, the blocks differ";
  return "";
}

}  // namespace testsupport
