#include "support/memory_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

using platform::Error;

namespace testsupport {

namespace {

constexpr uint64_t kBlock = 512;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "\Device\MoDisk%d\Partition%d" -> drive, partition.
bool ParsePartitionTarget(const std::string& target, int* drive, int* partition) {
  unsigned d = 0, p = 0;
  char tail = 0;
  if (std::sscanf(target.c_str(), "\\Device\\MoDisk%u\\Partition%u%c", &d, &p, &tail) != 2) return false;
  *drive = static_cast<int>(d);
  *partition = static_cast<int>(p);
  return true;
}

}  // namespace

bool SparseImage::Read(uint64_t offset, void* buffer, uint32_t bytes) {
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, bytes);
  uint64_t pos = offset;
  const uint64_t end = offset + bytes;
  auto it = blocks_.lower_bound(offset / kBlock);
  for (; it != blocks_.end() && it->first * kBlock < end; ++it) {
    const uint64_t blockStart = it->first * kBlock;
    const uint64_t from = std::max(blockStart, pos);
    const uint64_t to = std::min(blockStart + kBlock, end);
    std::memcpy(out + (from - offset), it->second.data() + (from - blockStart), to - from);
  }
  return true;
}

bool SparseImage::Write(uint64_t offset, const void* buffer, uint32_t bytes) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t pos = offset;
  const uint64_t end = offset + bytes;
  while (pos < end) {
    const uint64_t block = pos / kBlock;
    const uint64_t inBlock = pos % kBlock;
    const uint64_t n = std::min(kBlock - inBlock, end - pos);
    auto it = blocks_.find(block);
    const bool allZero = std::all_of(in + (pos - offset), in + (pos - offset) + n, [](uint8_t b) { return b == 0; });
    if (it == blocks_.end()) {
      if (allZero) {
        pos += n;
        continue;
      }
      it = blocks_.emplace(block, std::vector<uint8_t>(kBlock, 0)).first;
    }
    std::memcpy(it->second.data() + inBlock, in + (pos - offset), n);
    if (std::all_of(it->second.begin(), it->second.end(), [](uint8_t b) { return b == 0; })) blocks_.erase(it);
    pos += n;
  }
  return true;
}

void SparseImage::Put16(uint64_t offset, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Put(offset, b, 2);
}

void SparseImage::Put32(uint64_t offset, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  Put(offset, b, 4);
}

bool FileImage::Read(uint64_t offset, void* buffer, uint32_t bytes) {
  std::ifstream f(path_, std::ios::binary);
  if (!f) return false;
  std::memset(buffer, 0, bytes);
  f.seekg(static_cast<std::streamoff>(offset));
  if (!f) return true;  // past the end of a short file: zeros
  f.read(static_cast<char*>(buffer), bytes);
  return true;
}

bool FileImage::Write(uint64_t offset, const void* buffer, uint32_t bytes) {
  std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) return false;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(buffer), bytes);
  return static_cast<bool>(f);
}

class FakeHandle : public platform::IDeviceHandle {
 public:
  FakeHandle(MemoryHost* host, std::string name, int drive, int partition, uint32_t access, uint32_t share)
      : host_(host), name_(std::move(name)), drive_(drive), partition_(partition), access_(access), share_(share) {
    host_->handles_.insert(this);
  }
  ~FakeHandle() override { host_->handles_.erase(this); }

