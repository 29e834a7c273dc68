#pragma once
// The persistent state of a machine's MO drives and media:
//
//   drives.conf        the drives, in order: SCSI address, state, inserted medium
//   media/NAME.conf    one medium: its image, sector size and count, geometry, flags, faults
//   media/NAME.img     its image (sparse), unless the medium stands for a user's image file
//   run/state.lock     taken around every change, so that changes from several processes
//                      never interleave
//   run/generation     a counter in shared memory, bumped after every change, so that an
//                      open handle sees a change with one load instead of re-reading files;
//                      after it, one counter per drive of the writes to its medium
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine_paths.h"
#include "platform/machine/text_file.h"

namespace machine {

constexpr int kMaxDrives = 40;

// The standard MO media, by the names the machine tool offers them under.
struct StandardMedium {
  const char* name;
  uint32_t sectors;
  uint32_t bytesPerSector;
};
constexpr StandardMedium kStandardMedia[] = {
    {"128MB", 248826, 512},    {"230MB", 446325, 512},   {"540MB", 1041500, 512},
    {"640MB", 310352, 2048},   {"1.3GB", 605846, 2048},  {"2.3GB", 1121512, 2048}};
constexpr uint32_t kDefaultSectorsPerTrack = 32;
constexpr uint32_t kDefaultTracksPerCylinder = 64;

struct SectorRange {
  uint32_t start = 0;
  uint32_t count = 0;
  bool operator==(const SectorRange&) const = default;
};

struct Medium {
  std::string name;             // media/NAME.conf
  std::string image;            // as stored: relative to media/ for the machine's own images
  uint32_t bytesPerSector = 512;
  uint32_t sectors = 0;
  uint32_t sectorsPerTrack = kDefaultSectorsPerTrack;
  uint32_t tracksPerCylinder = kDefaultTracksPerCylinder;
  bool formatted = true;        // carries a physical format
  bool writeProtected = false;
  bool readOnlyImage = false;   // a user's image inserted read-only: never modified
  std::vector<SectorRange> bad;
  uint32_t failWrite = 0;       // 0: off; K: the K-th write from now fails
  int64_t vanishAfter = -1;     // -1: off; K: the medium leaves its drive after K more operations
  int64_t exchangeAfter = -1;   // -1: off; K: after K more operations exchangeWith takes its place
  std::string exchangeWith;     // a medium of the media folder, not in any drive

  uint64_t Bytes() const { return static_cast<uint64_t>(sectors) * bytesPerSector; }
  bool Protected() const { return writeProtected || readOnlyImage; }
  // Any bad sector in [start, start + count).
  bool HasBad(uint32_t start, uint64_t count) const;
  void AddBad(uint32_t start, uint32_t count);
  // Removes [start, start + count) from the bad ranges; true when something was removed.
  bool Heal(uint32_t start, uint64_t count);
  bool operator==(const Medium&) const = default;
};

struct ScsiAddressValue {
  uint8_t port = 0, path = 0, target = 0, lun = 0;
  bool operator==(const ScsiAddressValue&) const = default;
};

struct Drive {
  std::optional<ScsiAddressValue> scsi;
  bool offline = false;
  std::string medium;           // empty: no medium
  std::string device;           // a Linux block device this drive is attached to; then no medium
  std::string deviceId;         // what that device was when attached (BlockDeviceIdentity); empty: not known
  uint64_t insertion = 0;       // a new number at every insert and eject
  bool operator==(const Drive&) const = default;
};

struct MachineState {
  std::vector<Drive> drives;
  std::map<std::string, Medium> media;  // every medium of the media folder, by name
  uint64_t nextInsertion = 1;

  bool Attached(int n) const { return n >= 0 && n < static_cast<int>(drives.size()) && !drives[n].device.empty(); }
  // The medium in drive n, or nullptr.
  Medium* Inserted(int n);
  // Puts medium into drive n (which must be empty), with a new insertion number.
  void Insert(int n, const std::string& medium);
  void Eject(int n);
  // A medium name not yet in use ("disk1", "disk2", ...), nor by an image file in mediaDir.
  std::string NewMediumName(const std::string& mediaDir = "") const;
};

// Medium names are file names in media/: letters, digits, '-', '_' and '.', not starting with '.'.
bool ValidMediumName(const std::string& name);

class DriveStore {
 public:
  explicit DriveStore(MachinePaths paths);
  ~DriveStore();
  DriveStore(const DriveStore&) = delete;
  DriveStore& operator=(const DriveStore&) = delete;

  const MachinePaths& paths() const { return paths_; }
  // The image file of a medium as a path that can be opened.
  std::string ImagePath(const Medium& m) const;

  // Changes with every committed change of the state (from any process).
  uint64_t Generation() const;
  // Changes with every write through the driver to drive n's medium (from any process), kept
  // beside the generation; without the shared page every call answers a new value.
  uint64_t MediumWrites(int n) const;
  void CountMediumWrite(int n);

  // The whole state, read under the shared lock. False when drives.conf is missing or broken.
  bool Load(MachineState* state, std::string* error) const;
  // Drive n and its medium only: what an open handle needs.
  bool LoadDrive(int n, Drive* drive, std::optional<Medium>* medium, std::string* error) const;

  // Read-modify-write under the exclusive lock. change returns false to refuse (error set):
  // then nothing is written. Changed media files are written before drives.conf, each one
  // atomically, and the generation is bumped when anything was written.
  using Change = std::function<bool(MachineState& state, std::string* error)>;
  bool Update(const Change& change, std::string* error);

  // Writes the files of a new machine's state (used when a machine is created).
  bool WriteInitial(const MachineState& state, std::string* error);

 private:
  bool LoadUnlocked(MachineState* state, std::string* error) const;
  bool Commit(const MachineState& before, const MachineState& after, std::string* error);
  void Bump();

  MachinePaths paths_;
  uint64_t* generation_ = nullptr;       // mapped from run/generation
  // LoadDrive's readings of drives.conf and the media's descriptions.
  struct Kept {
    struct MediumFile {
      CachedTextFile file;
      uint64_t version = 0;
      Medium medium;
    };
    std::mutex mutex;
    CachedTextFile drives;
    uint64_t drivesVersion = 0;
    MachineState state;
    std::map<std::string, MediumFile> media;
  };
  mutable Kept kept_;
};

int DriveCountOf(const MachinePaths& paths);
// The image file of a medium as a path that can be opened.
std::string ImagePathOf(const MachinePaths& paths, const Medium& m);
// The drive whose medium's image, or whose attached device, is the file at path (by the
// file itself: through links and under other names); -1 when none.
int DriveHoldingFile(const MachinePaths& paths, const MachineState& state, const std::string& path);

// Creates a new sparse image file of the given size; fails when the file exists.
bool CreateImageFile(const std::string& path, uint64_t bytes, std::string* error);

// Serialised forms, for tests and for `show`.
std::string SerializeMedium(const Medium& m);
bool ParseMedium(const std::string& name, std::string_view text, Medium* m, std::string* error);
bool ParseDrives(std::string_view text, MachineState* state, std::string* error);
// drives.conf: the drives of a machine, without their media.
std::string SerializeDrives(const MachineState& s);

}  // namespace machine
