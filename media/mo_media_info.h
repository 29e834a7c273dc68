#pragma once
// The description of what lies on one drive's medium. A plain fixed-size value: no
// pointers, no owned memory; cleared, copied and restored whole.
#include <cstdint>
#include <cstddef>
#include <type_traits>

// Format types; each is also the number of the string that names it.
constexpr uint32_t FT_SFPD_NT = 150;
constexpr uint32_t FT_SFPD_DOS = 151;
constexpr uint32_t FT_PCAT = 152;
constexpr uint32_t FT_NSR = 153;
constexpr uint32_t FT_KZT = 154;
constexpr uint32_t FT_UNFORMATTED = 155;
constexpr uint32_t FT_OFFLINE = 156;
constexpr uint32_t FT_NO_MEDIA = 157;
constexpr uint32_t FT_UNKNOWN = 158;

// File systems; each is also a string number.
constexpr uint16_t FS_FREE = 140;
constexpr uint16_t FS_FAT = 141;
constexpr uint16_t FS_OTHER = 142;
constexpr uint16_t FS_NTFS = 143;
constexpr uint16_t FS_HPFS = 144;
constexpr uint16_t FS_UNKNOWN = 145;
constexpr uint16_t FS_UNFORMATTED = 146;

// State bits of every table, entry, partition and volume; a state above 0xF is a pending change.
constexpr uint16_t ST_PRESENT = 0x0001;
constexpr uint16_t ST_NEW = 0x0010;
constexpr uint16_t ST_FORMAT = 0x0020;
constexpr uint16_t ST_QUICK = 0x0040;
constexpr uint16_t ST_TABLE_CHANGED = 0x0100;
constexpr uint16_t ST_RELABEL = 0x0200;
constexpr uint16_t ST_CONVERT = 0x0400;

// What an editable layout may hold. The scan refuses a PC-AT link (or the region it gives)
// below MO_MIN_LINK_SECTORS; the view lists at most MO_MAX_PC_PARTITIONS partitions; an NSR
// layout with more than MO_MAX_NSR_PARTITIONS is not editable. The editor keeps every edit
// within these, so a reflected layout is always one the program reads and edits again.
constexpr uint32_t MO_MIN_LINK_SECTORS = 32;
constexpr uint32_t MO_MAX_PC_PARTITIONS = 16;
constexpr int32_t MO_MAX_NSR_PARTITIONS = 10;

// Labels are kept as UTF-8 text, so their fields are sized for characters of several bytes:
// a FAT label has at most 11 characters of its code page (three bytes each at most), an
// NTFS or HPFS label at most 32 (31 and '?' when it was longer), a volume identifier of
// another system's NSR medium at most 30.
constexpr size_t MO_FAT_LABEL_SIZE = 36;
constexpr size_t MO_LABEL_SIZE = 132;
constexpr size_t MO_VOLUME_ID_SIZE = 96;

// Drive-letter map values.
constexpr uint8_t DL_FREE = 0xFF;
constexpr uint8_t DL_OTHER = 0;

struct MO_EXTENT {
  uint32_t start;
  uint32_t sectors;
};

struct MO_SUPER_FLOPPY {
  uint32_t mediaBytesPerSector;
  uint32_t volumeBytesPerSector;
  uint32_t mediaSectors;
  uint32_t volumeSectors;
  uint16_t state;
  uint8_t mediaDescriptor;
  uint8_t firstFatByte;
  char label[MO_FAT_LABEL_SIZE];
};

struct MO_PC_ENTRY {
  uint16_t state;
  uint8_t bootIndicator;
  uint8_t systemId;
  uint32_t start;
  uint32_t sectors;
  uint16_t fileSystem;
  char label[MO_LABEL_SIZE];
};

struct MO_PC_TABLE {
  uint16_t state;
  uint32_t sector;
  uint32_t regionSectors;
  MO_PC_ENTRY entries[4];
};

struct MO_PC_AT {
  int32_t tableCount;
  uint32_t bytesPerSector;
  uint32_t unitSectors;
  uint32_t usableSectors;
  uint32_t extendedStart;
  uint32_t extendedSectors;
  MO_PC_TABLE tables[16];
};

