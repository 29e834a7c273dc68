#include "platform/machine/machine_device_files.h"
#include "platform/machine/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/machine/attached_drive.h"
#include "platform/machine/block_device.h"
#include "platform/machine/backing_file.h"
#include "platform/machine/control_buffers.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/sharing.h"
#include "platform/machine/text_file.h"
#include "platform/machine/user_file.h"

namespace machine {
namespace {

using platform::Error;

constexpr int kMaxPartitionNumber = 30;


// Decimal digits at the front of text, up to limit; false when there are none or too many.
bool TakeNumber(std::string_view* text, int limit, int* out) {
  size_t i = 0;
  long v = 0;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    v = v * 10 + ((*text)[i] - '0');
    if (v > limit) return false;
    ++i;
  }
  if (i == 0) return false;
  *out = static_cast<int>(v);
  text->remove_prefix(i);
  return true;
}

int ImageOpenFlags(const Medium& m, uint32_t access) {
  bool write = (access & platform::kGenericWrite) && !m.readOnlyImage;
  return write ? O_RDWR : O_RDONLY;
}

// A medium's image: the machine's own in its media folder, or a user's file inserted by its
// path, reached at every open the way a user's file is (no folder on the way another user
// may change, no link), so that a folder swapped since the insert cannot lead elsewhere.
int OpenImage(const MachinePaths& paths, const Medium& m, uint32_t access) {
  const std::string path = ImagePathOf(paths, m);
  if (!m.image.empty() && m.image[0] == '/') {
    std::string why;
    const int fd = OpenUserFileAt(path, ImageOpenFlags(m, access), &why);
    if (fd < 0 && errno != ENOENT && !why.empty()) std::fprintf(stderr, "kelvoran: the image of medium %s: %s\n", m.name.c_str(), why.c_str());
    return fd;
  }
  return OpenMachineFile(path, ImageOpenFlags(m, access));
}

bool FullWrite(int fd, const void* buffer, size_t bytes, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pwrite(fd, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long long FormatTracksMs(const MachinePaths& paths) {
  KeyValues conf;
  if (!ReadMachineConfig(paths, &conf)) return 0;
  long long ms = conf.GetInt("format_tracks_ms", 0);
  return ms < 0 ? 0 : ms;
}

class MachineDeviceHandle final : public platform::IDeviceHandle, public IBackingFile {
 public:
  MachineDeviceHandle(std::shared_ptr<DriveStore> store, std::shared_ptr<DriveIoCounters> io, int drive, int partition, uint32_t access,
                      std::unique_ptr<ShareLock> share, int fd, uint64_t generation, const Drive& d,
                      const Medium& m, PartitionRegion region)
      : store_(std::move(store)),
        io_(std::move(io)),
        driveNo_(drive),
        partition_(partition),
        access_(access),
        share_(std::move(share)),
        fd_(fd),
        fdInsertion_(d.insertion),
        seen_(generation),
        drive_(d),
        medium_(m),
        region_(region) {}

  ~MachineDeviceHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int BackingFile(uint64_t* offset) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!platform::Ok(Begin()) || !medium_ || !medium_->formatted) return -1;
    *offset = static_cast<uint64_t>(region_.start) * medium_->bytesPerSector;
    return fd_;
  }

  int WritableBackingFile(uint64_t* offset) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!(access_ & platform::kGenericWrite) || !platform::Ok(Begin()) || !medium_) return -1;
    const Medium& m = *medium_;
    if (!m.formatted || m.Protected() || m.failWrite > 0 || m.vanishAfter >= 0 || m.exchangeAfter >= 0 ||
        m.HasBad(region_.start, region_.sectors))
      return -1;
    *offset = static_cast<uint64_t>(region_.start) * m.bytesPerSector;
    return fd_;
  }

  void WroteBacking(uint64_t bytes) override {
    std::lock_guard<std::mutex> guard(mutex_);
    io_->Wrote(driveNo_, bytes);
    store_->CountMediumWrite(driveNo_);
  }

  Error Read(uint64_t offset, void* buffer, uint32_t bytes, uint32_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (done) *done = 0;
    Error e = Begin();
    if (!platform::Ok(e)) return e;
    if (!(access_ & platform::kGenericRead)) return Error::kAccessDenied;
    uint32_t first = 0;
    uint64_t count = 0;
    if (e = Transfer(offset, bytes, &first, &count); !platform::Ok(e)) return e;
    if (count == 0) return Error::kSuccess;
    if (!medium_->formatted || medium_->HasBad(first, count)) return Error::kCrc;
    io_->Read(driveNo_, bytes);
    if (!ReadImageBytes(fd_, buffer, bytes, static_cast<uint64_t>(first) * medium_->bytesPerSector))
      return Error::kReadFault;
    if (done) *done = bytes;
    return Error::kSuccess;
  }

  Error Write(uint64_t offset, const void* buffer, uint32_t bytes, uint32_t* done) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (done) *done = 0;
    Error e = Begin();
    if (!platform::Ok(e)) return e;
    if (!(access_ & platform::kGenericWrite)) return Error::kAccessDenied;
    uint32_t first = 0;
    uint64_t count = 0;
    if (e = Transfer(offset, bytes, &first, &count); !platform::Ok(e)) return e;
    if (medium_->Protected()) return Error::kWriteProtect;
    if (count == 0) return Error::kSuccess;
    if (!medium_->formatted) return Error::kCrc;
    if (medium_->failWrite > 0) {
      bool failNow = false;
      if (e = Change([&](Medium& m) {
            if (m.failWrite == 0) return;
            failNow = --m.failWrite == 0;
          });
          !platform::Ok(e))
        return e;
      if (failNow) return Error::kWriteFault;
    }
    io_->Wrote(driveNo_, bytes);
    const bool written = FullWrite(fd_, buffer, bytes, static_cast<uint64_t>(first) * medium_->bytesPerSector);
    // After the write, so that a table read that began before it is never taken as current.
    store_->CountMediumWrite(driveNo_);
    if (!written) return Error::kWriteFault;
    // A rewritten sector reads again, as on a real medium.
    if (medium_->HasBad(first, count)) Change([&](Medium& m) { m.Heal(first, count); });
    if (done) *done = bytes;
    return Error::kSuccess;
  }

  void SetControlProgress(ControlProgress progress) override {
    std::lock_guard<std::mutex> guard(mutex_);
    progress_ = std::move(progress);
  }

  // The insertion: a medium taken out and put in again is another insertion, as a drive
  // reports a change even when the same disk comes back.
  Error MediumIdentity(std::string* out) override {
    std::lock_guard<std::mutex> guard(mutex_);
    out->clear();
    if (Error e = Present(); !platform::Ok(e)) return e;
    *out = "MO " + std::to_string(driveNo_) + " insertion " + std::to_string(fdInsertion_) + " medium " + medium_->name;
    return Error::kSuccess;
  }

  Error Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                uint32_t* returned) override {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t ignored;
    if (!returned) returned = &ignored;
    *returned = 0;
    // Releasing controls always work, so that a handle can be closed cleanly after its
    // medium has gone.
    switch (code) {
      case platform::ioctl::kUnlockVolume:
        share_->UnlockVolume();
        return Error::kSuccess;
      case platform::ioctl::kDismountVolume:
        return Error::kSuccess;  // no file system is mounted over the image to drop
      case platform::ioctl::kMediaRemoval:
        if (inSize < 1 || !in) return Error::kInvalidParameter;
        if (*static_cast<const uint8_t*>(in) == 0) {
          share_->AllowRemoval();
          return Error::kSuccess;
        }
        break;
      default:
        break;
    }
    Error e = Begin();
    if (!platform::Ok(e)) return e;
    const Medium& m = *medium_;
    switch (code) {
      case platform::ioctl::kMediaRemoval:
        share_->PreventRemoval();
        return share_->preventsRemoval() ? Error::kSuccess : Error::kGenFailure;
      case platform::ioctl::kLockVolume:
        return share_->LockVolume();
      case platform::ioctl::kGetDriveGeometry:
        return PutGeometry(m.sectors, m.sectorsPerTrack, m.tracksPerCylinder, m.bytesPerSector, out, outSize, returned);
      case platform::ioctl::kMoCapacity:
        return PutCapacity(m.sectors, m.bytesPerSector, m.formatted, out, outSize, returned);
      case platform::ioctl::kCheckVerify:
        return m.formatted && m.HasBad(region_.start, region_.sectors) ? Error::kCrc : Error::kSuccess;
      case platform::ioctl::kVerify: {
        uint32_t first = 0;
        uint64_t count = 0;
        if (e = VerifyRange(in, inSize, m.bytesPerSector, region_, &first, &count); !platform::Ok(e)) return e;
        if (count == 0) return Error::kSuccess;
        if (!m.formatted || m.HasBad(first, count)) return Error::kCrc;
        return ReadImageSurface(fd_, static_cast<uint64_t>(first) * m.bytesPerSector, count * m.bytesPerSector, *io_,
                                driveNo_)
                   ? Error::kSuccess
                   : Error::kCrc;
      }
      case platform::ioctl::kIsWritable:
        return m.Protected() ? Error::kWriteProtect : Error::kSuccess;
      case platform::ioctl::kFormatTracks:
        if (inSize < sizeof(platform::FormatParameters) || !in) return Error::kInvalidParameter;
        if (outSize >= 2 && out) std::memset(out, 0, 2);
        return FormatTracks();
      case platform::ioctl::kEjectMedia:
        return share_->WithRemovalState([&](bool prevented) {
          if (prevented) return Error::kAccessDenied;
          uint64_t insertion = drive_.insertion;
          std::string error;
          bool ok = store_->Update(
              [&](MachineState& s, std::string*) {
                if (driveNo_ < static_cast<int>(s.drives.size()) && s.drives[driveNo_].insertion == insertion &&
                    !s.drives[driveNo_].medium.empty())
                  s.Eject(driveNo_);
                return true;
              },
              &error);
          return ok ? Error::kSuccess : Error::kGenFailure;
        });
      case platform::ioctl::kScsiGetAddress:
        return PutScsiAddress(drive_.scsi, out, outSize, returned);
      default:
        return Error::kInvalidFunction;
    }
  }

 private:
  // Brings the view of the drive up to date, checks that the medium is there, and counts
  // the operation against a pending vanish fault.
  Error Begin() {
    Error e = Present();
    if (!platform::Ok(e)) return e;
    if (medium_->vanishAfter >= 0) {
      bool due = false;
      e = Change([&](Medium& m) {
        if (m.vanishAfter < 0) return;
        if (m.vanishAfter == 0) due = true;  // armed at 0: already gone
        else --m.vanishAfter;
      });
      if (!platform::Ok(e)) return e;
      if (due) return Error::kNotReady;
    }
    if (medium_->exchangeAfter > 0) {
      e = Change([&](Medium& m) {
        if (m.exchangeAfter > 0) --m.exchangeAfter;
      });
      if (!platform::Ok(e)) return e;
    }
    return Error::kSuccess;
  }

  // The drive online with the medium this handle was opened on. A handle stays with that
  // medium: after an exchange every operation fails until it is closed, so that no step of
  // a long job lands on the medium that came in. A volume's region came from the old
  // tables; for it the medium is simply gone.
  Error Present() {
    Error e = Refresh();
    if (!platform::Ok(e)) return e;
    if (drive_.offline) return Error::kGenFailure;
    if (!medium_) return Error::kNotReady;
    if (drive_.insertion != fdInsertion_) return partition_ != 0 ? Error::kNotReady : Error::kMediaChanged;
    if (fd_ < 0) return Error::kGenFailure;
    return Error::kSuccess;
  }

  Error Refresh() {
    uint64_t g = store_->Generation();
    if (g == seen_ && !stale_) return Error::kSuccess;
    Drive d;
    std::optional<Medium> m;
    std::string error;
    if (!store_->LoadDrive(driveNo_, &d, &m, &error)) {
      stale_ = true;
      return Error::kGenFailure;
    }
    stale_ = false;
    seen_ = g;
    drive_ = d;
    medium_ = m;
    return Error::kSuccess;
  }

  // Whole sectors inside the region; first is the absolute first sector.
  Error Transfer(uint64_t offset, uint64_t bytes, uint32_t* first, uint64_t* count) const {
    return RegionTransfer(offset, bytes, medium_->bytesPerSector, region_, first, count);
  }

  // A read-modify-write of this handle's medium, when it is still in the drive. When a
  // vanish fault runs out, the medium leaves the drive in the same change.
  Error Change(const std::function<void(Medium&)>& fn) {
    std::string error;
    const uint64_t insertion = fdInsertion_;
    bool present = false;
    bool ok = store_->Update(
        [&](MachineState& s, std::string*) {
          Medium* m = s.Inserted(driveNo_);
          if (!m || s.drives[driveNo_].insertion != insertion) return true;
          present = true;
          fn(*m);
          if (m->vanishAfter == 0) {
            m->vanishAfter = -1;
            s.Eject(driveNo_);
          } else if (m->exchangeAfter == 0) {
            // Someone takes the medium out and puts another in between two operations.
            const std::string other = m->exchangeWith;
            m->exchangeAfter = -1;
            m->exchangeWith.clear();
            s.Eject(driveNo_);
            if (s.media.count(other)) s.Insert(driveNo_, other);
          }
          return true;
        },
        &error);
    if (!ok) return Error::kGenFailure;
    if (!present) return Error::kNotReady;
    return Error::kSuccess;
  }

  Error FormatTracks() {
    if (partition_ != 0) return Error::kInvalidFunction;  // never format a whole medium through one volume
    if (!(access_ & platform::kGenericWrite)) return Error::kAccessDenied;
    if (medium_->Protected()) return Error::kWriteProtect;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Error::kInvalidFunction;
    // The configured time in tenths, each told as the drive's progress. A wait given up
    // leaves the drive to finish on its own: the medium is formatted all the same.
    bool abandoned = false;
    if (long long ms = FormatTracksMs(store_->paths()); ms > 0) {
      for (int tenth = 0; tenth < 10 && !abandoned; ++tenth) {
        if (progress_ && !progress_(tenth * 10)) abandoned = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10 + (tenth < ms % 10 ? 1 : 0)));
      }
      if (progress_ && !abandoned) progress_(100);
    }
    Error result = abandoned ? Error::kOperationAborted : Error::kSuccess;
    const uint64_t insertion = fdInsertion_;
    std::string error;
    bool ok = store_->Update(
        [&](MachineState& s, std::string*) {
          Medium* m = s.Inserted(driveNo_);
          if (!m || s.drives[driveNo_].insertion != insertion) {
            result = m ? Error::kMediaChanged : Error::kNotReady;
            return false;
          }
          if (m->Protected()) {
            result = Error::kWriteProtect;
            return false;
          }
          // Emptied, not overwritten: the image stays sparse and every sector reads as zero. The
          // holes are punched where the file system can, so that its size never reads short.
          const off_t bytes = static_cast<off_t>(m->Bytes());
          const bool punched = ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 &&
                               ::ftruncate(fd_, bytes) == 0;
          if (!punched && (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, bytes) != 0)) {
            result = Error::kWriteFault;
            return false;
          }
          m->formatted = true;
          m->bad.clear();
          store_->CountMediumWrite(driveNo_);
          return true;
        },
        &error);
    if (!ok && platform::Ok(result)) result = Error::kGenFailure;
    return result;
  }

  std::mutex mutex_;
  std::shared_ptr<DriveStore> store_;
  std::shared_ptr<DriveIoCounters> io_;
  const int driveNo_;
  const int partition_;
  const uint32_t access_;
  std::unique_ptr<ShareLock> share_;
  int fd_;
  const uint64_t fdInsertion_;  // the insertion the image fd belongs to
  uint64_t seen_;
  bool stale_ = false;
  Drive drive_;
  std::optional<Medium> medium_;
  PartitionRegion region_;
  ControlProgress progress_;
};

}  // namespace

