#include "platform/machine/block_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/machine/text_file.h"

namespace machine {
namespace {

using platform::Error;

// Far more than any system's mounts take, far less than a runaway read.
constexpr size_t kMountTableLimit = 16 * 1024 * 1024;

// sysfs attributes are one short line.
std::string Attribute(const std::string& path) {
  std::string text;
  if (!ReadTextFile(path, kSettingsFileLimit, &text)) return "";
  return Trim(text);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string DevNumber(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

std::string SysDir(const std::string& sysRoot, unsigned major, unsigned minor) {
  return sysRoot + "/dev/block/" + DevNumber(major, minor);
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What sysfs says about the block device whose folder is dir (a disk or a partition).
void ReadSysfs(const std::string& dir, BlockDeviceInfo* info) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved)) {
    std::string r = resolved;
    info->name = r.substr(r.rfind('/') + 1);
  }
  info->partition = Exists(dir + "/partition");
  const std::string disk = info->partition ? dir + "/.." : dir;
  info->removable = Attribute(disk + "/removable") == "1";
  const std::string type = Attribute(disk + "/device/type");
  info->scsiType = type.empty() ? -1 : std::atoi(type.c_str());
  info->vendor = Attribute(disk + "/device/vendor");
  info->model = Attribute(disk + "/device/model");
  if (info->scsiType >= 0 && ::realpath((disk + "/device").c_str(), resolved)) {
    std::string r = resolved;
    unsigned v[4];
    if (std::sscanf(r.substr(r.rfind('/') + 1).c_str(), "%u:%u:%u:%u", &v[0], &v[1], &v[2], &v[3]) == 4 &&
        v[0] < 256 && v[1] < 256 && v[2] < 256 && v[3] < 256)
      info->scsiAddress = ScsiAddressValue{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                                           static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
  }
  info->sectorSize = static_cast<uint32_t>(std::strtoul(Attribute(disk + "/queue/logical_block_size").c_str(), nullptr, 10));
  const uint64_t units = std::strtoull(Attribute(dir + "/size").c_str(), nullptr, 10);  // always 512-byte units
  info->sectors = info->sectorSize ? units * 512 / info->sectorSize : 0;
}

// The disk and its partitions as "major:minor", with their kernel names.
std::vector<std::pair<std::string, std::string>> DiskAndPartitions(const std::string& dir, const BlockDeviceInfo& info) {
  std::vector<std::pair<std::string, std::string>> out{{DevNumber(info.major, info.minor), info.name}};
  for (const std::string& e : Entries(dir)) {
    if (!Exists(dir + "/" + e + "/partition")) continue;
    std::string dev = Attribute(dir + "/" + e + "/dev");
    if (!dev.empty()) out.push_back({dev, e});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Mounts() {
  std::string text;
  if (!ReadTextFile("/proc/self/mountinfo", kMountTableLimit, &text)) return {};
  return ParseMountInfo(text);
}

Error ReadError(int e) {
  if (e == ENOMEDIUM || e == ENXIO || e == ENODEV) return Error::kNotReady;
  return Error::kCrc;
}

Error WriteError(int e) {
  if (e == ENOMEDIUM || e == ENXIO || e == ENODEV) return Error::kNotReady;
  if (e == EROFS || e == EPERM || e == EACCES) return Error::kWriteProtect;
  if (e == ENOSPC) return Error::kSectorNotFound;
  return Error::kWriteFault;
}

}  // namespace

namespace {

// The kernel writes a space, tab, newline or backslash of a path as a backslash and three
// octal digits ("/media/MO disk" as "/media/MO\040disk").
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v <= 0xFF) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseMountInfo(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, parent, dev, root, point;
    if (words >> id >> parent >> dev >> root >> point) out.push_back({dev, Unescape(point)});
  }
  return out;
}

bool InspectBlockDevice(const std::string& path, BlockDeviceInfo* info, std::string* error, const std::string& sysRoot) {
  *info = {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISBLK(st.st_mode)) {
    *error = path + ": not a block device";
    return false;
  }
  info->major = ::major(st.st_rdev);
  info->minor = ::minor(st.st_rdev);
  ReadSysfs(SysDir(sysRoot, info->major, info->minor), info);
  if (info->name.empty()) {
    *error = path + ": the system does not know this device (no " + SysDir(sysRoot, info->major, info->minor) + ")";
    return false;
  }
  return true;
}

std::string AttachRefusal(const std::string& path, const BlockDeviceInfo& info, const std::string& sysRoot) {
  const std::string dir = SysDir(sysRoot, info.major, info.minor);
  const auto parts = DiskAndPartitions(dir, info);
  auto ours = [&](const std::string& dev) {
    for (const auto& [d, name] : parts)
      if (d == dev) return name;
    return std::string();
  };
  struct stat root;
  if (::stat("/", &root) == 0) {
    const std::string rootDev = DevNumber(::major(root.st_dev), ::minor(root.st_dev));
    bool rootHere = !ours(rootDev).empty();
    // Root on a mapped device (LVM, dm-crypt, md) over this disk.
    for (const std::string& slave : Entries(SysDir(sysRoot, ::major(root.st_dev), ::minor(root.st_dev)) + "/slaves"))
      for (const auto& [d, name] : parts)
        if (name == slave) rootHere = true;
    if (rootHere) return path + ": holds the root file system";
  }
  for (const auto& [dev, point] : Mounts()) {
    const std::string name = ours(dev);
    if (!name.empty()) return path + ": /dev/" + name + " is mounted on " + point;
  }
  for (const auto& [d, name] : parts) {
    const std::string holdersDir = name == info.name ? dir + "/holders" : dir + "/" + name + "/holders";
    std::vector<std::string> holders = Entries(holdersDir);
    if (!holders.empty()) return path + ": /dev/" + name + " is used by /dev/" + holders[0];
  }
  if (!info.removable) return path + ": not a removable device";
  return "";
}

std::vector<DiscoveredDrive> DiscoverMoDrives(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<DiscoveredDrive> out;
  const std::string classDir = sysRoot + "/class/block";
  for (const std::string& name : Entries(classDir)) {
    const std::string dir = classDir + "/" + name;
    if (Exists(dir + "/partition")) continue;
    const std::string type = Attribute(dir + "/device/type");
    if (type != "7" && type != "0") continue;
    DiscoveredDrive d;
    d.device = devRoot + "/" + name;
    ReadSysfs(dir, &d.info);
    d.info.name = name;
    if (type == "0") {
      if (!d.info.removable || !IsMoMediumSize(d.info.sectors, d.info.sectorSize)) continue;
      d.mayBeMo = true;
    }
    unsigned major = 0, minor = 0;
    if (std::sscanf(Attribute(dir + "/dev").c_str(), "%u:%u", &major, &minor) == 2) {
      d.info.major = major;
      d.info.minor = minor;
    }
    out.push_back(d);
  }
  return out;
}

namespace {
ScsiTransportFactory& TransportFactory() {
  static ScsiTransportFactory factory;
  return factory;
}
}  // namespace

void SetScsiTransportFactory(ScsiTransportFactory factory) { TransportFactory() = std::move(factory); }

std::string PermissionAdvice(const std::string& path) {
  if (::access(path.c_str(), R_OK | W_OK) == 0) return "";
  const int e = errno;
  struct stat st;
  if (e != EACCES && e != EPERM && e != EROFS) return "";
  if (::stat(path.c_str(), &st) != 0) return "";
  std::string owner = std::to_string(st.st_uid), groupName = std::to_string(st.st_gid);
  if (const passwd* p = ::getpwuid(st.st_uid)) owner = p->pw_name;
  if (const struct group* g = ::getgrgid(st.st_gid)) groupName = g->gr_name;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return path + ": permission denied (owner " + owner + ", group " + groupName + ", mode " + mode +
         "); give MO drives a group of their own with a udev rule and join it (see the README, \"Using a real MO "
         "drive\"), or join the group " + groupName + ", then log in again";
}

bool IsMoMediumSize(uint64_t sectors, uint32_t bytesPerSector) {
  for (const StandardMedium& m : kStandardMedia)
    if (m.sectors == sectors && m.bytesPerSector == bytesPerSector) return true;
  return false;
}

std::string BlockDeviceIdentity(int fd, const std::string& sysRoot) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
  const unsigned ma = major(st.st_rdev), mi = minor(st.st_rdev);
  std::string id = "dev " + DevNumber(ma, mi);
  const std::string sys = SysDir(sysRoot, ma, mi);
  if (Exists(sys + "/loop") || ma == 7) {
    loop_info64 info;
    std::memset(&info, 0, sizeof info);
    if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
      return id + " file " + std::to_string(info.lo_device) + ":" + std::to_string(info.lo_inode);
    return id + " unbound";
  }
  // The drive's own serial where it gives one; its name where it does not.
  for (const char* attribute : {"/device/wwid", "/device/serial"}) {
    if (std::string v = Attribute(sys + attribute); !v.empty()) return id + " serial " + v;
  }
  std::string vpd;
  if (ReadTextFile(sys + "/device/vpd_pg80", kSettingsFileLimit, &vpd) && vpd.size() > 4) {
    std::string hex;
    for (unsigned char c : vpd.substr(4)) {
      static const char* const kDigits = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    return id + " serial " + hex;
  }
  const std::string vendor = Attribute(sys + "/device/vendor"), model = Attribute(sys + "/device/model");
  return vendor.empty() && model.empty() ? id : id + " drive " + vendor + " " + model;
}

std::string BlockDeviceIdentity(const std::string& path, const std::string& sysRoot) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "";
  std::string id = BlockDeviceIdentity(fd, sysRoot);
  ::close(fd);
  return id;
}

Error AttachedDevice::Open(const std::string& path, bool write, std::unique_ptr<AttachedDevice>* out) {
  out->reset();
  int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  bool writable = write;
  if (fd < 0 && write && (errno == EROFS || errno == EACCES)) {
    // A protected medium opens for reading; its writes fail as protected ones do.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) return Error::kAccessDenied;
    if (e == ENOENT) return Error::kFileNotFound;
    if (e == EBUSY) return Error::kSharingViolation;
    return Error::kNotReady;  // ENOMEDIUM, ENXIO: the drive has nothing in it
  }
  std::unique_ptr<IScsiTransport> transport;
  if (const ScsiTransportFactory& factory = TransportFactory()) transport = factory(path, fd);
  if (!transport) {
    BlockDeviceInfo info;
    std::string error;
    if (InspectBlockDevice(path, &info, &error) && info.scsiType >= 0) transport = MakeSgTransport(fd);
  }
  *out = std::make_unique<AttachedDevice>(fd, writable, std::move(transport));
  (*out)->refusedWrite_ = write && !writable;
  return Error::kSuccess;
}

AttachedDevice::AttachedDevice(int fd, bool writable, std::unique_ptr<IScsiTransport> transport)
    : fd_(fd), writable_(writable), transport_(std::move(transport)) {
  if (transport_) scsi_ = std::make_unique<ScsiDrive>(*transport_);
}

AttachedDevice::~AttachedDevice() {
  if (fd_ >= 0) ::close(fd_);
}

Error AttachedDevice::CheckVerify() {
  if (scsi_) {
    Error e = scsi_->TestUnitReady();
    // A medium without a format is there all the same.
    return e == Error::kCrc && scsi_->LastWasFormatCorrupted() ? Error::kSuccess : e;
  }
  // A loop device is present while it is bound to a file.
  uint64_t bytes = 0;
  if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0 || bytes == 0) return Error::kNotReady;
  return Error::kSuccess;
}

Error AttachedDevice::Probe(Status* status) {
  // A drive that does not answer in time is not ready, as far as anyone can use it.
  const Error e = ProbeOnce(status);
  return e == Error::kSemTimeout ? Error::kNotReady : e;
}

Error AttachedDevice::ProbeOnce(Status* status) {
  *status = {};
  Error e = CheckVerify();
  if (e == Error::kMediaChanged) {
    status->changed = true;
    e = CheckVerify();  // the report is consumed by the first command
  }
  if (!platform::Ok(e)) return e;
  if (scsi_) {
    uint64_t sectors = 0;
    uint32_t blockSize = 0;
    e = scsi_->ReadCapacity(&sectors, &blockSize);
    if (e == Error::kCrc) {
      status->formatted = false;
    } else if (!platform::Ok(e)) {
      return e;
    } else {
      status->sectors = sectors;
      status->bytesPerSector = blockSize;
    }
    bool wp = false;
    e = scsi_->WriteProtected(&wp);
    if (platform::Ok(e)) status->writeProtected = wp;
    else if (e != Error::kInvalidFunction && e != Error::kInvalidParameter && e != Error::kCrc) return e;
  }
  if (!scsi_ || !status->formatted) {
    // The kernel's view: all a loop device has, and the sector size of an unformatted medium.
    uint64_t bytes = 0;
    int sectorSize = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 && ::ioctl(fd_, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) {
      status->bytesPerSector = static_cast<uint32_t>(sectorSize);
      status->sectors = bytes / static_cast<uint32_t>(sectorSize);
    } else if (!scsi_) {
      return Error::kGenFailure;
    }
  }
  int ro = 0;
  if (::ioctl(fd_, BLKROGET, &ro) == 0 && ro) status->writeProtected = true;
  if (refusedWrite_) status->writeProtected = true;
  return Error::kSuccess;
}

Error AttachedDevice::PreventRemoval(bool prevent) {
  if (!scsi_) return Error::kSuccess;  // nothing can take a loop device's medium away by hand
  return scsi_->PreventRemoval(prevent);
}

Error AttachedDevice::Eject() {
  if (!scsi_) return Error::kInvalidFunction;
  if (::fsync(fd_) != 0) return Error::kWriteFault;
  ::ioctl(fd_, BLKFLSBUF, 0);
  return scsi_->Eject();
}

Error AttachedDevice::Format(uint64_t bytes, const ScsiDrive::FormatProgress& progress) {
  if (!writable_) return Error::kWriteProtect;
  if (scsi_) {
    Error e = scsi_->Format(progress);
    ::ioctl(fd_, BLKFLSBUF, 0);  // what the cache held is gone from the medium
    return e;
  }
  if (progress) progress(0);
  uint64_t range[2] = {0, bytes};
  if (::ioctl(fd_, BLKZEROOUT, range) != 0) return WriteError(errno);
  if (progress) progress(100);
  return Error::kSuccess;
}

Error AttachedDevice::Verify(uint64_t first, uint64_t count, uint32_t bytesPerSector) {
  if (scsi_ && first + count <= UINT32_MAX) {
    Error e = scsi_->Verify(static_cast<uint32_t>(first), count);
    if (e != Error::kInvalidFunction) return e;
  }
  // One buffer per thread for every verify: a fresh 1 MiB is mapped and faulted in each call.
  thread_local platform::AlignedBuffer scratch(1u << 20, false);
  uint64_t offset = first * bytesPerSector;
  uint64_t left = count * bytesPerSector;
  while (left > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, scratch.size()));
    if (Error e = Read(offset, scratch.data(), piece); !platform::Ok(e)) return e;
    offset += piece;
    left -= piece;
  }
  return Error::kSuccess;
}