  bool SameTarget(const FakeHandle& o) const { return o.drive_ == drive_ && o.partition_ == partition_; }
  int drive() const { return drive_; }
  int partition() const { return partition_; }
  uint32_t share() const { return share_; }
  bool locked() const { return locked_; }
  bool preventsRemoval() const { return prevent_; }

  Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) override {
    *done = 0;
    ++host_->readCalls;
    uint64_t base = 0;
    FakeMedium* m = nullptr;
    if (Error e = Transfer(offset, bytes, &m, &base); !platform::Ok(e)) return e;
    const uint32_t bps = m->bytesPerSector;
    const uint64_t first = (base + offset) / bps, last = (base + offset + bytes) / bps;
    for (uint64_t s = first; s < last; ++s)
      if (m->badSectors.count(static_cast<uint32_t>(s))) return Error::kCrc;
    if (!m->store->Read(base + offset, buffer, bytes)) return Error::kReadFault;
    *done = bytes;
    return Error::kSuccess;
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override {
    *done = 0;
    ++host_->writeCalls;
    uint64_t base = 0;
    FakeMedium* m = nullptr;
    if (Error e = Transfer(offset, bytes, &m, &base); !platform::Ok(e)) return e;
    if (!(access_ & platform::kGenericWrite)) return Error::kAccessDenied;
    if (m->writeProtected) return Error::kWriteProtect;
    if (!m->store->Write(base + offset, buffer, bytes)) return Error::kWriteFault;
    const uint32_t bps = m->bytesPerSector;
    for (uint64_t s = (base + offset) / bps; s < (base + offset + bytes) / bps; ++s)
      m->badSectors.erase(static_cast<uint32_t>(s));
    *done = bytes;
    return Error::kSuccess;
  }

  Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                uint32_t* returned) override {
    *returned = 0;
    host_->controls.push_back({name_, code});
    FakeDrive& d = host_->drives_[static_cast<size_t>(drive_)];
    if (d.offline) return Error::kGenFailure;
    namespace io = platform::ioctl;
    switch (code) {
      case io::kScsiGetAddress:
        if (outSize < sizeof(platform::ScsiAddress)) return Error::kInsufficientBuffer;
        std::memcpy(out, &d.address, sizeof d.address);
        *returned = sizeof d.address;
        return Error::kSuccess;
      case io::kLockVolume:
        for (FakeHandle* h : host_->handles_)
          if (h != this && SameTarget(*h)) return Error::kAccessDenied;
        locked_ = true;
        return Error::kSuccess;
      case io::kUnlockVolume:
        if (!locked_) return Error::kInvalidParameter;
        locked_ = false;
        return Error::kSuccess;
      case io::kDismountVolume:
        return Error::kSuccess;
      case io::kMediaRemoval:
        if (inSize < 1) return Error::kInvalidParameter;
        prevent_ = *static_cast<const uint8_t*>(in) != 0;
        return Error::kSuccess;
      default:
        break;
    }
    FakeMedium* m = nullptr;
    if (Error e = Touch(&m); !platform::Ok(e)) return e;
    switch (code) {
      case io::kCheckVerify: {
        if (d.checkVerifyFailures > 0) {
          --d.checkVerifyFailures;
          return d.checkVerifyError;
        }
        FakeRegion r;
        if (!Region(*m, &r)) return Error::kCrc;
        auto it = m->badSectors.lower_bound(r.start);
        if (it != m->badSectors.end() && *it < static_cast<uint64_t>(r.start) + r.sectors) return Error::kCrc;
        return Error::kSuccess;
      }
      case io::kGetDriveGeometry: {
        if (m->geometryFails) return Error::kNotReady;
        if (outSize < sizeof(platform::DiskGeometry)) return Error::kInsufficientBuffer;
        platform::DiskGeometry g{};
        const uint64_t cylinder = static_cast<uint64_t>(m->sectorsPerTrack) * m->tracksPerCylinder;
        g.cylinders = cylinder ? static_cast<int64_t>(m->sectors / cylinder) : 0;
        g.mediaType = platform::kMediaTypeRemovable;
        g.tracksPerCylinder = m->tracksPerCylinder;
        g.sectorsPerTrack = m->sectorsPerTrack;
        g.bytesPerSector = m->bytesPerSector;
        std::memcpy(out, &g, sizeof g);
        *returned = sizeof g;
        return Error::kSuccess;
      }
      case io::kMoCapacity: {
        if (!m->physicallyFormatted) return Error::kGenFailure;
        if (outSize < sizeof(platform::MoCapacity)) return Error::kInsufficientBuffer;
        platform::MoCapacity c{m->sectors, m->bytesPerSector};
        std::memcpy(out, &c, sizeof c);
        *returned = sizeof c;
        return Error::kSuccess;
      }
      case io::kIsWritable:
        return m->writeProtected ? Error::kWriteProtect : Error::kSuccess;
      case io::kEjectMedia:
        for (FakeHandle* h : host_->handles_)
          if (h->drive_ == drive_ && h->prevent_) return Error::kAccessDenied;
        d.medium.reset();
        return Error::kSuccess;
      case io::kVerify: {
        if (inSize < sizeof(platform::VerifyInformation)) return Error::kInvalidParameter;
        platform::VerifyInformation v;
        std::memcpy(&v, in, sizeof v);
        FakeRegion r;
        if (!Region(*m, &r)) return Error::kCrc;
        const uint64_t bps = m->bytesPerSector;
        if (v.startingOffset < 0 || v.startingOffset % bps || v.length % bps ||
            static_cast<uint64_t>(v.startingOffset) + v.length > static_cast<uint64_t>(r.sectors) * bps)
          return Error::kSectorNotFound;
        const uint64_t first = r.start + v.startingOffset / bps;
        auto it = m->badSectors.lower_bound(static_cast<uint32_t>(first));
        if (it != m->badSectors.end() && *it < first + v.length / bps) return Error::kCrc;
        return Error::kSuccess;
      }
      case io::kFormatTracks:
        if (m->writeProtected) return Error::kWriteProtect;
        m->physicallyFormatted = true;
        m->store = std::make_shared<SparseImage>();
        m->badSectors.clear();
        return Error::kSuccess;
      default:
        return Error::kInvalidFunction;
    }
  }

 private:
  // One operation on the medium: counts towards a medium that is set to vanish.
  Error Touch(FakeMedium** medium) {
    FakeDrive& d = host_->drives_[static_cast<size_t>(drive_)];
    if (d.offline) return Error::kGenFailure;
    if (!d.medium) return Error::kNotReady;
    if (d.medium->vanishAfter == 0) {
      d.medium.reset();
      return Error::kNotReady;
    }
    if (d.medium->vanishAfter > 0) --d.medium->vanishAfter;
    *medium = &*d.medium;
    return Error::kSuccess;
  }

  bool Region(const FakeMedium& m, FakeRegion* r) const {
    if (partition_ == 0) {
      *r = {0, m.sectors};
      return true;
    }
    if (static_cast<size_t>(partition_) > m.partitions.size()) return false;
    *r = m.partitions[static_cast<size_t>(partition_) - 1];
    return true;
  }

  Error Transfer(uint64_t offset, uint32_t bytes, FakeMedium** medium, uint64_t* base) {
    if (Error e = Touch(medium); !platform::Ok(e)) return e;
    FakeMedium& m = **medium;
    if (!m.physicallyFormatted) return Error::kCrc;
    FakeRegion r;
    if (!Region(m, &r)) return Error::kCrc;
    const uint64_t bps = m.bytesPerSector;
    if (bps == 0 || offset % bps || bytes % bps) return Error::kInvalidParameter;
    if (offset + bytes > static_cast<uint64_t>(r.sectors) * bps) return Error::kSectorNotFound;
    if (static_cast<uint64_t>(r.start) + r.sectors > m.sectors) return Error::kSectorNotFound;
    *base = static_cast<uint64_t>(r.start) * bps;
    return Error::kSuccess;
  }

  MemoryHost* host_;
  std::string name_;
  int drive_;
  int partition_;
  uint32_t access_;
  uint32_t share_;
  bool locked_ = false;
  bool prevent_ = false;
};

