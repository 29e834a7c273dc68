#pragma once
// The rescue copy of a whole medium: backup into an image with its map (large reads, then
// sector by sector around read errors, only what the map says is still missing) and
// restore of such an image onto a medium, every written block read back. The medium is
// reached through ISectorIo, the image and the map through what the host provides.
//
// What the map calls read is in the image, and nothing the medium did not give is called
// read: the image goes to disk before each map that vouches for it, a medium that leaves
// or is exchanged stops the copy at once, and a restore writes only what the map calls read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/rescue_map.h"
#include "media/sector_io.h"
#include "platform/aligned_buffer.h"
#include "platform/image_file.h"

struct RESCUE_RESULT {
  int outcome = 0;             // CRescueCopy::Outcome
  int message = 0;             // 166 when the medium left or was exchanged
  uint64_t sector = 0;         // where the copy stopped
  uint64_t badSectors = 0;     // backup: unreadable, as the map now says; restore: did not take their data
  uint64_t firstBad = 0;       // restore: the first sector that did not take its data
  uint64_t untried = 0;        // restore: sectors the map calls never tried, left as they were
  uint64_t unreadable = 0;     // restore: sectors the map calls unreadable, left as they were
  uint64_t bytesWritten = 0;   // restore: written to the medium
  uint64_t bytesEqual = 0;     // restore: already as the image has them, not written
  std::string error;           // the image's or the map's error
};

class CRescueCopy {
 public:
  // kOtherMedium: a backup carried on finds that the medium is not the one its image holds.
  enum Outcome { kDone, kStopped, kMediumGone, kMediumChanged, kImageFailed, kMapFailed, kOtherMedium };
  // Why a restore may not start; kRestoreFits when it may.
  enum Refusal { kRestoreFits, kNotWholeSectors, kOtherSectorSize, kMediumTooSmall, kImageTooShort, kIncomplete };

  // Large transfers for the sequential passes; a failed one is done again sector by sector.
  static constexpr uint64_t kBlockBytes = 1 << 20;
  // How often a running backup puts its map on disk.
  static constexpr double kMapSaveSeconds = 2.0;

  CRescueCopy(ISectorIo& medium, uint32_t bytesPerSector, uint32_t sectors);

  // done: bytes read (or written) so far; errors: sectors unreadable (or not taking data).
  void SetProgress(std::function<void(uint64_t done, uint64_t errors, bool last)> progress) {
    progress_ = std::move(progress);
  }

  // map: of this medium, what an earlier run left or all untried. The map goes to disk
  // before the image is prepared, so that a run stopped at any point can be carried on.
  // freshImage: the image holds nothing yet (zeros need not be written). Sectors the map
  // calls unreadable get one more try when carryOn, then retries more. A run carried on
  // first proves that the medium is the one the image was read from (CheckSameMedium).
  RESCUE_RESULT Backup(CRescueMap& map, platform::IImageFile& image, platform::IMapFile& mapFile, bool freshImage,
                       bool carryOn, uint32_t retries);

  // Whether the medium in the drive holds what the image holds where the map calls it read:
  // blocks spread over the medium (its start, and data wherever the image has any) read
  // again and compared. A medium of the same size put in after a stop would otherwise be
  // read into the rest of the image, which would then be of two media. kDone when it is the
  // same; kOtherMedium with r->sector the first sector that differs; else why it could not
  // be told.
  int CheckSameMedium(const CRescueMap& map, platform::IImageFile& image, RESCUE_RESULT* r);
  // Blocks compared by CheckSameMedium, and the most each compares.
  static constexpr int kSameMediumSamples = 16;
  static constexpr uint64_t kSameMediumSampleBytes = 64 << 10;

  // Checked before anything is written. map may be null (a plain image of imageBytes).
  static Refusal CheckRestore(const CRescueMap* map, uint64_t imageSize, uint32_t imageBytesPerSector,
                              uint32_t mediumBytesPerSector, uint32_t mediumSectors, bool allowIncomplete);
  // Writes what the map calls read (all of the image without a map) and reads it back;
  // everything else on the medium is left as it is. Where the image holds zeros the medium
  // is read first and written only where it is not blank already.
  RESCUE_RESULT Restore(const CRescueMap* map, platform::IImageFile& image);

 private:
  enum Failure { kBadData, kGone, kChanged };
  // After a failed operation: a bad sector, or a medium that is no longer the one begun with.
  Failure WhyFailed();
  int StopOn(Failure f, uint64_t pos, RESCUE_RESULT* r);
  bool SaveMap(const CRescueMap& map, platform::IImageFile& image, platform::IMapFile& mapFile, uint64_t pos,
               bool finished, RESCUE_RESULT* r);
  // One backup pass over every block of the given status, in large reads or sector by sector.
  int Pass(CRescueMap& map, char status, bool sectorWise, platform::IImageFile& image, platform::IMapFile& mapFile,
           bool fresh, RESCUE_RESULT* r);
  bool Store(platform::IImageFile& image, uint64_t pos, const uint8_t* p, uint64_t bytes, bool fresh,
             RESCUE_RESULT* r);
  // Restores [pos, pos + bytes) of one block; false when the copy must stop.
  bool RestoreBlock(platform::IImageFile& image, uint64_t pos, uint64_t bytes, bool hole, RESCUE_RESULT* r);
  void Show(uint64_t done, uint64_t errors, bool last = false) {
    if (progress_) progress_(done, errors, last);
  }

  ISectorIo& medium_;
  uint32_t bps_;
  uint32_t sectors_;
  uint32_t blockSectors_;
  platform::AlignedBuffer data_, check_;
  std::function<void(uint64_t, uint64_t, bool)> progress_;
  double lastSave_ = 0;
};
