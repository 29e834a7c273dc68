#pragma once
// A sector interface that passes everything on and records what was asked, in order, so
// that tests can check a writer's exact reads, writes and verifies.
#include <cstdint>
#include <vector>

#include "media/sector_io.h"

namespace testsupport {

struct SectorOp {
  char kind;  // 'r', 'w', 'v'
  uint32_t sector;
  uint32_t count;
  bool operator==(const SectorOp&) const = default;
};

class RecordingSectorIo : public ISectorIo {
 public:
  explicit RecordingSectorIo(ISectorIo& inner) : inner_(inner) {}
  int ReadSectors(void* b, uint32_t s, uint32_t c) override {
    ops.push_back({'r', s, c});
    return inner_.ReadSectors(b, s, c);
  }
  int WriteSectors(const void* b, uint32_t s, uint32_t c) override {
    ops.push_back({'w', s, c});
    return inner_.WriteSectors(b, s, c);
  }
  int VerifySectors(uint32_t s, uint32_t c) override {
    ops.push_back({'v', s, c});
    return inner_.VerifySectors(s, c);
  }
  bool IsStopRequested() override { return inner_.IsStopRequested(); }
  platform::Error LastError() override { return inner_.LastError(); }
  platform::Error CheckMedium() override { return inner_.CheckMedium(); }
  std::vector<SectorOp> Writes() const {
    std::vector<SectorOp> w;
    for (const SectorOp& o : ops)
      if (o.kind == 'w') w.push_back(o);
    return w;
  }
  std::vector<SectorOp> ops;

 private:
  ISectorIo& inner_;
};

}  // namespace testsupport
