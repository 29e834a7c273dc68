#pragma once
// Media records filled in the way a scan of such a medium would fill them, for tests of
// the editor and the view builder. Every builder starts from an all-zero record, so two
// records built the same way compare equal byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "media/layout_view.h"
#include "media/mo_media_info.h"

namespace testsupport {

// Header only: geometry, format type, and a letter map with A to D taken by other devices
// and every other letter free.
MO_MEDIA_INFO BlankRecord(uint32_t formatType, uint32_t totalSectors, uint32_t bytesPerSector = 512,
                          uint32_t sectorsPerTrack = 32, uint32_t tracksPerCylinder = 64);

// Letters first, first + 1, ... for partitions 1, 2, ... count.
void GiveLetters(MO_MEDIA_INFO& info, char first, int count);

// PC-AT: a master boot record with no entries.
MO_MEDIA_INFO PcAtRecord(uint32_t totalSectors, uint32_t bytesPerSector = 512, uint32_t sectorsPerTrack = 32,
                         uint32_t tracksPerCylinder = 64);
// A primary partition in the first blank slot of the master boot record; returns its slot.
uint32_t AddPrimary(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors, uint8_t systemId = 0x06,
                    uint16_t fileSystem = FS_FAT, const char* label = "");
// The extended partition with its (empty) first extended boot record at start.
void AddExtended(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors);
// A logical drive one track into the extended boot record at ebrSector. The first extended
// boot record takes it when ebrSector is its sector; otherwise a new record is chained
// after the last one, with regionSectors as its link's length. Returns the drive's slot.
uint32_t AddLogical(MO_MEDIA_INFO& info, uint32_t ebrSector, uint32_t regionSectors, uint32_t sectors,
                    uint8_t systemId = 0x06, uint16_t fileSystem = FS_FAT, const char* label = "");

// The extended boot records reached by following the links from the master boot record,
// as absolute sectors, with the region each link gives. Stops at 17 records.
struct ChainLink {
  uint32_t sector;
  uint32_t regionSectors;
};
std::vector<ChainLink> WalkChain(const MO_MEDIA_INFO& info);

// NSR: descriptors at both ends, one free extent over the partitionable area [512, N - 512).
MO_MEDIA_INFO NsrRecord(uint32_t totalSectors, uint32_t bytesPerSector = 512, const char* volumeId = "");
// A partition carved out of the free extent that holds it (false when none does); appended
// to the partitions in the order of the calls.
bool AddNsrPartition(MO_MEDIA_INFO& info, uint32_t start, uint32_t sectors, uint16_t contents = 1,
                     uint16_t fileSystem = FS_FAT, const char* label = "");

MO_MEDIA_INFO SuperFloppyRecord(uint32_t totalSectors, uint32_t volumeSectors, uint32_t formatType = FT_SFPD_NT,
                                uint32_t bytesPerSector = 512, const char* label = "");

MO_MEDIA_INFO KztRecord(uint32_t totalSectors, uint32_t areaStart, uint32_t areaSectors, uint32_t bytesPerSector = 512);
void AddKztEntry(MO_MEDIA_INFO& info, uint8_t systemId, uint32_t start, uint32_t sectors, uint16_t fileSystem = FS_FAT,
                 const char* label = "");

// An edit request as a dialog leaves it: the area, the file system, the label, quick.
MO_LAYOUT_ITEM Request(uint32_t firstSector, uint32_t sectors, uint16_t fileSystem = FS_FAT, const char* label = "",
                       uint32_t quick = 0);
MO_LAYOUT_ITEM Request(const MO_LAYOUT_ITEM& item, uint16_t fileSystem = FS_FAT, const char* label = "",
                       uint32_t quick = 0);

// Reads the master boot record and the extended chain of a PC-AT image into a record, the
// way the scan does for a medium whose partitions hold no file system yet: every table and
// entry present, partitions of the types that are read (01, 04, 06, 07) "UNFORMATED", others
// "UNKNOWN". False when the image cannot be read or has no partition table.
bool PcAtRecordFromImage(const std::string& path, uint32_t bytesPerSector, uint32_t sectorsPerTrack,
                         uint32_t tracksPerCylinder, MO_MEDIA_INFO* info);

// One line per item, for failure messages.
std::string DescribeView(const MO_LAYOUT_VIEW& view);

}  // namespace testsupport