MemoryHost::MemoryHost() = default;
MemoryHost::~MemoryHost() = default;

int MemoryHost::AddDrive(std::optional<FakeMedium> medium) {
  const int n = static_cast<int>(drives_.size());
  drives_.push_back(FakeDrive{});
  drives_.back().medium = std::move(medium);
  drives_.back().address.targetId = static_cast<uint8_t>(n + 2);
  Define("PhysicalMo" + std::to_string(n), "\\Device\\MoDisk" + std::to_string(n) + "\\Partition0");
  return n;
}

void MemoryHost::SetLetter(char letter, int drive, int partition) {
  const std::string name = std::string(1, letter) + ":";
  dos_.Forget(name);
  Define(name, "\\Device\\MoDisk" + std::to_string(drive) + "\\Partition" + std::to_string(partition));
}

void MemoryHost::SetVolumeInfo(const std::string& root, const std::string& label, const std::string& fileSystem,
                               Error error) {
  volumeInfo_[Upper(root)] = {label, fileSystem, error};
}

std::unique_ptr<platform::IDeviceHandle> MemoryHost::Hold(const std::string& name, uint32_t share) {
  std::unique_ptr<platform::IDeviceHandle> h;
  if (!platform::Ok(Open(name, platform::kGenericRead, share, &h))) return nullptr;
  return h;
}

