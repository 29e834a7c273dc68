// A machine that lives in memory only, for a look at a user's image file: one drive holding
// the image read-only, the driver installed, no letters. It writes nothing anywhere and is
// gone with the process, so a scan of an image costs what the scan itself costs.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/backing_file.h"
#include "platform/machine/dos_device_table.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_device_files.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine/registry_store.h"

namespace machine {
namespace {

using platform::Error;

constexpr int kMaxPartitionNumber = 30;

class ImageDeviceFiles;

// A handle on the image or one of its partitions, read-only as the drive's medium is.
class ImageHandle final : public platform::IDeviceHandle, public IBackingFile {
 public:
  ImageHandle(ImageDeviceFiles& files, int partition, uint32_t access, PartitionRegion region);
  ~ImageHandle() override;
  Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) override;
  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override;
  Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                uint32_t* returned) override;
  int BackingFile(uint64_t* offset) override;

 private:
  Error Transfer(uint64_t offset, uint64_t bytes, uint64_t* first, uint64_t* count) const;

  ImageDeviceFiles& files_;
  const int partition_;
  const uint32_t access_;
  const PartitionRegion region_;
  bool locked_ = false;
};

class ImageDeviceFiles final : public platform::IDeviceFiles {
 public:
  ImageDeviceFiles(platform::IDosDevices& dos, int fd, const Medium& medium) : dos_(dos), fd_(fd), medium_(medium) {}
  ~ImageDeviceFiles() override { ::close(fd_); }

  Error Open(std::string_view name, uint32_t access, uint32_t /*share*/,
             std::unique_ptr<platform::IDeviceHandle>* out) override {
    out->reset();
    // The same names and answers as the machine's driver; every handle reads only, and the
    // process that made this machine is its only user, so no share can conflict.
    constexpr std::string_view kPrefix = "\\\\.\\";
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return Error::kFileNotFound;
    std::string target;
    if (!platform::Ok(dos_.Query(name.substr(kPrefix.size()), &target))) return Error::kFileNotFound;
    int n = 0, j = 0;
    if (!MachineDeviceFiles::ParseTarget(target, &n, &j)) return Error::kAccessDenied;
    if (n != 0 || j > kMaxPartitionNumber) return Error::kFileNotFound;
    if (ejected_) return Error::kNotReady;
    PartitionRegion region{0, medium_.sectors};
    if (j != 0) {
      std::vector<PartitionRegion> parts = ReadPartitions(fd_, medium_, io_, 0);
      if (j >= static_cast<int>(parts.size()) || parts[j].sectors == 0) return Error::kCrc;
      region = parts[j];
    }
    *out = std::make_unique<ImageHandle>(*this, j, access, region);
    return Error::kSuccess;
  }

  bool CountIo(uint32_t drive, platform::IoCount* out) override { return io_.Get(drive, out); }

  const Medium& medium() const { return medium_; }
  int fd() const { return fd_; }
  DriveIoCounters& io() { return io_; }
  bool ejected() const { return ejected_; }
  void Eject() { ejected_ = true; }
  std::mutex& mutex() { return mutex_; }
  int& openCount(int partition) { return open_[partition]; }

 private:
  platform::IDosDevices& dos_;
  const int fd_;
  const Medium medium_;
  DriveIoCounters io_;
  bool ejected_ = false;
  std::mutex mutex_;
  std::map<int, int> open_;  // handles per partition, for the volume lock
};

ImageHandle::ImageHandle(ImageDeviceFiles& files, int partition, uint32_t access, PartitionRegion region)
    : files_(files), partition_(partition), access_(access), region_(region) {
  std::lock_guard<std::mutex> guard(files_.mutex());
  ++files_.openCount(partition_);
}

ImageHandle::~ImageHandle() {
  std::lock_guard<std::mutex> guard(files_.mutex());
  --files_.openCount(partition_);
}

int ImageHandle::BackingFile(uint64_t* offset) {
  if (files_.ejected()) return -1;
  *offset = static_cast<uint64_t>(region_.start) * files_.medium().bytesPerSector;
  return files_.fd();
}

