// kelvoran-format: the machine's format utility. The program starts it as
//   format.com E: /fs:FAT|NTFS /v:LABEL [/q]
// It takes the volume for itself, asks for Enter, verifies the region on a full format and
// builds the file system: mkfs.fat writes it into the region in place when the handle lends
// its image for that (no protection or injected fault to carry out, see WritableBackingFile);
// otherwise, and always for mkntfs, which has no offset, the file system is built in a sparse
// scratch file whose data is copied into the volume through the machine's device handle, so
// that write protection, injected faults and the region's bounds apply to every byte written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/machine/backing_file.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_device_files.h"
#include "tools/kelvoran-format/format_arguments.h"
#include "program/options.h"

namespace {

using platform::Error;

constexpr int kExitFailed = 1;
constexpr uint64_t kFat16Limit = 2ull << 30;  // the largest FAT16 volume of the era's utility
constexpr uint64_t kClearBytes = 1u << 20;    // where readers look for boot sectors and backups

constexpr uint32_t kRootEntries = 512;

// The FAT type and cluster size the era's format utility gave a volume: FAT12 below 16 MB,
// where the partition type 01 says FAT12, and FAT16 from there; the smallest cluster, from
// 512 bytes up, whose count the type can number (4084 and 65 524). For FAT16 that is its
// table of 512 bytes up to 32 MB, 1 KB up to 64 MB ... 32 KB up to 2 GB. At exactly 2 GB
// even 32 KB clusters are three too many; the file system then ends at the last cluster that
// can be numbered instead of taking 64 KB clusters, which DOS cannot read.
struct FatChoice {
  int bits;
  uint64_t sectorsPerCluster;
  uint64_t sectors;  // of the region the file system covers
};

// At most this many clusters fit in sectors: each costs its sectors and its entries in both
// FATs. Rounding the FATs up to whole sectors only takes clusters away.
uint64_t MostClusters(uint64_t sectors, uint64_t perCluster, int bits, uint32_t bps) {
  const uint64_t fixed = 1 + kRootEntries * 32 / bps;  // reserved sector and root directory
  if (sectors <= fixed) return 0;
  return (sectors - fixed) * bps * 8 / (perCluster * bps * 8 + 2 * static_cast<uint64_t>(bits));
}

FatChoice ChooseFat(uint64_t sectors, uint32_t bps) {
  FatChoice c{sectors * bps < (16u << 20) ? 12 : 16, 1, sectors};
  const uint64_t limit = c.bits == 12 ? 4084 : 65524;
  const uint64_t largest = (c.bits == 12 ? 8192 : 32768) / bps;
  while (c.sectorsPerCluster < largest && MostClusters(sectors, c.sectorsPerCluster, c.bits, bps) > limit)
    c.sectorsPerCluster *= 2;
  while (c.sectors > 0 && MostClusters(c.sectors, c.sectorsPerCluster, c.bits, bps) > limit)
    c.sectors -= c.sectorsPerCluster;
  return c;
}

[[noreturn]] void Fail(int code, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::exit(code);
}

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

// Runs a program from an argv vector (never a shell) with its output in logFd; its exit code.
int RunTool(const std::vector<std::string>& args, int keepFd, int logFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::fcntl(keepFd, F_SETFD, 0);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LastLine(int fd) {
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t cut = text.find_last_of("\r\n");
  std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  if (last.size() > 200) last.resize(200);
  return last;
}

class Formatter {
 public:
  Formatter(machine::Machine& m, const formatutility::Options& o) : machine_(m), host_(m.host()), o_(o) {}

  void Run() {
    CheckDrive();
    TakeVolume();
    FindRegion();
    if (!o_.ntfs && static_cast<uint64_t>(region_.sectors) * bps_ > kFat16Limit)
      Fail(kExitFailed, "The volume is too large for FAT16 (at most 2 GB); use NTFS.");
    Say("Insert new disk for drive " + std::string(1, o_.letter) + ":");
    std::fputs("and press ENTER when ready...", stdout);
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n' && c != '\r') {
    }
    if (c == EOF) Fail(kExitFailed, "No answer to the prompt.");
    Say("");
    // From here the old file system is given up: a run that fails below must not leave its
    // boot sector for readers to take as a healthy volume.
    ClearHead();
    if (!o_.quick) Verify();
    Build();
    Say("Format complete.");
  }

 private:
  // The machine was opened without each drive's files checked: only this volume's drive is.
  void CheckDrive() {
    std::string target, why;
    int drive = -1, partition = -1;
    if (platform::Ok(host_.dosDevices->Query(std::string(1, o_.letter) + ":", &target)) &&
        machine::MachineDeviceFiles::ParseTarget(target, &drive, &partition) && !machine_.CheckDrive(drive, &why))
      Fail(kExitFailed, "Cannot open the machine: " + why);
  }

  void TakeVolume() {
    const std::string name = std::string("\\\\.\\") + o_.letter + ":";
    Error e = host_.deviceFiles->Open(name, platform::kGenericRead | platform::kGenericWrite, 0, &volume_);
    if (e == Error::kSharingViolation || e == Error::kAccessDenied)
      Fail(kExitFailed, "Cannot lock the drive: the volume is in use by another process.");
    if (e == Error::kFileNotFound) Fail(kExitFailed, "Invalid drive specification.");
    if (!platform::Ok(e)) Fail(kExitFailed, std::string("Cannot open the volume: ") + platform::ErrorName(e));
    uint32_t r = 0;
    e = volume_->Control(platform::ioctl::kLockVolume, nullptr, 0, nullptr, 0, &r);
    if (!platform::Ok(e)) Fail(kExitFailed, "Cannot lock the drive: the volume is in use by another process.");
    e = volume_->Control(platform::ioctl::kIsWritable, nullptr, 0, nullptr, 0, &r);
    if (e == Error::kWriteProtect) Fail(kExitFailed, "The disk is write protected.");
    // The program that starts us names the medium it wrote the tables of; our handle stays
    // with the medium it opened, so one look here covers every later write.
    if (const char* expected = std::getenv("KELVORAN_MEDIUM"); expected && *expected) {
      std::string identity;
      if (!platform::Ok(volume_->MediumIdentity(&identity)) || identity != expected)
        Fail(kExitFailed, "The disk in the drive is not the one to be formatted.");
    }
  }

  // The region's place on the medium (the hidden sectors of the new boot sector), as the
  // driver finds it, and the geometry the boot sector records.
  void FindRegion() {
    std::string target;
    int drive = -1, partition = -1;
    const std::string letter = std::string(1, o_.letter) + ":";
    if (!platform::Ok(host_.dosDevices->Query(letter, &target)) ||
        !machine::MachineDeviceFiles::ParseTarget(target, &drive, &partition) || partition < 1)
      Fail(kExitFailed, "Invalid drive specification.");
    platform::DiskGeometry g{};
    platform::MoCapacity cap{};
    uint32_t r = 0;
    if (!platform::Ok(volume_->Control(platform::ioctl::kGetDriveGeometry, nullptr, 0, &g, sizeof g, &r)) ||
        !platform::Ok(volume_->Control(platform::ioctl::kMoCapacity, nullptr, 0, &cap, sizeof cap, &r)))
      Fail(kExitFailed, "The drive is not ready.");
    geometry_ = g;
    bps_ = cap.bytesPerSector;
    std::unique_ptr<platform::IDeviceHandle> whole;
    Error e = host_.deviceFiles->Open("\\\\.\\PhysicalMo" + std::to_string(drive), platform::kGenericRead,
                                      platform::kShareRead | platform::kShareWrite, &whole);
    if (!platform::Ok(e)) Fail(kExitFailed, std::string("Cannot read the partition table: ") + platform::ErrorName(e));
    auto read = [&](uint32_t sector, uint8_t* buffer) {
      uint32_t done = 0;
      return platform::Ok(whole->Read(static_cast<uint64_t>(sector) * bps_, buffer, bps_, &done)) && done == bps_;
    };
    std::vector<machine::PartitionRegion> parts = machine::FindPartitions(read, bps_, cap.sectors);
    if (partition >= static_cast<int>(parts.size()) || parts[partition].sectors == 0)
      Fail(kExitFailed, "The partition is not on the medium.");
    region_ = parts[partition];
    // The volume handle must agree: its last sector exists and the next does not.
    std::vector<uint8_t> probe(bps_);
    uint32_t done = 0;
    const uint64_t end = static_cast<uint64_t>(region_.sectors) * bps_;
    Error last = volume_->Read(end - bps_, probe.data(), bps_, &done);
    Error past = volume_->Read(end, probe.data(), bps_, &done);
    if ((!platform::Ok(last) && last != Error::kCrc) || past != Error::kSectorNotFound)
      Fail(kExitFailed, "The volume does not match its partition.");
  }

  // [start, end) of the region as zeros, in pieces of one small zeroed buffer, one step.
  void Clear(uint64_t start, uint64_t end) {
    static const platform::AlignedBuffer zeros(64 * 1024);
    std::vector<platform::WritePiece> pieces;
    for (uint64_t at = start; at < end; at += zeros.size())
      pieces.push_back({at, zeros.data(), static_cast<uint32_t>(std::min<uint64_t>(zeros.size(), end - at))});
    uint64_t done = 0;
    Error e = volume_->WriteEach(pieces.data(), pieces.size(), &done);
    if (!platform::Ok(e) || done != end - start)
      Fail(kExitFailed, std::string("Write failed at byte ") + std::to_string(start + done) + ": " + platform::ErrorName(e));
  }

  void ClearHead() {
    Clear(0, std::min<uint64_t>(kClearBytes, static_cast<uint64_t>(region_.sectors) * bps_) / bps_ * bps_);
  }

  void Progress(uint64_t done, uint64_t total) {
    int pct = total ? static_cast<int>(done * 100 / total) : 100;
    pct -= pct % 5;
    if (pct == lastPct_) return;
    lastPct_ = pct;
    Say(std::to_string(pct) + " percent completed.");
  }

  Error VerifyRange(uint64_t sector, uint64_t count) {
    platform::VerifyInformation v{static_cast<int64_t>(sector * bps_), static_cast<uint32_t>(count * bps_), 0};
    uint32_t r = 0;
    return volume_->Control(platform::ioctl::kVerify, &v, sizeof v, nullptr, 0, &r);
  }

  // A bad sector is rewritten once; only one that stays bad fails the format.
  void Verify() {
    Say("Verifying " + std::to_string(static_cast<uint64_t>(region_.sectors) * bps_ / 1048576) + "M");
    const uint64_t piece = std::max<uint64_t>(1, (1u << 20) / bps_);
    const uint64_t total = region_.sectors;
    std::vector<uint8_t> zeros(bps_, 0);
    for (uint64_t s = 0; s < total; s += piece) {
      const uint64_t n = std::min(piece, total - s);
      Error e = VerifyRange(s, n);
      if (e == Error::kCrc) {
        for (uint64_t k = s; k < s + n; ++k) {
          if (VerifyRange(k, 1) != Error::kCrc) continue;
          uint32_t done = 0;
          Error w = volume_->Write(k * bps_, zeros.data(), bps_, &done);
          if (!platform::Ok(w) || VerifyRange(k, 1) != Error::kSuccess)
            Fail(kExitFailed, "Bad sector " + std::to_string(k) + " cannot be rewritten; format terminated.");
        }
      } else if (!platform::Ok(e)) {
        Fail(kExitFailed, std::string("Verify failed: ") + platform::ErrorName(e));
      }
      Progress(s + n, total);
    }
  }

  // mkfs.fat into the region itself, when the handle lends its image for that: no scratch
  // file and no copy. The tail is cleared first, as the copy would have (the head is already).
  bool BuildFatInPlace() {
    auto* backing = dynamic_cast<machine::IBackingFile*>(volume_.get());
    uint64_t base = 0;
    const int fd = backing ? backing->WritableBackingFile(&base) : -1;
    if (fd < 0 || base % bps_ != 0) return false;
    const uint64_t bytes = static_cast<uint64_t>(region_.sectors) * bps_;
    if (bytes > kClearBytes) Clear(std::max(kClearBytes, bytes - kClearBytes), bytes);
    const FatChoice fat = ChooseFat(region_.sectors, bps_);
    std::vector<std::string> args = FatArgs(fat);
    args.push_back("--offset=" + std::to_string(base / bps_));
    args.insert(args.end(), {"/dev/fd/" + std::to_string(fd), std::to_string(fat.sectors * bps_ / 1024)});
    RunOrFail(args, fd);
    backing->WroteBacking(0);
    Progress(1, 1);
    return true;
  }

  std::vector<std::string> FatArgs(const FatChoice& fat) const {
    std::vector<std::string> args = {"mkfs.fat", "-F", std::to_string(fat.bits), "-S", std::to_string(bps_), "-s",
                                     std::to_string(fat.sectorsPerCluster), "-h", std::to_string(region_.start), "-g",
                                     std::to_string(geometry_.tracksPerCylinder) + "/" +
                                         std::to_string(geometry_.sectorsPerTrack),
                                     "-r", std::to_string(kRootEntries), "--mbr=n"};
    if (!o_.label.empty()) args.insert(args.end(), {"-n", o_.label});
    return args;
  }

  void RunOrFail(const std::vector<std::string>& args, int keepFd) {
    const char* tmp = std::getenv("TMPDIR");
    std::string logPattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvoran-format-log-XXXXXX";
    int log = ::mkstemp(logPattern.data());
    if (log < 0) Fail(kExitFailed, "Cannot create a scratch file.");
    ::unlink(logPattern.c_str());
    int rc = RunTool(args, keepFd, log);
    if (rc != 0) {
      std::string why = LastLine(log);
      Fail(kExitFailed, args[0] + " failed (" + std::to_string(rc) + ")" + (why.empty() ? "" : ": " + why));
    }
    ::close(log);
  }

  void Build() {
    if (!o_.ntfs && BuildFatInPlace()) return;
    const uint64_t bytes = static_cast<uint64_t>(region_.sectors) * bps_;
    // The scratch file has no name once made: nothing is left behind when the run is killed.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvoran-format-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail(kExitFailed, "Cannot create a scratch file.");
    ::unlink(pattern.c_str());
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) Fail(kExitFailed, "Cannot size the scratch file.");

    const std::string path = "/dev/fd/" + std::to_string(fd);
    const std::string hidden = std::to_string(region_.start);
    std::vector<std::string> args;
    if (o_.ntfs) {
      args = {"mkntfs", "-F", "-Q", "-s", std::to_string(bps_), "-p", hidden,
              "-H", std::to_string(geometry_.tracksPerCylinder), "-S", std::to_string(geometry_.sectorsPerTrack)};
      if (!o_.label.empty()) args.insert(args.end(), {"-L", o_.label});
      args.insert(args.end(), {path, std::to_string(region_.sectors)});
    } else {
      const FatChoice fat = ChooseFat(region_.sectors, bps_);
      args = FatArgs(fat);
      args.insert(args.end(), {path, std::to_string(fat.sectors * bps_ / 1024)});
    }
    RunOrFail(args, fd);
    Copy(fd, bytes);
    ::close(fd);
  }

