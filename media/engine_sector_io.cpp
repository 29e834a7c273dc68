#include "media/engine_sector_io.h"

#include <vector>

int CEngineSectorIo::ReadSectors(void* buffer, uint32_t sector, uint32_t count) {
  engine_.ForgetCachedSector();
  return engine_.ReadSectors(buffer, sector, count);
}

int CEngineSectorIo::WriteSectors(const void* buffer, uint32_t sector, uint32_t count) {
  engine_.ForgetCachedSector();
  return engine_.WriteSectors(buffer, sector, count);
}

int CEngineSectorIo::WriteSectorsEach(const Piece* pieces, size_t n) {
  engine_.ForgetCachedSector();
  std::vector<CMoDevice::SECTOR_PIECE> each;
  for (size_t i = 0; i < n; ++i) each.push_back({pieces[i].buffer, pieces[i].sector, pieces[i].count});
  return engine_.WriteSectorsEach(each.data(), each.size());
}

int CEngineSectorIo::VerifySectors(uint32_t sector, uint32_t count) { return engine_.VerifySectors(sector, count); }

bool CEngineSectorIo::IsStopRequested() { return engine_.drive() != nullptr && engine_.drive()->IsStopRequested(); }