bool MemoryHost::KeepHeld(const std::string& name, uint32_t share) {
  auto h = Hold(name, share);
  if (!h) return false;
  held_.push_back(std::move(h));
  return true;
}

platform::Host MemoryHost::host() {
  platform::Host h;
  h.deviceFiles = this;
  h.dosDevices = this;
  h.volumes = this;
  return h;
}

int MemoryHost::CountControls(uint32_t code) const {
  return static_cast<int>(
      std::count_if(controls.begin(), controls.end(), [code](const ControlCall& c) { return c.code == code; }));
}

Error MemoryHost::Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) {
  out->reset();
  if (auto it = openFailures_.find(std::string(name));
      it != openFailures_.end() && (!it->second.writeOnly || (access & platform::kGenericWrite)))
    return it->second.error;
  int drive = -1, partition = 0;
  const std::string upper = Upper(name);
  const std::string wholePrefix = "\\\\.\\PHYSICALMO";
  if (upper.rfind(wholePrefix, 0) == 0) {
    const std::string digits = upper.substr(wholePrefix.size());
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
      return Error::kFileNotFound;
    drive = std::stoi(digits);
  } else if (upper.size() == 6 && upper.rfind("\\\\.\\", 0) == 0 && upper[5] == ':') {
    std::string target;
    if (!platform::Ok(Query(upper.substr(4), &target))) return Error::kFileNotFound;
    if (!ParsePartitionTarget(target, &drive, &partition)) return Error::kFileNotFound;
  } else {
    return Error::kFileNotFound;
  }
  if (drive < 0 || static_cast<size_t>(drive) >= drives_.size()) return Error::kFileNotFound;
  FakeDrive& d = drives_[static_cast<size_t>(drive)];
  if (d.offline) return Error::kGenFailure;
  if (!d.medium) return Error::kNotReady;
  if (partition > 0 && static_cast<size_t>(partition) > d.medium->partitions.size()) return Error::kCrc;
  for (FakeHandle* h : handles_) {
    if (h->drive() != drive || h->partition() != partition) continue;
    if (share == 0 || h->share() == 0) return Error::kSharingViolation;
    if (h->locked()) return Error::kAccessDenied;
  }
  *out = std::make_unique<FakeHandle>(this, std::string(name), drive, partition, access, share);
  return Error::kSuccess;
}

Error MemoryHost::Query(std::string_view name, std::string* target) { return dos_.Query(name, target); }

Error MemoryHost::QueryAll(std::string_view name, std::vector<std::string>* targets) {
  return dos_.QueryAll(name, targets);
}

Error MemoryHost::Define(std::string_view name, std::string_view rawTarget) { return dos_.Define(name, rawTarget); }

Error MemoryHost::Remove(std::string_view name, std::string_view exactTarget) {
  return dos_.Remove(name, exactTarget);
}

Error MemoryHost::GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) {
  volumeQueries.emplace_back(root);
  auto it = volumeInfo_.find(Upper(root));
  if (it == volumeInfo_.end()) return Error::kPathNotFound;
  if (!platform::Ok(it->second.error)) return it->second.error;
  *label = it->second.label;
  *fileSystem = it->second.fileSystem;
  return Error::kSuccess;
}

Error MemoryHost::SetVolumeLabel(std::string_view root, std::string_view label) {
  auto it = volumeInfo_.find(Upper(root));
  if (it == volumeInfo_.end()) return Error::kPathNotFound;
  it->second.label = std::string(label);
  return Error::kSuccess;
}

}  // namespace testsupport
