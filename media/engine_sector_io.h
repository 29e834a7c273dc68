#pragma once
// The writers' sector access over a drive's engine: its device handle and its drive's stop
// event. Every access forgets the engine's one-sector cache, since a write may change the
// sector it holds.
#include "media/media_engine.h"
#include "media/sector_io.h"

class CEngineSectorIo : public ISectorIo {
 public:
  explicit CEngineSectorIo(CMediaEngine& engine) : engine_(engine) {}
  int ReadSectors(void* buffer, uint32_t sector, uint32_t count) override;
  int WriteSectors(const void* buffer, uint32_t sector, uint32_t count) override;
  int WriteSectorsEach(const Piece* pieces, size_t n) override;
  int VerifySectors(uint32_t sector, uint32_t count) override;
  bool IsStopRequested() override;
  platform::Error LastError() override { return engine_.lastError(); }

 private:
  CMediaEngine& engine_;
};