Error RegionTransfer(uint64_t offset, uint64_t bytes, uint32_t bps, const PartitionRegion& region, uint32_t* first,
                     uint64_t* count) {
  if (bps == 0 || offset % bps != 0 || bytes % bps != 0) return Error::kInvalidParameter;
  uint64_t start = offset / bps, n = bytes / bps;
  if (start > region.sectors || n > region.sectors - start) return Error::kSectorNotFound;
  *first = static_cast<uint32_t>(region.start + start);
  *count = n;
  return Error::kSuccess;
}

void DriveIoCounters::Read(int drive, uint64_t bytes) {
  if (drive < 0 || drive >= kMaxDrives) return;
  slots_[drive].reads.fetch_add(1, std::memory_order_relaxed);
  slots_[drive].bytesRead.fetch_add(bytes, std::memory_order_relaxed);
}

void DriveIoCounters::Wrote(int drive, uint64_t bytes) {
  if (drive < 0 || drive >= kMaxDrives) return;
  slots_[drive].writes.fetch_add(1, std::memory_order_relaxed);
  slots_[drive].bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
}

void DriveIoCounters::Reread(int drive) {
  if (drive >= 0 && drive < kMaxDrives) slots_[drive].rereads.fetch_add(1, std::memory_order_relaxed);
}

