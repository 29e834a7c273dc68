#pragma once
// The surface check of a whole medium: every sector verified in large ranges (nothing is
// transferred on a drive that has VERIFY), a range that fails narrowed down to the sectors
// that fail, medium errors kept apart from never-written sectors.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/errors.h"

struct MO_SECTOR_RANGE {
  uint32_t start;
  uint32_t count;
  bool operator==(const MO_SECTOR_RANGE&) const = default;
};

class CSurfaceCheck {
 public:
  // verify(sector, count): the device's answer for that range.
  using Verify = std::function<platform::Error(uint32_t sector, uint32_t count)>;
  // Called after every range with the sectors checked so far; false stops the check.
  using Progress = std::function<bool(uint64_t done)>;

  enum Outcome { kDone, kStopped, kGone, kFailed };

  CSurfaceCheck(uint32_t totalSectors, uint32_t rangeSectors, Verify verify);
  Outcome Run(const Progress& progress);

  // Sectors that answered with a medium error, and sectors never written, in order, merged.
  const std::vector<MO_SECTOR_RANGE>& unreadable() const { return unreadable_; }
  const std::vector<MO_SECTOR_RANGE>& blank() const { return blank_; }
  uint64_t UnreadableSectors() const { return Count(unreadable_); }
  uint64_t BlankSectors() const { return Count(blank_); }
  // The first sector not checked when the check ended early; the answer that ended it.
  uint32_t reached() const { return reached_; }
  platform::Error error() const { return error_; }

 private:
  // false when an answer other than a sector's own ended the check.
  bool Check(uint32_t start, uint32_t count);
  static void Add(std::vector<MO_SECTOR_RANGE>* list, uint32_t start, uint32_t count);
  static uint64_t Count(const std::vector<MO_SECTOR_RANGE>& list);

  uint32_t total_;
  uint32_t range_;
  Verify verify_;
  std::vector<MO_SECTOR_RANGE> unreadable_, blank_;
  uint32_t reached_ = 0;
  platform::Error error_ = platform::Error::kSuccess;
};
