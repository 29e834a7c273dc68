#pragma once
// An in-memory host for tests of the device layer and the scan: MO drives whose media are
// sparse in-memory images or image files, a DOS device table and volume services that
// answer from a table. Errors and controls follow platform/device_files.h.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/fake_dos_table.h"

namespace testsupport {

// Sector contents of a medium. Reads of parts never written give zeros.
class MediumStore {
 public:
  virtual ~MediumStore() = default;
  virtual bool Read(uint64_t offset, void* buffer, uint32_t bytes) = 0;
  virtual bool Write(uint64_t offset, const void* buffer, uint32_t bytes) = 0;
};

// Sparse image in memory, kept in 512-byte blocks.
class SparseImage : public MediumStore {
 public:
  bool Read(uint64_t offset, void* buffer, uint32_t bytes) override;
  bool Write(uint64_t offset, const void* buffer, uint32_t bytes) override;
  void Put(uint64_t offset, const void* data, size_t bytes) { Write(offset, data, static_cast<uint32_t>(bytes)); }
  void PutByte(uint64_t offset, uint8_t v) { Put(offset, &v, 1); }
  void Put16(uint64_t offset, uint16_t v);
  void Put32(uint64_t offset, uint32_t v);
  void PutText(uint64_t offset, const std::string& text) { Put(offset, text.data(), text.size()); }
  // Every 512-byte block holding a non-zero byte, by block number.
  const std::map<uint64_t, std::vector<uint8_t>>& blocks() const { return blocks_; }

 private:
  std::map<uint64_t, std::vector<uint8_t>> blocks_;
};

// An image file (sparse where the file system allows), read and written in place.
class FileImage : public MediumStore {
 public:
  explicit FileImage(std::string path) : path_(std::move(path)) {}
  bool Read(uint64_t offset, void* buffer, uint32_t bytes) override;
  bool Write(uint64_t offset, const void* buffer, uint32_t bytes) override;

 private:
  std::string path_;
};

struct FakeRegion {
  uint32_t start = 0;
  uint32_t sectors = 0;
};

struct FakeMedium {
  std::shared_ptr<MediumStore> store = std::make_shared<SparseImage>();
  uint32_t bytesPerSector = 512;
  uint32_t sectors = 0;
  uint32_t sectorsPerTrack = 32;
  uint32_t tracksPerCylinder = 64;
  bool physicallyFormatted = true;
  bool geometryFails = false;    // the standard geometry control fails too
  bool writeProtected = false;
  std::set<uint32_t> badSectors;  // reads and verifies there fail with the data error
  // The medium leaves the drive after this many more operations on it (reads, writes,
  // controls); -1: never.
  int vanishAfter = -1;
  // Partition j of the driver is partitions[j-1]; "\\.\E:" on a missing one fails with CRC.
  std::vector<FakeRegion> partitions;
};

struct FakeDrive {
  bool offline = false;
  std::optional<FakeMedium> medium;
  platform::ScsiAddress address{8, 1, 0, 4, 0};
  // Check-verify fails this many more times with this error (a pending media change).
  int checkVerifyFailures = 0;
  platform::Error checkVerifyError = platform::Error::kGenFailure;
};

class MemoryHost : public platform::IDeviceFiles, public platform::IDosDevices, public platform::IVolumes {
 public:
  MemoryHost();
  ~MemoryHost() override;

  // Adds a drive and defines "PhysicalMo%d" for it; returns its number.
  int AddDrive(std::optional<FakeMedium> medium = std::nullopt);
  FakeDrive& drive(int n) { return drives_.at(static_cast<size_t>(n)); }
  FakeMedium& medium(int n) { return *drives_.at(static_cast<size_t>(n)).medium; }
  SparseImage& image(int n) { return static_cast<SparseImage&>(*medium(n).store); }
  // Defines letter ('E') as partition `partition` of `drive`.
  void SetLetter(char letter, int drive, int partition);
  // Answer of GetVolumeInformation for a root ("F:\").
  void SetVolumeInfo(const std::string& root, const std::string& label, const std::string& fileSystem,
                     platform::Error error = platform::Error::kSuccess);
  // Opening this device name fails with this error.
  // writeOnly: only opens that ask for write access fail.
  void FailOpen(const std::string& name, platform::Error error, bool writeOnly = false) {
    openFailures_[name] = {error, writeOnly};
  }
  // Opens a handle the way another program would (e.g. to hold a volume).
  std::unique_ptr<platform::IDeviceHandle> Hold(const std::string& name, uint32_t share = 0);
  // The same, kept open by the host until it is destroyed; false when the open failed.
  bool KeepHeld(const std::string& name, uint32_t share = platform::kShareRead | platform::kShareWrite);

  platform::Host host();

  // What the program did, for tests that check the controls it issued.
  struct ControlCall {
    std::string device;
    uint32_t code;
  };
  std::vector<ControlCall> controls;
  std::vector<std::string> volumeQueries;
  uint64_t readCalls = 0;
  uint64_t writeCalls = 0;
  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  int CountControls(uint32_t code) const;

  // platform::IDeviceFiles
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override;
  // platform::IDosDevices
  platform::Error Query(std::string_view name, std::string* target) override;
  platform::Error QueryAll(std::string_view name, std::vector<std::string>* targets) override;
  platform::Error Define(std::string_view name, std::string_view rawTarget) override;
  platform::Error Remove(std::string_view name, std::string_view exactTarget) override;
  // platform::IVolumes
  platform::Error GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) override;
  platform::Error SetVolumeLabel(std::string_view root, std::string_view label) override;

 private:
  friend class FakeHandle;
  struct VolumeAnswer {
    std::string label, fileSystem;
    platform::Error error;
  };
  std::vector<FakeDrive> drives_;
  FakeDosTable dos_;
  std::map<std::string, VolumeAnswer> volumeInfo_;
  struct OpenFailure {
    platform::Error error;
    bool writeOnly;
  };
  std::map<std::string, OpenFailure> openFailures_;
  std::set<class FakeHandle*> handles_;
  std::vector<std::unique_ptr<platform::IDeviceHandle>> held_;  // last: closed before the rest goes
};

}  // namespace testsupport
