#pragma once
// What an image file says about the sector size of the medium it was taken from. An image
// carries no sector size of its own, yet every layout places its structures by sector: the
// first one whose evidence holds decides, and the rest are kept to be told where they
// disagree.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MO_SECTOR_SIZE_EVIDENCE {
  uint32_t bytesPerSector = 0;
  std::string reason;  // "the NSR anchor descriptor is at sector 256 of 2048-byte sectors"
};

struct MO_IMAGE_SECTOR_SIZE {
  uint32_t bytesPerSector = 512;
  std::string reason;          // why that size was taken
  bool fromEvidence = false;   // false: nothing in the image told, 512 is the default
  std::vector<MO_SECTOR_SIZE_EVIDENCE> evidence;  // strongest first; the first whole fit decided
};

// Reads len bytes at a byte offset of the image; false past its end or on an error.
using ImageReader = std::function<bool(uint64_t offset, uint8_t* buffer, size_t len)>;

MO_IMAGE_SECTOR_SIZE GuessImageSectorSize(const ImageReader& read, uint64_t imageBytes);

// One line for each piece of evidence that points to another size than bytesPerSector
// (for a size the user gave, or for the one taken).
std::vector<std::string> SectorSizeDisagreements(const MO_IMAGE_SECTOR_SIZE& guess, uint32_t bytesPerSector);
