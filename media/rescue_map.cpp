/*
 * Keeps an ordered, gapless list of byte blocks, each with a read status, covering a medium from 0
 * to total_, and converts it to and from ddrescue's mapfile text. A map starts as one untried
 * block or comes from Parse, which hands its result over only when the whole text was accepted.
 * Mark rewrites the list as ranges change status, Find tells where a status next occurs, and
 * Format writes the list out. A map parsed without a medium comment has no sector size, and
 * SectorsWith counts 0 until SetMedium or FitSectors supplies one.
 */
#include "media/rescue_map.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

// Format prints this same wording. The two strings have to change together, or Parse would pass
// the line over as an ordinary comment and the sector size would be lost.
constexpr char kMediumComment[] = "# kelvoran medium: %" SCNu32 "-byte sectors, %" SCNu32 " sectors";

// Takes the whole word or nothing, and leaves out alone on failure. Base 0 lets the prefix choose
// the notation, so 0x200, 512 and 01000 all give 512.
bool ParseNumber(const std::string& word, uint64_t* out) {
  if (word.empty()) return false;
  // strtoull reports overflow through errno and does not clear it on success, so a leftover value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  // ddrescue writes hexadecimal with 0x, but reads decimal and octal too.
  const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // strtoull accepts a minus sign and negates: "-1" would come back as 2^64-1, hence the look at
  // the first character.
  if (errno != 0 || *end != '\0' || word[0] == '-') return false;
  *out = v;
  return true;
}

}  // namespace

CRescueMap::CRescueMap(uint32_t bytesPerSector, uint32_t sectors)
    : bytesPerSector_(bytesPerSector), sectors_(sectors), total_(uint64_t{bytesPerSector} * sectors) {
  // A medium of no bytes gets an empty list, because blocks of size 0 are never stored.
  if (total_ > 0) blocks_.push_back({0, total_, kNonTried});
}

bool CRescueMap::Parse(const std::string& text, CRescueMap* out, std::string* error, uint32_t bytesPerSector) {
  // Built apart from out, so that a failure on any line leaves the caller's map as it was.
  CRescueMap map;
  std::istringstream lines(text);
  bool statusLine = false;
  int lineNumber = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lineNumber;
    // getline strips the line feed only; text with Windows line ends still carries the carriage
    // return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      uint32_t bps = 0, sectors = 0;
      if (std::sscanf(line.c_str(), kMediumComment, &bps, &sectors) == 2) {
        // Each block is checked against the sector size as it is read, so a size that came after
        // the first block would have missed it.
        if (bps == 0 || !map.blocks_.empty()) {
          *error = "line " + std::to_string(lineNumber) + ": a medium comment of 0-byte sectors or after the blocks";
          return false;
        }
        map.bytesPerSector_ = bps;
        map.sectors_ = sectors;
      }
      continue;
    }
    std::istringstream words(line);
    std::string a, b, c, extra;
    words >> a >> b >> c >> extra;
    if (!statusLine) {
      // current_pos current_status [current_pass]: where ddrescue was; nothing to keep.
      uint64_t pos;
      if (!ParseNumber(a, &pos) || b.size() != 1) {
        *error = "line " + std::to_string(lineNumber) + " is not a mapfile status line";
        return false;
      }
      statusLine = true;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (!ParseNumber(a, &pos) || !ParseNumber(b, &size) || c.size() != 1 || !extra.empty()) {
      *error = "line " + std::to_string(lineNumber) + " is not a mapfile block";
      return false;
    }
    // Searched with its length, so that a NUL is no status.
    char status = c[0];
    if (std::string_view("?*/-+").find(status) == std::string_view::npos) {
      *error = "line " + std::to_string(lineNumber) + " has an unknown block status";
      if (status >= 0x21 && status < 0x7F) *error += " '" + c + "'";
      return false;
    }
    // Folded before the merge below, so that a '*' block next to a '?' block becomes one untried
    // block.
    if (status == '*' || status == '/') status = kNonTried;
    if (size == 0) {
      *error = "line " + std::to_string(lineNumber) + " has a block of size 0";
      return false;
    }
    // total_ is still the end of the previous block, 0 at first, so one comparison rejects gaps,
    // overlaps and blocks out of order. The second keeps pos + size within 64 bits.
    if (pos != map.total_ || size > UINT64_MAX - pos) {
      *error = "line " + std::to_string(lineNumber) + ": the blocks do not follow one another from 0";
      return false;
    }
    // The copy moves whole sectors: a block that ends inside one could never be finished.
    const uint32_t bps = map.bytesPerSector_ != 0 ? map.bytesPerSector_ : bytesPerSector;
    if (bps != 0 && (pos % bps != 0 || size % bps != 0)) {
      *error = "line " + std::to_string(lineNumber) + " has a block that is not a whole number of " +
               std::to_string(bps) + "-byte sectors";
      return false;
    }
    map.total_ = pos + size;
    // Merging hides where the lines ended, and FitSectors needs that. Two '+' lines ending at 1000
    // and 2048 become one block ending at 2048, yet the end at 1000 splits a 512-byte sector.
    map.lineEnds_.push_back({map.total_, lineNumber});
    if (!map.blocks_.empty() && map.blocks_.back().status == status)
      map.blocks_.back().size += size;
    else
      map.blocks_.push_back({pos, size, status});
  }
  if (!statusLine || map.blocks_.empty()) {
    *error = "no blocks: this is not a mapfile";
    return false;
  }
  // Widened before multiplying, since the product of two 32-bit numbers may not fit in 32 bits.
  if (map.bytesPerSector_ != 0 && map.total_ != uint64_t{map.bytesPerSector_} * map.sectors_) {
    *error = "its blocks cover " + std::to_string(map.total_) + " bytes, but it says the medium holds " +
             std::to_string(map.sectors_) + " sectors of " + std::to_string(map.bytesPerSector_) + " bytes";
    return false;
  }
  *out = std::move(map);
  return true;
}