bool DriveIoCounters::Get(uint32_t drive, platform::IoCount* out) const {
  if (drive >= static_cast<uint32_t>(kMaxDrives)) return false;
  const Slot& s = slots_[drive];
  *out = {s.reads.load(std::memory_order_relaxed), s.bytesRead.load(std::memory_order_relaxed),
          s.writes.load(std::memory_order_relaxed), s.bytesWritten.load(std::memory_order_relaxed),
          s.rereads.load(std::memory_order_relaxed)};
  return true;
}

bool ReadImageBytes(int fd, void* buffer, size_t bytes, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      std::memset(p + done, 0, bytes - done);
      return true;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadImageSurface(int fd, uint64_t offset, uint64_t bytes, DriveIoCounters& io, int drive) {
  // One buffer per thread for every verify, not a new one each call.
  constexpr size_t kPiece = 1u << 20;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Page-aligned, as the kernel copies fastest into whole pages.
  thread_local std::unique_ptr<uint8_t, Free> scratch(static_cast<uint8_t*>(std::aligned_alloc(4096, kPiece)));
  if (!scratch) return false;
  while (bytes > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, kPiece));
    io.Read(drive, piece);
    if (!ReadImageBytes(fd, scratch.get(), piece, offset)) return false;
    offset += piece;
    bytes -= piece;
  }
  return true;
}

