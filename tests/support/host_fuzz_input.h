#pragma once
// The fuzz input of a whole drive: its state, its medium's sector size, capacity (up to 2^32
// sectors), geometry, write protection, bad sectors and a medium that vanishes, then the
// medium's contents. Shared by the host scan fuzzer, the round-trip fuzzer and their replays.
//
//   byte 0      sector size: 512, 2048, 1024, 512, 4096, 256, 0, 1536 (value % 8)
//   byte 1      bit 0 edit scan, 1 offline, 2 no medium, 3 not physically formatted,
//               4 write-protected, 5 the geometry control fails, 6 no sectors per track,
//               7 another program holds E:
//   byte 2      bits 0-3 check-verify failures to come, bits 4-5 their error (general failure,
//               not ready, access denied, CRC), bit 6 the medium vanishes after byte 3 operations
//   byte 3      operations before the medium vanishes
//   bytes 4-7   sector count, little-endian
//   byte 8      length of the label the volume services answer (0-63)
//   byte 9      their file-system name: NTFS, HPFS, FAT or other (value % 4)
//   byte 10     sectors per track (0: 32); byte 11 tracks per cylinder (0: 64)
//   then        records: 4-byte position, 1-byte length, bytes. Bit 31 of the position counts
//               it back from the medium's end; positions wrap at the medium's size. Length 0
//               makes the sector at that position bad.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/memory_host.h"

namespace testsupport {

struct HostFuzzDrive {
  FakeDrive drive;  // its medium, if any, in drive.medium
  std::shared_ptr<SparseImage> image;
  bool edit = false;
  bool holdFirstVolume = false;
  uint8_t labelLength = 0;
  uint8_t fileSystem = 0;
};
constexpr size_t kHostFuzzHeader = 12;

bool DecodeHostFuzzInput(const uint8_t* data, size_t size, HostFuzzDrive* out);

// Puts the drive into the host as drive 0 with letters E: to I: for partitions 1 to 5; the
// regions the host opens for them are those the machine's driver finds on the medium.
void InstallHostFuzzDrive(MemoryHost& host, const HostFuzzDrive& d);

struct HostFuzzHeader {
  uint8_t sectorSize = 0;  // byte 0
  uint8_t flags = 0;       // byte 1
  uint8_t faults = 0;      // byte 2
  uint8_t vanishAfter = 0;
  uint32_t sectors = 0;
  uint8_t labelLength = 8;
  uint8_t fileSystem = 2;
  uint8_t sectorsPerTrack = 0;
  uint8_t tracksPerCylinder = 0;
};
// The header bytes, then records for the image's non-zero bytes and each bad sector.
std::vector<uint8_t> EncodeHostFuzzInput(const HostFuzzHeader& header, const SparseImage& image,
                                         const std::vector<uint32_t>& badSectors = {});

// Scans the described drive and checks the record against the drive's state; a broken rule
// aborts. Returns the format type.
uint32_t RunHostScanFuzzInput(const uint8_t* data, size_t size);

}  // namespace testsupport
