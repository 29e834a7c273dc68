#pragma once
// What a reflect writes, worked out from the pending record before anything is written: an
// ordered list of steps, each with the sectors it writes. The reflect carries the steps out in
// this order (CMediaEngine::Reflect builds the same plan from the same record), the reflect
// question can list them, and the medium's contents are checked against them first.
#include <cstdint>
#include <string>
#include <vector>

#include "media/mo_media_info.h"
#include "platform/contents.h"

enum class WriteStepKind : uint8_t {
  kPhysicalFormat,     // the drive formats the whole medium
  kClear,              // zeros where a boot sector, a table or NSR structures are looked for
  kTable,              // one partition-table sector: the master or an extended boot record
  kSuperFloppy,        // a FAT16 file system over the whole medium
  kSuperFloppyUpdate,  // the super-floppy's boot sector, FAT lead bytes and label entry
  kNsrStructures,      // NSR descriptors: recognition sequence, anchors, both sequences
  kFormatVolume,       // the system format utility makes a file system in a partition
  kRelabel,            // the system sets a volume's label
};

struct PLAN_RANGE {
  uint32_t first;
  uint32_t count;
};

struct WRITE_STEP {
  WriteStepKind kind = WriteStepKind::kTable;
  int table = -1;       // kTable: the table's index in the record
  int volume = 0;       // kFormatVolume, kRelabel: the volume's number as the driver counts them, from 1
  uint32_t slot = 0;    // kFormatVolume, kRelabel: PC-AT table * 4 + entry, NSR partition index
  uint16_t fileSystem = 0;
  bool quick = false;
  // kTable: false when the edit leaves the table's entries as the medium holds them; the
  // writer then rewrites it only where the medium's copy differs (a disk signature of 0, an
  // unused entry that is not all zero).
  bool changed = true;
  // Writes inside an existing volume and keeps it (a label, a super-floppy's flavour).
  bool inPlace = false;
  std::string label;
  // The sectors the step writes; for a file system made by the format utility, the whole
  // partition it takes over.
  std::vector<PLAN_RANGE> ranges;
};

struct WRITE_PLAN {
  uint32_t bytesPerSector = 0;
  uint32_t totalSectors = 0;
  std::vector<WRITE_STEP> steps;
};

// The steps of the reflect of pending. scanned, the record as the edit scan read it, only
// decides which tables count as changed; without it the state bits decide.
WRITE_PLAN BuildWritePlan(const MO_MEDIA_INFO& pending, const MO_MEDIA_INFO* scanned = nullptr);

// "physical-format", "clear", "table", "super-floppy", "super-floppy-update", "nsr", "format", "label".
const char* StepKindName(WriteStepKind kind);
// "FAT", "NTFS", ... for a file system code; "" for others.
const char* FileSystemName(uint16_t fileSystem);
// "sectors 2048-411647", "sector 0", "sectors 0-15, 64-79, 256-271".
std::string RangesText(const std::vector<PLAN_RANGE>& ranges);
// One line: "Partition 2: FAT volume 'DATA', sectors 2048-411647 (200 MB)".
std::string DescribeStep(const WRITE_STEP& step, uint32_t bytesPerSector);
// The changed steps, one line each, for the reflect question.
std::string PlanText(const WRITE_PLAN& plan);

// A volume or table of the medium as it was read that a step of a plan writes over.
struct OVERWRITTEN {
  // kFoundData: data past a blank start that nothing identified.
  enum class Kind : uint8_t { kOwnVolume, kFoundVolume, kFoundTable, kFoundData };
  Kind kind = Kind::kOwnVolume;
  uint16_t fileSystem = 0;  // kOwnVolume: FS_FAT, FS_NTFS, FS_HPFS
  std::string type;         // kFound*: the identification's type ("ext4", "exfat", "gpt")
  std::string version;      // kFound*: as identified ("FAT32"), may be empty
  std::string label;
  uint64_t firstSector = 0;
  uint64_t sectors = 0;
  uint32_t partitions = 0;  // kFoundTable: the partitions identified in it
  int step = -1;  // index of the first step that writes over it
};

// Every identified volume of scanned (the program's own FAT, NTFS and HPFS volumes) and of
// found (what the host identified on the medium) that a step of plan writes into, in medium
// order. A label or flavour change inside a volume does not count against that volume.
std::vector<OVERWRITTEN> OverwrittenVolumes(const WRITE_PLAN& plan, const MO_MEDIA_INFO& scanned,
                                            const std::vector<platform::FoundContent>& found);
// Whether the plan replaces the medium's layout as a whole (a format of the medium).
bool PlanReplacesMedium(const WRITE_PLAN& plan);
// Every identified volume and foreign table of the medium as it was read, in medium order
// (step -1): what a format of the whole medium would lose.
std::vector<OVERWRITTEN> IdentifiedVolumes(const MO_MEDIA_INFO& scanned, const std::vector<platform::FoundContent>& found);

// Where a reflect stopped and why, for the message beside 170: the step of its plan, the
// transfer that failed with the host's answer, or what the utility or the system said.
struct REFLECT_FAILURE {
  int step = -1;             // index in the plan; -1 when nothing failed or none was reached
  WRITE_STEP what;           // that step
  uint32_t bytesPerSector = 0;
  enum class Transfer : uint8_t { kNone, kRead, kWrite } transfer = Transfer::kNone;
  uint32_t sector = 0;       // of the failed transfer
  uint32_t count = 0;
  platform::Error error = platform::Error::kSuccess;
  std::string cause;         // in words, when it is not a failed transfer
};
// "Master boot record: partition table, sector 0: the write of sector 0 failed: data error
// (23)"; empty when nothing is known.
std::string ReflectFailureText(const REFLECT_FAILURE& failure);