std::vector<PartitionRegion> ReadPartitions(int fd, const Medium& medium, DriveIoCounters& io, int drive) {
  return FindPartitions(
      [&](uint32_t sector, uint8_t* buffer) {
        if (medium.HasBad(sector, 1)) return false;
        io.Read(drive, medium.bytesPerSector);
        return ReadImageBytes(fd, buffer, medium.bytesPerSector, static_cast<uint64_t>(sector) * medium.bytesPerSector);
      },
      medium.bytesPerSector, medium.sectors);
}

MachineDeviceFiles::MachineDeviceFiles(const MachinePaths& paths, platform::IDosDevices& dos)
    : store_(std::make_shared<DriveStore>(paths)), dos_(dos) {}

bool MachineDeviceFiles::ParseTarget(std::string_view target, int* drive, int* partition) {
  constexpr std::string_view kDevice = "\\Device\\MoDisk";
  constexpr std::string_view kPartition = "\\Partition";
  if (target.size() < kDevice.size() || !EqualsNoCase(target.substr(0, kDevice.size()), kDevice)) return false;
  target.remove_prefix(kDevice.size());
  if (!TakeNumber(&target, 9999, drive)) return false;
  if (target.size() < kPartition.size() || !EqualsNoCase(target.substr(0, kPartition.size()), kPartition)) return false;
  target.remove_prefix(kPartition.size());
  return TakeNumber(&target, 9999, partition) && target.empty();
}

