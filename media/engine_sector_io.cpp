#include "media/engine_sector_io.h"

int CEngineSectorIo::ReadSectors(void* buffer, uint32_t sector, uint32_t count) {
  engine_.ForgetCachedSector();
  return engine_.ReadSectors(buffer, sector, count);
}

int CEngineSectorIo::WriteSectors(const void* buffer, uint32_t sector, uint32_t count) {
  engine_.ForgetCachedSector();
  return engine_.WriteSectors(buffer, sector, count);
}

int CEngineSectorIo::VerifySectors(uint32_t sector, uint32_t count) { return engine_.VerifySectors(sector, count); }

bool CEngineSectorIo::IsStopRequested() { return engine_.drive() != nullptr && engine_.drive()->IsStopRequested(); }
