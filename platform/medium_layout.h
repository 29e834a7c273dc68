#pragma once
// What a medium is (NSR, super-floppy, PC-AT and its chain, KZT) and which of its partitions
// take numbers. The MO class driver and the program's scan both read a medium through this
// one reading, so a letter always opens the volume the program shows under it and a rule
// added for one holds for the other.
#include <cstdint>
#include <functional>
#include <vector>

#include "ondisk/mbr.h"

namespace platform {

enum class MediumKind { kNone, kNsr, kSuperFloppy, kPcAt, kKzt };

// A partition that takes a number, as its table gives it: it may lie off the medium.
struct NumberedRegion {
  uint64_t start = 0;
  uint64_t sectors = 0;
};

// Why a PC-AT layout was refused.
enum class ChainBreak { kNone, kUnreadable, kNoSignature, kBadLink, kTooLong, kIrregularMaster };

// The bytes of one sector, valid until the next call, or nullptr when it cannot be read.
using LayoutReader = std::function<const uint8_t*(uint32_t sector)>;

// What the reading sees, for a caller that records more than the numbers. Bytes handed over
// are valid during the call only.
class LayoutObserver {
 public:
  virtual ~LayoutObserver() = default;
  // An NSR medium: its anchor (sector 256), then each descriptor of the main sequence whose
  // tag checksum holds, up to and including a terminating descriptor.
  virtual void NsrAnchor(const uint8_t* anchor) { (void)anchor; }
  virtual void NsrDescriptor(uint32_t sector, const uint8_t* descriptor) { (void)sector, (void)descriptor; }
  // A super-floppy: its boot sector and the first byte of its first FAT.
  virtual void SuperFloppy(const uint8_t* boot, uint8_t firstFatByte) { (void)boot, (void)firstFatByte; }
  // A partition table of the chain that was read whole (index 0 is the master boot record).
  virtual void PcAtTable(int index, uint32_t sector, const uint8_t* table) { (void)index, (void)sector, (void)table; }
  // The chain was refused at sector after tablesRead whole tables.
  virtual void PcAtRefused(ChainBreak why, uint64_t sector, int tablesRead) { (void)why, (void)sector, (void)tablesRead; }
  // A KZT medium: its sector 1.
  virtual void Kzt(const uint8_t* sector1) { (void)sector1; }
};

struct MediumLayout {
  MediumKind kind = MediumKind::kNone;
  std::vector<NumberedRegion> numbered;  // partition 1, 2 ... in numbering order
};

// Nothing is read on a sector size other than 512, 1024 or 2048, nor on an empty medium.
MediumLayout ReadMediumLayout(const LayoutReader& read, uint32_t bytesPerSector, uint32_t totalSectors,
                              LayoutObserver* observer = nullptr);

using ondisk::Le16;
using ondisk::Le32;
inline bool HasBootSignature(const uint8_t* s) { return ondisk::mbr::HasSignature(s); }

// The rules the callers need besides the reading.
constexpr int kMaxChainTables = 16;        // the longest chain of partition tables followed
constexpr uint32_t kMinLinkSectors = 32;   // a link shorter than this, or this near sector 0, breaks the chain
constexpr int kMaxNsrRecords = 32;         // partition descriptors recorded
constexpr uint32_t kMaxNsrSequence = 256;  // sectors of a descriptor sequence walked at most
constexpr uint32_t kNsrRecognitionEnd = 252;

inline bool IsPcAtLink(uint8_t systemId) { return (systemId & 0x3F) == 5; }
// Types 0x40, 0x80 and 0xC0 are no volume and take no number.
inline bool TakesNumber(uint8_t systemId) { return (systemId & 0x3F) != 0 && !IsPcAtLink(systemId); }
// "+FDC01" is 1, "+NSR02" is 2, anything else 0; only 1 and 2 take numbers.
int NsrContents(const uint8_t* partitionDescriptor);
bool NsrTagChecksumOk(const uint8_t* tag);
// The shape of a FAT boot sector, its 55 AA signature aside.
bool FatParametersValid(const uint8_t* boot);
// The sectors of the medium a FAT volume claims.
uint64_t FatVolumeMediaSectors(const uint8_t* boot, uint32_t mediaBytesPerSector);

}  // namespace platform
