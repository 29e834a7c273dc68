#pragma once
// The FAT16 super-floppy of this program's own making: one file system over the whole
// medium (boot sector, two FATs, root directory), and the update of an existing one
// (serial number, boot-sector label field, NT/DOS flavour, root-directory label).
#include <cstdint>
#include <ctime>

#include "media/mo_media_info.h"
#include "media/sector_io.h"

// The layout a format gives a medium of a sector size and count.
struct FAT_PARAMETERS {
  uint32_t totalSectors;       // T: the medium's sectors as the volume uses them
  uint32_t trackLength;        // g: 25 or 32
  uint32_t sectorsPerCluster;  // s
  uint32_t rootSectors;        // R
  uint32_t fatSectors;         // F
};

class CFatFormatter {
 public:
  static constexpr uint32_t kWorkSize = 32768;

  // work: the reflect's work buffer, kWorkSize bytes. bytesPerSector and totalSectors are the
  // device's geometry.
  CFatFormatter(ISectorIo& io, uint32_t bytesPerSector, uint32_t totalSectors, uint8_t* work);

  // Formats (ST_FORMAT in the super-floppy state) or updates the medium described by info
  // (format type 150 or 151). serial: the serial number a new or unnumbered boot sector gets.
  // A physical format adds ST_QUICK to the record. 1 when done, 0 on failure or stop.
  int WriteSuperFloppy(MO_MEDIA_INFO& info, uint32_t serial);

  // 1 when [first, first + count) verified or was rewritten with zeros; 0 when a zero write
  // failed or the stop event is set.
  int VerifyOrClear(uint32_t first, uint32_t count);

  // Builds the 32-byte volume-label entry; an empty label (first character a space or below)
  // only marks the entry deleted (E5). localTime null: time and date 0.
  static void MakeLabelEntry(uint8_t* entry, const char* label, const std::tm* localTime);
  // The same with the current local time.
  static void MakeLabelEntry(uint8_t* entry, const char* label);

  static FAT_PARAMETERS ComputeParameters(uint32_t bytesPerSector, uint32_t totalSectors);
  // Readers tell FAT12 from FAT16 by the count of clusters alone: a FAT16 volume of fewer
  // than this many is read as FAT12, and its FATs as damage.
  static constexpr uint32_t kMinFat16Clusters = 4085;
  static uint64_t Clusters(const FAT_PARAMETERS& p);
  // The boot sector, both FATs and the root directory fit in the volume, and it has the
  // clusters of a FAT16 volume.
  static bool Fits(const FAT_PARAMETERS& p);
  // The fewest medium sectors a super-floppy of this sector size can be made on.
  static uint32_t SmallestSectors(uint32_t bytesPerSector);
  // The boot sector a format writes, into a zeroed sector of bytesPerSector bytes.
  static void BuildBootSector(uint8_t* sector, uint32_t bytesPerSector, const FAT_PARAMETERS& p, uint32_t serial);

 private:
  bool AreaToClear();
  int Format(MO_MEDIA_INFO& info, uint32_t serial);
  int Update(MO_MEDIA_INFO& info, uint32_t serial);
  int WriteZeros(uint32_t sector, uint32_t count);
  int WriteStructure(uint32_t sector, uint32_t count, uint32_t rezeroBytes);
  int PatchByte(uint64_t byteOffset, uint8_t value);
  int64_t FindLabelSlot(uint64_t rootOffset, uint32_t entries, const char* label);
  uint32_t PieceSectors() const { return kWorkSize / bps_; }

  ISectorIo& io_;
  uint32_t bps_;
  uint32_t total_;
  uint8_t* work_;
  uint8_t sector_[2048] = {};
};