// The driver's own rule of whole sectors inside the region, as every drive handle keeps it.
Error ImageHandle::Transfer(uint64_t offset, uint64_t bytes, uint64_t* first, uint64_t* count) const {
  uint32_t sector = 0;
  if (Error e = RegionTransfer(offset, bytes, files_.medium().bytesPerSector, region_, &sector, count); !platform::Ok(e))
    return e;
  *first = sector;
  return Error::kSuccess;
}

Error ImageHandle::Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) {
  if (done) *done = 0;
  if (files_.ejected()) return Error::kNotReady;
  if (!(access_ & platform::kGenericRead)) return Error::kAccessDenied;
  uint64_t first = 0, count = 0;
  if (Error e = Transfer(offset, bytes, &first, &count); !platform::Ok(e)) return e;
  if (count == 0) return Error::kSuccess;
  files_.io().Read(0, bytes);
  if (!ReadImageBytes(files_.fd(), buffer, bytes, first * files_.medium().bytesPerSector)) return Error::kReadFault;
  if (done) *done = bytes;
  return Error::kSuccess;
}

Error ImageHandle::Write(uint64_t offset, const void* /*buffer*/, uint32_t bytes, uint32_t* done) {
  if (done) *done = 0;
  if (files_.ejected()) return Error::kNotReady;
  if (!(access_ & platform::kGenericWrite)) return Error::kAccessDenied;
  uint64_t first = 0, count = 0;
  if (Error e = Transfer(offset, bytes, &first, &count); !platform::Ok(e)) return e;
  return Error::kWriteProtect;  // the user's file is only read
}

Error ImageHandle::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* returned) {
  uint32_t ignored;
  if (!returned) returned = &ignored;
  *returned = 0;
  const Medium& m = files_.medium();
  switch (code) {
    case platform::ioctl::kUnlockVolume:
      locked_ = false;
      return Error::kSuccess;
    case platform::ioctl::kDismountVolume:
      return Error::kSuccess;
    case platform::ioctl::kMediaRemoval:
      if (inSize < 1 || !in) return Error::kInvalidParameter;
      return *static_cast<const uint8_t*>(in) == 0 || !files_.ejected() ? Error::kSuccess : Error::kNotReady;
    default:
      break;
  }
  if (files_.ejected()) return Error::kNotReady;
  switch (code) {
    case platform::ioctl::kLockVolume: {
      std::lock_guard<std::mutex> guard(files_.mutex());
      if (files_.openCount(partition_) > 1) return Error::kAccessDenied;
      locked_ = true;
      return Error::kSuccess;
    }
    case platform::ioctl::kGetDriveGeometry: {
      if (outSize < sizeof(platform::DiskGeometry) || !out) return Error::kInsufficientBuffer;
      platform::DiskGeometry g{};
      g.cylinders = m.sectors / (static_cast<uint64_t>(m.sectorsPerTrack) * m.tracksPerCylinder);
      g.mediaType = platform::kMediaTypeRemovable;
      g.tracksPerCylinder = m.tracksPerCylinder;
      g.sectorsPerTrack = m.sectorsPerTrack;
      g.bytesPerSector = m.bytesPerSector;
      std::memcpy(out, &g, sizeof g);
      *returned = sizeof g;
      return Error::kSuccess;
    }
    case platform::ioctl::kMoCapacity: {
      if (outSize < sizeof(platform::MoCapacity) || !out) return Error::kInsufficientBuffer;
      platform::MoCapacity c{m.sectors, m.bytesPerSector};
      std::memcpy(out, &c, sizeof c);
      *returned = sizeof c;
      return Error::kSuccess;
    }
    case platform::ioctl::kCheckVerify:
      return Error::kSuccess;
    case platform::ioctl::kVerify: {
      if (inSize < sizeof(platform::VerifyInformation) || !in) return Error::kInvalidParameter;
      platform::VerifyInformation v;
      std::memcpy(&v, in, sizeof v);
      if (v.startingOffset < 0) return Error::kInvalidParameter;
      uint64_t first = 0, count = 0;
      if (Error e = Transfer(static_cast<uint64_t>(v.startingOffset), v.length, &first, &count); !platform::Ok(e))
        return e;
      return ReadImageSurface(files_.fd(), first * m.bytesPerSector, count * m.bytesPerSector, files_.io(), 0)
                 ? Error::kSuccess
                 : Error::kCrc;
    }
    case platform::ioctl::kIsWritable:
      return Error::kWriteProtect;
    case platform::ioctl::kFormatTracks:
      if (inSize < sizeof(platform::FormatParameters) || !in) return Error::kInvalidParameter;
      if (outSize >= 2 && out) std::memset(out, 0, 2);
      if (partition_ != 0) return Error::kInvalidFunction;
      return access_ & platform::kGenericWrite ? Error::kWriteProtect : Error::kAccessDenied;
    case platform::ioctl::kEjectMedia:
      files_.Eject();
      return Error::kSuccess;
    case platform::ioctl::kScsiGetAddress:
      return Error::kInvalidFunction;  // the image's drive has no SCSI address
    default:
      return Error::kInvalidFunction;
  }
}

