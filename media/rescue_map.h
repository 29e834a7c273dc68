#pragma once
// The map of a medium backup: which bytes of the medium have been read into the image and
// which could not be read, in the mapfile format of GNU ddrescue, so that ddrescue and its
// viewers can carry on from it. The medium's sector size and capacity ride along in a
// comment line that ddrescue passes over.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CRescueMap {
 public:
  // ddrescue's block states: not tried yet, read, unreadable. Its blocks left to trim ('*')
  // or scrape ('/') are read again like untried ones and kept as such.
  static constexpr char kNonTried = '?';
  static constexpr char kFinished = '+';
  static constexpr char kBadSector = '-';

  struct Block {
    uint64_t pos;
    uint64_t size;
    char status;
    bool operator==(const Block&) const = default;
  };

  // A whole medium not tried yet.
  CRescueMap(uint32_t bytesPerSector, uint32_t sectors);

  // Reads a mapfile; false with a reason naming the line when it is not one or is damaged.
  // Every block must lie on sector boundaries: of the sector size in the map's medium
  // comment, else of bytesPerSector (0: not checked). Without the comment (a map ddrescue
  // made), bytesPerSector() and sectors() are 0.
  static bool Parse(const std::string& text, CRescueMap* out, std::string* error, uint32_t bytesPerSector = 0);
  // currentPos, in bytes, goes on the status line as ddrescue keeps it.
  std::string Format(uint64_t currentPos, bool finished) const;

  // Marks [pos, pos + size) with status, merging it with neighbours of the same status.
  void Mark(uint64_t pos, uint64_t size, char status);
  // The first block at or after pos whose status is status; false when there is none.
  bool Find(uint64_t pos, char status, Block* out) const;
  uint64_t BytesWith(char status) const;
  // The sectors of bytesPerSector() bytes that a block of status touches, a part counting whole.
  uint64_t SectorsWith(char status) const;
  // Sets the medium the map is of, for a map ddrescue made: its blocks must cover it.
  bool SetMedium(uint32_t bytesPerSector, uint32_t sectors);
  // For a map ddrescue made, once the sector size of its medium is known: every block must
  // begin and end on a sector boundary (a block that ends inside a sector would be copied
  // to the wrong place); false with a reason naming the first line that does not, else the
  // map is of a medium of bytesPerSector-byte sectors.
  bool FitSectors(uint32_t bytesPerSector, std::string* error);

  uint32_t bytesPerSector() const { return bytesPerSector_; }
  uint32_t sectors() const { return sectors_; }
  uint64_t totalBytes() const { return total_; }
  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  CRescueMap() = default;
  uint32_t bytesPerSector_ = 0;
  uint32_t sectors_ = 0;
  uint64_t total_ = 0;
  std::vector<Block> blocks_;  // in order, without gaps, covering [0, total_)
  // Where each block line of the parsed text ended, with its line number.
  std::vector<std::pair<uint64_t, int>> lineEnds_;
};