std::string CRescueMap::Format(uint64_t currentPos, bool finished) const {
  std::string s = "# Mapfile. Created by kelvoran-cli backup\n";
  char line[160];
  // A map ddrescue made says nothing of the medium, and so does it when written again.
  if (bytesPerSector_ != 0) {
    std::snprintf(line, sizeof line, "# kelvoran medium: %" PRIu32 "-byte sectors, %" PRIu32 " sectors\n",
                  bytesPerSector_, sectors_);
    s += line;
  }
  s += finished ? "# Finished\n" : "# Copying\n";
  s += "# current_pos  current_status  current_pass\n";
  // Eight digits are a minimum: 2048 prints as 0x00000800, and a position past 4 GiB simply takes
  // more.
  std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               1\n", currentPos, finished ? '+' : '?');
  s += line;
  s += "#      pos        size  status\n";
  for (const Block& b : blocks_) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.pos, b.size, b.status);
    s += line;
  }
  return s;
}

// Rebuilds the list in one pass: each old block is kept whole or cut to its parts outside the
// range, and the range goes in once, where it is first met. On a single '?' block of 8192 bytes,
// Mark(2048, 1024, '+') leaves '?' 0 to 2048, '+' 2048 to 3072 and '?' 3072 to 8192.
void CRescueMap::Mark(uint64_t pos, uint64_t size, char status) {
  if (pos >= total_ || size == 0) return;
  // Compared by subtraction, because pos + size could wrap for a very large size.
  if (size > total_ - pos) size = total_ - pos;
  const uint64_t end = pos + size;
  std::vector<Block> next;
  // A mark inside one block turns it into three, the largest growth possible.
  next.reserve(blocks_.size() + 2);
  // Pieces arrive in order and without gaps, so lengthening the last one is enough to merge equal
  // neighbours.
  auto push = [&next](uint64_t p, uint64_t n, char st) {
    if (n == 0) return;
    if (!next.empty() && next.back().status == st)
      next.back().size += n;
    else
      next.push_back({p, n, st});
  };
  bool placed = false;
  for (const Block& b : blocks_) {
    const uint64_t bEnd = b.pos + b.size;
    if (bEnd <= pos || b.pos >= end) {
      if (b.pos >= end && !placed) {
        push(pos, size, status);
        placed = true;
      }
      push(b.pos, b.size, b.status);
      continue;
    }
    if (b.pos < pos) push(b.pos, pos - b.pos, b.status);
    if (!placed) {
      push(pos, size, status);
      placed = true;
    }
    if (bEnd > end) push(end, bEnd - end, b.status);
  }
  if (!placed) push(pos, size, status);
  blocks_ = std::move(next);
}