// Always Windows NT; the variables and the program's path as the machine's environment has them.
class ImageEnvironment final : public MachineEnvironment {
 public:
  ImageEnvironment() : MachineEnvironment(MachinePaths{}) {}
  uint32_t GetVersion() override { return kVersionNt4; }
};

// The instance storage of a machine no other process can see.
class ImageInstance final : public platform::ISharedInstance {
 public:
  int32_t Increment() override { return ++count_; }
  int32_t Decrement() override { return --count_; }
  void SetMainWindow(uint64_t window) override { window_ = window; }
  uint64_t GetMainWindow() override { return window_; }

 private:
  int32_t count_ = -1;
  uint64_t window_ = 0;
};

}  // namespace

std::unique_ptr<Machine> Machine::ForImage(const std::string& image, uint32_t bytesPerSector, uint32_t sectors,
                                           std::string* error) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = image + ": " + std::strerror(errno);
    return nullptr;
  }
  Medium medium;
  medium.name = "image";
  medium.image = image;
  medium.bytesPerSector = bytesPerSector;
  medium.sectors = sectors;
  medium.readOnlyImage = true;

  std::unique_ptr<Machine> m(new Machine);
  m->paths_ = MachinePaths{};
  auto dos = std::make_unique<DosDeviceTable>();
  // What a boot leaves in the table of a one-drive machine without letters.
  dos->Replace({{"C:", "\\Device\\Harddisk0\\Partition1"},
                {"D:", "\\Device\\CdRom0"},
                {"PhysicalMo0", "\\Device\\MoDisk0\\Partition0"}});
  auto registry = std::make_unique<RegistryStore>();
  // No letters, and settings that say so, so that start-up finds nothing to warn about.
  if (!InstallDriverKey(*registry, error) || !WriteDriveLetters(*registry, 0, "")) {
    if (error && error->empty()) *error = "cannot write the driver settings of the image's machine";
    ::close(fd);
    return nullptr;
  }
  m->dos_ = std::move(dos);
  m->devices_ = std::make_unique<ImageDeviceFiles>(*m->dos_, fd, medium);
  m->registry_ = std::move(registry);
  m->volumes_ = MakeVolumes(*m->devices_, *m->dos_);
  m->contents_ = MakeContents();
  m->environment_ = std::make_unique<ImageEnvironment>();
  m->sync_ = MakeSync();
  m->instance_ = std::make_unique<ImageInstance>();
  platform::Host& h = m->host_;
  h.deviceFiles = m->devices_.get();
  h.dosDevices = m->dos_.get();
  h.registry = m->registry_.get();
  h.volumes = m->volumes_.get();
  h.contents = m->contents_.get();
  h.environment = m->environment_.get();
  h.sync = m->sync_.get();
  h.instance = m->instance_.get();
  return m;
}

}  // namespace machine
