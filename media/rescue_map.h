#pragma once
// The map of a medium backup: which bytes of the medium have been read into the image and
// which could not be read, in the mapfile format of GNU ddrescue, so that ddrescue and its
// viewers can carry on from it. The medium's sector size and capacity ride along in a
// comment line that ddrescue passes over.
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class RescueMap {
 public:
  // ddrescue's block states: not tried yet, read, unreadable.
  static constexpr char kNonTried = '?';
  static constexpr char kFinished = '+';
  static constexpr char kBadSector = '-';

  struct Block {
    uint64_t pos;
    uint64_t size;
    char status;
  };

  // A whole medium not tried yet.
  RescueMap(uint32_t bytesPerSector, uint32_t sectors);

  // Reads a mapfile; false with a reason when it is not one. Without the medium comment
  // (a map ddrescue made), bytesPerSector() and sectors() are 0.
  static bool Parse(const std::string& text, RescueMap* out, std::string* error);
  // currentPos, in bytes, goes on the status line as ddrescue keeps it.
  std::string Format(uint64_t currentPos, bool finished) const;

  // Marks [pos, pos + size) with status, merging it with neighbours of the same status.
  void Mark(uint64_t pos, uint64_t size, char status);
  // The first block at or after pos whose status is status; false when there is none.
  bool Find(uint64_t pos, char status, Block* out) const;
  uint64_t BytesWith(char status) const;

  uint32_t bytesPerSector() const { return bytesPerSector_; }
  uint32_t sectors() const { return sectors_; }
  uint64_t totalBytes() const { return total_; }
  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  RescueMap() = default;
  uint32_t bytesPerSector_ = 0;
  uint32_t sectors_ = 0;
  uint64_t total_ = 0;
  std::vector<Block> blocks_;  // in order, without gaps, covering [0, total_)
};

}  // namespace cli