  void WriteRegion(uint64_t offset, const uint8_t* data, uint64_t size) {
    uint32_t done = 0;
    Error e = volume_->Write(offset, data, static_cast<uint32_t>(size), &done);
    if (!platform::Ok(e) || done != size)
      Fail(kExitFailed, std::string("Write failed at byte ") + std::to_string(offset) + ": " + platform::ErrorName(e));
  }

  // What the new file system left as holes reads as zeros on the medium only where it is
  // cleared: the head and the tail of the region, where boot sectors and their backups lie.
  // The data extents of the scratch file go over the rest; everything else stays unwritten.
  void Copy(int fd, uint64_t bytes) {
    struct Extent {
      uint64_t start, end;
    };
    std::vector<Extent> data;
    for (off_t pos = 0; static_cast<uint64_t>(pos) < bytes;) {
      off_t start = ::lseek(fd, pos, SEEK_DATA);
      if (start < 0) break;
      off_t end = ::lseek(fd, start, SEEK_HOLE);
      if (end < 0) end = static_cast<off_t>(bytes);
      data.push_back({static_cast<uint64_t>(start), std::min<uint64_t>(static_cast<uint64_t>(end), bytes)});
      pos = end;
    }
    auto alignDown = [&](uint64_t v) { return v / bps_ * bps_; };
    auto alignUp = [&](uint64_t v) { return std::min(bytes, (v + bps_ - 1) / bps_ * bps_); };
    std::vector<Extent> writes;
    auto add = [&](uint64_t s, uint64_t e) {
      s = alignDown(s);
      e = alignUp(e);
      if (s >= e) return;
      if (!writes.empty() && s <= writes.back().end) writes.back().end = std::max(writes.back().end, e);
      else writes.push_back({s, e});
    };
    const uint64_t head = std::min(bytes, kClearBytes);
    const uint64_t tail = bytes > kClearBytes ? bytes - kClearBytes : 0;
    add(0, head);
    for (const Extent& x : data) {
      if (x.end <= tail) add(x.start, x.end);
      else add(x.start, tail), add(std::max(x.start, tail), x.end);
    }
    // Below two megabytes the tail overlaps the head; what lies past the head is still tail.
    add(std::max(tail, head), bytes);
    uint64_t total = 0;
    for (const Extent& w : writes) total += w.end - w.start;
    platform::AlignedBuffer buffer(1u << 20, false);
    uint64_t moved = 0;
    lastPct_ = -1;
    for (const Extent& w : writes) {
      for (uint64_t off = w.start; off < w.end;) {
        const uint64_t n = std::min<uint64_t>(buffer.size(), w.end - off);
        ssize_t got = ::pread(fd, buffer.data(), n, static_cast<off_t>(off));
        if (got < 0) Fail(kExitFailed, "Cannot read the scratch file.");
        if (static_cast<uint64_t>(got) < n) std::memset(buffer.data() + got, 0, n - static_cast<uint64_t>(got));
        WriteRegion(off, buffer.data(), n);
        off += n;
        moved += n;
        Progress(moved, total);
      }
    }
  }

  machine::Machine& machine_;
  platform::Host& host_;
  formatutility::Options o_;
  std::unique_ptr<platform::IDeviceHandle> volume_;
  platform::DiskGeometry geometry_{};
  uint32_t bps_ = 512;
  machine::PartitionRegion region_;
  int lastPct_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const formatutility::FormatCommandLine line =
      formatutility::ParseFormatArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (line.exit >= 0) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    return line.exit;
  }
  const formatutility::Options& o = line.options;
  std::string error;
  // Only the drive of the volume is used: its files are checked when it is known.
  auto m = machine::Machine::Open("", &error, machine::Machine::DriveChecks::kWhenUsed);
  if (!m) Fail(kExitFailed, "Cannot open the machine: " + error);
  Formatter(*m, o).Run();
  return 0;
}