bool MachineDeviceFiles::DescribeDrive(uint32_t drive, platform::DriveDescription* out) {
  Drive d;
  std::optional<Medium> m;
  std::string error;
  if (drive >= static_cast<uint32_t>(kMaxDrives) || !store_->LoadDrive(static_cast<int>(drive), &d, &m, &error) ||
      d.device.empty())
    return false;
  *out = platform::DriveDescription{d.device, {}, {}};
  // A device unplugged since it was attached still has its path; sysfs no longer knows it.
  BlockDeviceInfo info;
  if (InspectBlockDevice(d.device, &info, &error)) {
    out->vendor = info.vendor;
    out->model = info.model;
  }
  return true;
}

Error MachineDeviceFiles::Open(std::string_view name, uint32_t access, uint32_t share,
                               std::unique_ptr<platform::IDeviceHandle>* out) {
  out->reset();
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return Error::kFileNotFound;
  std::string target;
  if (!platform::Ok(dos_.Query(name.substr(kPrefix.size()), &target))) return Error::kFileNotFound;
  int n = 0, j = 0;
  if (!ParseTarget(target, &n, &j)) return Error::kAccessDenied;
  if (n >= kMaxDrives || j > kMaxPartitionNumber) return Error::kFileNotFound;

  const uint64_t generation = store_->Generation();
  Drive d;
  std::optional<Medium> m;
  std::string error;
  if (!store_->LoadDrive(n, &d, &m, &error))
    return n >= DriveCountOf(store_->paths()) ? Error::kFileNotFound : Error::kGenFailure;
  if (d.offline) return Error::kGenFailure;
  if (!d.device.empty()) return OpenAttachedDrive(store_, io_, n, j, access, share, generation, d, out);
  if (!m) return Error::kNotReady;

  int fd = OpenImage(store_->paths(), *m, access);
  if (fd < 0) return Error::kGenFailure;
  PartitionRegion region{0, m->sectors};
  if (j != 0) {
    // The driver reads the medium's tables at a volume open unless nothing can have changed
    // them since it last read them.
    std::vector<PartitionRegion> parts;
    if (m->formatted) parts = Partitions(fd, n, d, *m);
    if (j >= static_cast<int>(parts.size()) || parts[j].sectors == 0) {
      ::close(fd);
      return Error::kCrc;
    }
    region = parts[j];
  }
  std::unique_ptr<ShareLock> lock;
  if (Error e = ShareLock::Acquire(store_->paths(), n, j, store_->ImagePath(*m), access, share, &lock); !platform::Ok(e)) {
    ::close(fd);
    return e;
  }
  *out = std::make_unique<MachineDeviceHandle>(store_, io_, n, j, access, std::move(lock), fd, generation, d, *m, region);
  return Error::kSuccess;
}