// Leaves the map unchanged unless the sizes agree exactly and each block starts and ends on a
// sector boundary.
bool CRescueMap::SetMedium(uint32_t bytesPerSector, uint32_t sectors) {
  if (bytesPerSector == 0 || total_ != uint64_t{bytesPerSector} * sectors) return false;
  for (const Block& b : blocks_)
    if (b.pos % bytesPerSector != 0 || b.size % bytesPerSector != 0) return false;
  bytesPerSector_ = bytesPerSector;
  sectors_ = sectors;
  return true;
}

bool CRescueMap::FitSectors(uint32_t bytesPerSector, std::string* error) {
  if (bytesPerSector == 0) {
    *error = "no sector size to check the map against";
    return false;
  }
  // Every line's end, not only the merged blocks': a line that ends inside a sector says
  // that part of the sector is read and part is not.
  for (const auto& [end, line] : lineEnds_) {
    if (end % bytesPerSector == 0) continue;
    *error = "line " + std::to_string(line) + " has a block that does not end on a boundary of the medium's " +
             std::to_string(bytesPerSector) + "-byte sectors";
    return false;
  }
  // Mark can have made ends that stood on no parsed line, so the present blocks are checked as
  // well.
  for (const Block& b : blocks_) {
    if ((b.pos + b.size) % bytesPerSector == 0) continue;
    *error = "a block ends inside a " + std::to_string(bytesPerSector) + "-byte sector";
    return false;
  }
  if (total_ / bytesPerSector > UINT32_MAX) {
    *error = "its blocks cover more than 2^32-1 sectors of " + std::to_string(bytesPerSector) + " bytes";
    return false;
  }
  bytesPerSector_ = bytesPerSector;
  sectors_ = static_cast<uint32_t>(total_ / bytesPerSector);
  return true;
}

// A block that pos falls into is returned from pos on: with '?' from 0 to 4096, Find(1024, '?')
// gives pos 1024 and size 3072.
bool CRescueMap::Find(uint64_t pos, char status, Block* out) const {
  for (const Block& b : blocks_) {
    if (b.pos + b.size <= pos || b.status != status) continue;
    const uint64_t start = b.pos > pos ? b.pos : pos;
    *out = {start, b.pos + b.size - start, status};
    return true;
  }
  return false;
}

// Rounds each block outwards to whole sectors, and counted stops a sector shared by two blocks
// from counting twice. With 512-byte sectors and '+' at 0 to 100 and again at 200 to 512, the
// first block counts sector 0 and the second adds nothing.
uint64_t CRescueMap::SectorsWith(char status) const {
  if (bytesPerSector_ == 0) return 0;
  uint64_t n = 0, counted = 0;  // counted: sectors before it already counted
  for (const Block& b : blocks_) {
    if (b.status != status) continue;
    const uint64_t first = std::max(b.pos / bytesPerSector_, counted);
    const uint64_t end = (b.pos + b.size + bytesPerSector_ - 1) / bytesPerSector_;
    if (end > first) n += end - first;
    counted = std::max(counted, end);
  }
  return n;
}

uint64_t CRescueMap::BytesWith(char status) const {
  uint64_t n = 0;
  for (const Block& b : blocks_)
    if (b.status == status) n += b.size;
  return n;
}