Error AttachedDevice::Read(uint64_t offset, void* buffer, size_t bytes) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError(errno);
    if (n == 0) return Error::kSectorNotFound;
    done += static_cast<size_t>(n);
  }
  return Error::kSuccess;
}

Error AttachedDevice::Write(uint64_t offset, const void* buffer, size_t bytes, bool flush) {
  if (!writable_) return Error::kWriteProtect;
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError(errno);
    if (n == 0) return Error::kSectorNotFound;
    done += static_cast<size_t>(n);
  }
  return flush ? Flush() : Error::kSuccess;
}

Error AttachedDevice::Flush() { return ::fdatasync(fd_) == 0 ? Error::kSuccess : WriteError(errno); }

Error AttachedDevice::Backing(std::string* out) const {
  out->clear();
  loop_info64 info;
  std::memset(&info, 0, sizeof info);
  if (::ioctl(fd_, LOOP_GET_STATUS64, &info) != 0) return errno == ENXIO ? Error::kNotReady : Error::kSuccess;
  *out = "file " + std::to_string(info.lo_device) + ":" + std::to_string(info.lo_inode);
  return Error::kSuccess;
}

void AttachedDevice::RereadPartitions() { ::ioctl(fd_, BLKRRPART, 0); }

}  // namespace machine