struct MO_NSR_PARTITION {
  uint16_t state;
  uint16_t contents;
  uint32_t descriptorSector;
  uint32_t start;
  uint32_t sectors;
  uint16_t fileSystem;
  uint16_t number;
  char label[MO_FAT_LABEL_SIZE];
};

struct MO_NSR {
  int32_t partitionCount;
  uint32_t freeExtentCount;
  uint32_t bytesPerSector;
  uint32_t areaStart;
  uint32_t areaSectors;
  uint32_t mainVdsSector;
  uint32_t reserveVdsSector;
  uint16_t state;
  char volumeId[MO_VOLUME_ID_SIZE];
  MO_NSR_PARTITION partitions[32];
  MO_EXTENT freeExtents[32];
};

struct MO_KZT {
  int32_t entryCount;
  uint32_t bytesPerSector;
  uint32_t areaStart;
  uint32_t areaSectors;
  uint16_t state;
  MO_PC_ENTRY entries[10];
};

struct MO_MEDIA_INFO {
  uint8_t unformatted;
  uint8_t notEditable;
  uint8_t physicalFormat;
  uint8_t newLayout;
  uint8_t ntfsPresent;
  uint8_t changed;
  // Why the scan found the layout not editable (an ER_ rule of media/edit_rules.h, 0 when it
  // gave none) and the partition or table it concerns.
  uint8_t editRule;
  uint8_t editRuleWhich;
  uint32_t bytesPerSector;
  uint32_t sectorsPerTrack;
  uint32_t tracksPerCylinder;
  uint32_t totalSectors;
  uint8_t driveLetters[32];
  uint32_t formatType;
  union {
    MO_SUPER_FLOPPY superFloppy;
    MO_PC_AT pcAt;
    MO_NSR nsr;
    MO_KZT kzt;
  } body;
};

// Where the extended chain of a PC-AT medium breaks. The record then holds no layout (the
// medium reads as an unknown format); this is kept beside it so that a front end can say what
// lies before the break, for the user to save before formatting.
constexpr uint32_t CHAIN_INTACT = 0;
constexpr uint32_t CHAIN_UNREADABLE = 1;    // the extended boot record cannot be read
constexpr uint32_t CHAIN_NO_SIGNATURE = 2;  // it has no 55 AA signature
constexpr uint32_t CHAIN_BAD_LINK = 3;      // a link too low, too short, or a second one
constexpr uint32_t CHAIN_TOO_LONG = 4;      // more extended boot records than 16 tables hold
struct MO_CHAIN_BREAK {
  uint32_t reason;  // CHAIN_INTACT when nothing broke
  uint32_t sector;  // the extended boot record where it broke
  MO_PC_AT found;   // the tables read before it, tableCount of them
};

static_assert(std::is_trivially_copyable_v<MO_MEDIA_INFO>);
static_assert(std::is_standard_layout_v<MO_MEDIA_INFO>);
static_assert(offsetof(MO_MEDIA_INFO, unformatted) < offsetof(MO_MEDIA_INFO, bytesPerSector));
static_assert(offsetof(MO_MEDIA_INFO, bytesPerSector) == 8);
static_assert(offsetof(MO_MEDIA_INFO, totalSectors) < offsetof(MO_MEDIA_INFO, driveLetters));
static_assert(offsetof(MO_MEDIA_INFO, driveLetters) < offsetof(MO_MEDIA_INFO, formatType));
static_assert(offsetof(MO_MEDIA_INFO, formatType) < offsetof(MO_MEDIA_INFO, body));
static_assert(offsetof(MO_PC_TABLE, entries) > offsetof(MO_PC_TABLE, regionSectors));
static_assert(sizeof(MO_PC_AT::tables) / sizeof(MO_PC_TABLE) == 16);
static_assert(sizeof(MO_NSR::partitions) / sizeof(MO_NSR_PARTITION) == 32);
static_assert(sizeof(MO_KZT::entries) / sizeof(MO_PC_ENTRY) == 10);
