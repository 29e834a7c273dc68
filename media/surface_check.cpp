/*
 * Verifies a medium range by range and sorts the failing sectors into unreadable and blank ones.
 * Run walks the ranges in ascending order and Check splits a failing one, which keeps both lists
 * sorted so that Add can merge with the last entry alone. Any other error ends the run, with
 * reached_ and error_ telling where and why.
 */
#include "media/surface_check.h"

#include <algorithm>

using platform::Error;

CSurfaceCheck::CSurfaceCheck(uint32_t totalSectors, uint32_t rangeSectors, Verify verify)
    : total_(totalSectors), range_(std::max<uint32_t>(rangeSectors, 1)), verify_(std::move(verify)) {}

void CSurfaceCheck::Add(std::vector<MO_SECTOR_RANGE>* list, uint32_t start, uint32_t count) {
  if (!list->empty() && list->back().start + list->back().count == start) list->back().count += count;
  else list->push_back({start, count});
}

uint64_t CSurfaceCheck::Count(const std::vector<MO_SECTOR_RANGE>& list) {
  uint64_t n = 0;
  for (const MO_SECTOR_RANGE& r : list) n += r.count;
  return n;
}

// A failed range is halved until each failing sector stands alone: a drive tells only that
// something in the range failed, and a rescue copy needs to know exactly what.
bool CSurfaceCheck::Check(uint32_t start, uint32_t count) {
  const Error e = verify_(start, count);
  if (platform::Ok(e)) return true;
  if (e != Error::kCrc && e != Error::kNoDataDetected) {
    reached_ = start;
    error_ = e;
    return false;
  }
  // With sector 5 bad in 0-7, the calls go 0-7, 0-3, 4-7, 4-5, 4, 5, 6-7, and 5 alone is listed.
  if (count == 1) {
    Add(e == Error::kCrc ? &unreadable_ : &blank_, start, 1);
    return true;
  }
  const uint32_t half = count / 2;
  // The left half goes first and && skips the right one after a fatal answer, so reached_ has no
  // unchecked sector before it.
  return Check(start, half) && Check(start + half, count - half);
}

CSurfaceCheck::Outcome CSurfaceCheck::Run(const Progress& progress) {
  unreadable_.clear();
  blank_.clear();
  error_ = Error::kSuccess;
  for (uint64_t s = 0; s < total_;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(range_, total_ - s));
    if (!Check(static_cast<uint32_t>(s), n))
      return error_ == Error::kNotReady || error_ == Error::kMediaChanged ? kGone : kFailed;
    s += n;
    reached_ = static_cast<uint32_t>(std::min<uint64_t>(s, UINT32_MAX));
    if (progress && !progress(s) && s < total_) return kStopped;
  }
  return kDone;
}
