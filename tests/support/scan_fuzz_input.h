#pragma once
// The fuzz input of the scan: a small description of a sparse medium, turned into an
// in-memory drive and scanned. Shared by the fuzzer, the corpus replay and the seed writer.
//
//   byte 0      bits 0-1 sector size (0, 3: 512; 1: 2048; 2: 1024), bit 2 edit scan,
//               bit 3 no sectors per track, bit 4 write-protected
//   bytes 1-2   medium size: 64 + value % 16384 sectors
//   byte 3      length of the label the volume services answer (0-63)
//   byte 4      their file-system name: NTFS, HPFS, FAT or other (value % 4)
//   then        records: 4-byte byte offset (taken modulo the medium size), 1-byte length, bytes
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/mo_media_info.h"
#include "support/memory_host.h"

namespace testsupport {

struct ScanFuzzOutcome {
  int result = 0;
  uint32_t formatType = 0;
};

// Scans the described medium and checks what must hold of any record; a broken rule aborts.
ScanFuzzOutcome RunScanFuzzInput(const uint8_t* data, size_t size);

struct ScanFuzzHeader {
  uint8_t sectorSizeCode = 0;  // as byte 0, bits 0-1
  bool edit = false;
  bool noSectorsPerTrack = false;
  bool writeProtected = false;
  uint16_t sizeCode = 0;  // medium size 64 + sizeCode % 16384
  uint8_t labelLength = 8;
  uint8_t fileSystem = 0;
};

// The medium an input describes, not yet in a drive.
struct ScanFuzzMedium {
  FakeMedium medium;
  std::shared_ptr<SparseImage> image;  // the medium's store
  bool edit = false;
  uint8_t labelLength = 0;
  uint8_t fileSystem = 0;
};
bool DecodeScanFuzzInput(const uint8_t* data, size_t size, ScanFuzzMedium* out);

// Letters E: to I: for partitions 1 to 5 of the drive, whose volume services answer a label
// of labelLength characters and the file-system name chosen by fileSystem (NTFS, HPFS, FAT, other).
void AddScanFuzzVolumes(MemoryHost& host, int drive, uint8_t labelLength, uint8_t fileSystem);

// Checks what must hold of any scan's record; a broken rule aborts.
void CheckScanRecord(const MO_MEDIA_INFO& info, int result, int message, int question);

// Appends records (4-byte offset, 1-byte length, bytes) of the image's non-zero bytes.
void AppendScanFuzzRecords(const SparseImage& image, std::vector<uint8_t>* records);

// Describes an image's non-zero bytes in the input form.
std::vector<uint8_t> EncodeScanFuzzInput(const ScanFuzzHeader& header, const SparseImage& image);

}  // namespace testsupport