std::string MachineDeviceFiles::AccessAdvice(uint32_t drive) {
  Drive d;
  std::optional<Medium> m;
  std::string error;
  if (drive >= static_cast<uint32_t>(kMaxDrives) || !store_->LoadDrive(static_cast<int>(drive), &d, &m, &error)) return "";
  if (!d.device.empty()) return PermissionAdvice(d.device);
  return m ? PermissionAdvice(store_->ImagePath(*m)) : "";
}

std::vector<PartitionRegion> MachineDeviceFiles::Partitions(int fd, int n, const Drive& d, const Medium& m) {
  // What the tables were read from: the same medium in the same insertion, no write through
  // the driver since (from any process), and the image file itself untouched by others.
  const uint64_t writes = store_->MediumWrites(n);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || n >= kMaxDrives) return ReadPartitions(fd, m, *io_, n);
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  std::lock_guard<std::mutex> guard(tablesMutex_);
  TableRead& t = tables_[static_cast<size_t>(n)];
  if (t.valid && t.insertion == d.insertion && t.writes == writes && t.medium == m && t.dev == st.st_dev &&
      t.ino == st.st_ino && t.size == st.st_size && same(t.mtime, st.st_mtim) && same(t.ctime, st.st_ctim))
    return t.parts;
  t.parts = ReadPartitions(fd, m, *io_, n);
  t.valid = true;
  t.insertion = d.insertion;
  t.writes = writes;
  t.medium = m;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  t.size = st.st_size;
  t.mtime = st.st_mtim;
  t.ctime = st.st_ctim;
  return t.parts;
}

std::unique_ptr<platform::IDeviceFiles> MakeDeviceFiles(const MachinePaths& paths, platform::IDosDevices& dos) {
  return std::make_unique<MachineDeviceFiles>(paths, dos);
}

int DriveCount(const MachinePaths& paths) { return DriveCountOf(paths); }

}  // namespace machine
