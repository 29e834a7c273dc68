#pragma once
// The volume structures of an NSR medium: on a whole-medium format the recognition
// sequence, both anchors and a new primary volume descriptor; on every reflect both volume
// descriptor sequences rebuilt from the record, and the first sector of each partition to
// be formatted cleared. The partitions' file systems are made afterwards, by the engine.
#include <cstdint>

#include "media/mo_media_info.h"
#include "media/sector_io.h"

// UTC recording time of a new primary volume descriptor.
struct NSR_TIMESTAMP {
  bool known;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

class CNsrWriter {
 public:
  static constexpr uint32_t kWorkSize = 32768;

  // work: the reflect's work buffer, kWorkSize bytes. bytesPerSector and totalSectors are the
  // device's geometry.
  CNsrWriter(ISectorIo& io, uint32_t bytesPerSector, uint32_t totalSectors, uint8_t* work);

  // Writes the structures of info's nsr body; assigns the numbers of new partitions and, on
  // a whole-medium format, the reserve sequence's place. 1 when all was written.
  int Write(MO_MEDIA_INFO& info);
  int Write(MO_MEDIA_INFO& info, const NSR_TIMESTAMP& now);

  // Whether a whole-medium format with partitionCount partitions fits totalSectors: the editor
  // refuses, and the reflect stops before a physical format, what Write would refuse.
  static bool HoldsNewLayout(uint32_t totalSectors, int partitionCount) {
    return partitionCount >= 0 && uint64_t{totalSectors} >= 1024 + 3 + uint64_t(partitionCount);
  }

  static NSR_TIMESTAMP CurrentTime();
  // Numbers of the partitions with ST_NEW, as the sequence order gives them.
  static void AssignNumbers(MO_NSR& nsr);

 private:
  int WriteZeros(uint32_t sector, uint32_t count);
  int WriteAnchors(const MO_NSR& nsr);
  void BuildPrimary(uint8_t* d, const MO_NSR& nsr, const NSR_TIMESTAMP& now) const;
  void BuildUnallocated(uint8_t* d, const MO_NSR& nsr) const;
  void BuildPartition(uint8_t* d, const MO_NSR_PARTITION& p, int index) const;
  int WriteSequence(uint32_t location, uint32_t sectors);

  ISectorIo& io_;
  uint32_t bps_;
  uint32_t total_;
  uint8_t* work_;
};
