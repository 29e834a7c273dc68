// `backup N FILE`: the whole medium into a sparse image, read in large blocks and then sector
// by sector around read errors, with a map of what could not be read (ddrescue's format), so
// that a second run retries only what is missing.
// `restore FILE N`: such an image written back onto a medium of the same sector size and at
// least the same capacity, verified by reading it back, then the drive scanned again.
// Both take the medium as an edit does: every volume of the drive locked, or nothing is done.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "device/mo_device.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/text_file.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "tools/kelvoran-cli/drive_report.h"
#include "media/surface_check.h"
#include "tools/kelvoran-cli/rescue_map.h"
#include "tools/image_file_sector_size.h"

namespace cli {

namespace {


// Large transfers for the sequential passes; a failed one is read again sector by sector.
constexpr uint64_t kBlockBytes = 1 << 20;
constexpr int kMaxRetries = 1000;

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

// SIGINT and SIGTERM end the copy at the next block, with the map written; a second Ctrl-C
// kills at once (the map on disk is then at most a few seconds old, which is safe: it only
// says less was read than was).
class StopSignals {
 public:
  StopSignals() {
    g_stop = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  static bool Requested() { return g_stop != 0; }

 private:
  struct sigaction oldInt_ {}, oldTerm_ {};
};

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Percent, rate and errors on one line of a terminal, redrawn a few times a second.
class Progress {
 public:
  Progress(const char* what, uint64_t total) : what_(what), total_(total), start_(Now()), tty_(::isatty(2) == 1) {}
  void Show(uint64_t done, uint64_t errors, bool last = false) {
    if (!tty_) return;
    const double now = Now();
    if (!last && now - shown_ < 0.25) return;
    shown_ = now;
    const double seconds = now - start_;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0;
    std::fprintf(stderr, "\r%s: %3u %%  %.1f of %.1f MB  %.1f MB/s  %llu unreadable sectors ", what_,
                 total_ ? static_cast<unsigned>(done * 100 / total_) : 100u, static_cast<double>(done) / 1e6,
                 static_cast<double>(total_) / 1e6, rate, static_cast<unsigned long long>(errors));
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  const char* what_;
  uint64_t total_;
  double start_;
  double shown_ = 0;
  bool tty_;
};

bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

bool ParseCount(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out <= max;
}

// A map of even a badly damaged medium stays far below this.
constexpr size_t kMapFileLimit = 64 << 20;

// Reads the map at path; false with why empty when there is none, else with the reason.
bool ReadMap(const std::string& path, std::string* text, std::string* why) {
  why->clear();
  if (machine::NothingAt(path)) return false;
  return machine::ReadTextFile(path, kMapFileLimit, text, why);
}

bool WriteAll(int fd, const uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {  // past the end of a shorter image: what the medium had there was a hole
      std::memset(p, 0, n);
      return true;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens drive n's whole medium as an edit does and locks its volumes. Shows the program's
// own message and returns false when the medium cannot be had.
bool OpenMedium(Context& ctx, CMoDevice& dev, int n, bool write) {
  CMessageHelper messages(*ctx.ui);
  if (dev.Open(write ? 1 : 0) != 1) {
    messages.ShowMessage(dev.unavailableMark() ? MSG_CANNOT_LOCK : MSG_NOT_READY);
    return false;
  }
  if (dev.unformattedMark()) {
    if (write)
      std::fprintf(stderr,
                   "kelvoran-cli: the medium in MO %d has no physical format; give it one first "
                   "(kelvoran-cli edit %d format sfpd --physical reflect)\n",
                   n, n);
    else
      std::fprintf(stderr, "kelvoran-cli: the medium in MO %d has no physical format: it holds no data\n", n);
    return false;
  }
  if (dev.bytesPerSector() == 0 || dev.totalSectors() == 0) {
    std::fprintf(stderr, "kelvoran-cli: MO %d does not tell the size of its medium\n", n);
    return false;
  }
  if (write && dev.writeProtectedMark()) {
    messages.ShowMessage(MSG_WRITE_PROTECTED);
    return false;
  }
  if (dev.LockVolumes() != 1) {
    messages.ShowMessage(MSG_CANNOT_LOCK);
    return false;
  }
  return true;
}

// The medium's bytes come from sectors; every position and size here is a whole number of them.
class Backup {
 public:
  Backup(CMoDevice& dev, int imageFd, bool freshImage, RescueMap& map, const std::string& mapPath)
      : dev_(dev),
        fd_(imageFd),
        fresh_(freshImage),
        map_(map),
        mapPath_(mapPath),
        bps_(dev.bytesPerSector()),
        blockSectors_(static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / dev.bytesPerSector()))),
        buffer_(uint64_t{blockSectors_} * bps_),
        progress_("backup", map.totalBytes()) {}

  enum Outcome { kDone, kGone, kStopped, kImageFailed };

  // One pass over every block of the given status: in large reads, or one sector at a time.
  Outcome Pass(char status, bool sectorWise) {
    RescueMap::Block area;
    uint64_t pos = 0;
    while (map_.Find(pos, status, &area)) {
      const uint64_t end = area.pos + area.size;
      for (pos = area.pos; pos < end;) {
        if (StopSignals::Requested()) return Stopped(pos);
        const uint32_t sector = static_cast<uint32_t>(pos / bps_);
        const uint32_t count =
            sectorWise ? 1 : static_cast<uint32_t>(std::min<uint64_t>(blockSectors_, (end - pos) / bps_));
        const uint64_t bytes = uint64_t{count} * bps_;
        if (dev_.ReadSectors(buffer_.data(), sector, count) == 1) {
          if (!Store(pos, bytes)) return kImageFailed;
          map_.Mark(pos, bytes, RescueMap::kFinished);
        } else if (!dev_.CheckMedia(0)) {
          return Gone(pos);
        } else if (count == 1) {
          map_.Mark(pos, bytes, RescueMap::kBadSector);
        } else {
          // Go round the error sector by sector within this block.
          for (uint32_t k = 0; k < count; ++k) {
            const uint64_t p = pos + uint64_t{k} * bps_;
            if (StopSignals::Requested()) return Stopped(p);
            if (dev_.ReadSectors(buffer_.data(), sector + k, 1) == 1) {
              if (!Store(p, bps_)) return kImageFailed;
              map_.Mark(p, bps_, RescueMap::kFinished);
            } else if (!dev_.CheckMedia(0)) {
              return Gone(p);
            } else {
              map_.Mark(p, bps_, RescueMap::kBadSector);
            }
          }
        }
        pos += bytes;
        Tick(pos);
      }
    }
    return kDone;
  }

  // The image goes to disk before the map that vouches for it: after a crash the map may
  // say less was read than was, never more.
  bool SaveMap(uint64_t pos, bool finished) {
    lastSave_ = Now();
    if (::fdatasync(fd_) != 0) {
      imageError_ = std::strerror(errno);
      return false;
    }
    return machine::WriteTextFileAtomic(mapPath_, map_.Format(pos, finished), &mapError_);
  }
  void EndProgress() { progress_.Show(map_.BytesWith(RescueMap::kFinished), BadSectors(), true); }
  uint64_t BadSectors() const { return map_.BytesWith(RescueMap::kBadSector) / bps_; }
  uint64_t stoppedAt() const { return stoppedAt_; }
  const std::string& imageError() const { return imageError_; }
  const std::string& mapError() const { return mapError_; }

 private:
  Outcome Stopped(uint64_t pos) {
    stoppedAt_ = pos;
    return kStopped;
  }
  Outcome Gone(uint64_t pos) {
    stoppedAt_ = pos;
    return kGone;
  }
  void Tick(uint64_t pos) {
    progress_.Show(map_.BytesWith(RescueMap::kFinished), BadSectors());
    if (Now() - lastSave_ >= 2.0) SaveMap(pos, false);
  }
  // Zeros become holes: in a new image they are holes already; in one being carried on,
  // whatever stood there is punched out.
  bool Store(uint64_t pos, uint64_t bytes) {
    const uint8_t* p = buffer_.data();
    if (AllZero(p, bytes)) {
      if (fresh_) return true;
      if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos),
                      static_cast<off_t>(bytes)) == 0)
        return true;
    }
    if (WriteAll(fd_, p, bytes, pos)) {
      // Start the writeback now, while the medium is being read, so that the flush before
      // each map save has little left to wait for.
      ::sync_file_range(fd_, static_cast<off_t>(pos), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
      return true;
    }
    imageError_ = std::strerror(errno);
    stoppedAt_ = pos;
    return false;
  }

  CMoDevice& dev_;
  int fd_;
  bool fresh_;
  RescueMap& map_;
  std::string mapPath_;
  uint32_t bps_;
  uint32_t blockSectors_;
  std::vector<uint8_t> buffer_;
  Progress progress_;
  double lastSave_ = Now();
  uint64_t stoppedAt_ = 0;
  std::string imageError_;
  std::string mapError_;
};

const char kBackupUsage[] = "usage: kelvoran-cli backup N FILE [--map MAPFILE] [--retries K]";
const char kRestoreUsage[] = "usage: kelvoran-cli restore FILE N [--map MAPFILE] [--sector-size B]";

struct CopyArgs {
  std::vector<std::string> words;
  std::string map;
  uint64_t retries = 0;
  uint32_t sectorSize = 0;
};

// Splits the options of backup and restore from their two words; false on a usage error.
bool ParseCopyArgs(const std::vector<std::string>& args, bool backup, CopyArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool valued = a == "--map" || (backup ? a == "--retries" : a == "--sector-size");
    if (!valued) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "kelvoran-cli: unknown option %s\n", a.c_str());
        return false;
      }
      out->words.push_back(a);
      continue;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      std::fprintf(stderr, "kelvoran-cli: %s needs a value\n", a.c_str());
      return false;
    }
    const std::string& v = args[++i];
    uint64_t number = 0;
    if (a == "--map") {
      out->map = v;
    } else if (a == "--retries") {
      if (!ParseCount(v, kMaxRetries, &number)) {
        std::fprintf(stderr, "kelvoran-cli: --retries takes a count from 0 to %d, not '%s'\n", kMaxRetries, v.c_str());
        return false;
      }
      out->retries = number;
    } else {
      if (!ParseCount(v, 65536, &number) || number == 0) {
        std::fprintf(stderr, "kelvoran-cli: bad sector size '%s'\n", v.c_str());
        return false;
      }
      out->sectorSize = static_cast<uint32_t>(number);
    }
  }
  if (out->words.size() != 2 || out->words[0].empty() || out->words[1].empty()) return false;
  return true;
}

int DriveOf(Context& ctx, const std::string& word, const char* usage) {
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "kelvoran-cli: '%s' is not a drive number\n%s\n", word.c_str(), usage);
    return -2;
  }
  const int n = DriveArgument(ctx, word);
  if (n < 0) std::fprintf(stderr, "kelvoran-cli: there is no drive MO %s\n", word.c_str());
  return n;
}

std::string Sectors(uint64_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }

}  // namespace

int BackupCommand(Context& ctx) {
  CopyArgs a;
  if (!ParseCopyArgs(ctx.args, true, &a)) {
    std::fprintf(stderr, "%s\n", kBackupUsage);
    return kExitUsage;
  }
  const int n = DriveOf(ctx, a.words[0], kBackupUsage);
  if (n < 0) return n == -2 ? kExitUsage : kExitFailed;
  const std::string& image = a.words[1];
  const std::string mapPath = a.map.empty() ? image + ".map" : a.map;

  // What an earlier run left: its map says what is still to read.
  std::string mapText, why;
  const bool carryOn = ReadMap(mapPath, &mapText, &why);
  if (!carryOn && !why.empty()) {
    std::fprintf(stderr, "kelvoran-cli: cannot read the map %s\n", why.c_str());
    return kExitFailed;
  }
  struct stat st;
  const bool imageExists = ::stat(image.c_str(), &st) == 0;
  if (imageExists && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kelvoran-cli: %s is not a regular file\n", image.c_str());
    return kExitFailed;
  }
  if (!carryOn && imageExists) {
    std::fprintf(stderr,
                 "kelvoran-cli: %s exists and has no map %s to carry on from; remove it or name another file\n",
                 image.c_str(), mapPath.c_str());
    return kExitFailed;
  }
  if (carryOn && !imageExists) {
    // A map that vouches for nothing read yet (a surface check's) starts a new image.
    RescueMap old(0, 0);
    if (!RescueMap::Parse(mapText, &old, &why) || old.BytesWith(RescueMap::kFinished) != 0) {
      std::fprintf(stderr, "kelvoran-cli: the map %s belongs to an image %s that is not there\n", mapPath.c_str(),
                   image.c_str());
      return kExitFailed;
    }
  }

  CMoDevice dev(ctx.host, static_cast<uint32_t>(n));
  if (!OpenMedium(ctx, dev, n, false)) return kExitFailed;
  const uint32_t bps = dev.bytesPerSector();
  RescueMap map(bps, dev.totalSectors());
  if (carryOn) {
    RescueMap old(0, 0);
    if (!RescueMap::Parse(mapText, &old, &why)) {
      std::fprintf(stderr, "kelvoran-cli: %s: %s\n", mapPath.c_str(), why.c_str());
      return kExitFailed;
    }
    if (old.bytesPerSector() != bps || old.sectors() != dev.totalSectors()) {
      std::fprintf(stderr,
                   "kelvoran-cli: the map %s is of a medium of %u sectors of %u bytes; MO %d holds %u of %u bytes\n",
                   mapPath.c_str(), old.sectors(), old.bytesPerSector(), n, dev.totalSectors(), bps);
      return kExitFailed;
    }
    map = old;
  }

  Fd out;
  out.fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (carryOn ? 0 : O_EXCL), 0644);
  if (out.fd < 0 || ::ftruncate(out.fd, static_cast<off_t>(map.totalBytes())) != 0) {
    std::fprintf(stderr, "kelvoran-cli: cannot make %s: %s\n", image.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  StopSignals signals;
  Backup backup(dev, out.fd, !carryOn || !imageExists, map, mapPath);
  if (!backup.SaveMap(0, false)) {
    std::fprintf(stderr, "kelvoran-cli: cannot write the map %s\n", backup.mapError().c_str());
    if (!carryOn) ::unlink(image.c_str());  // an image without its map could not be carried on
    return kExitFailed;
  }
  Backup::Outcome outcome = backup.Pass(RescueMap::kNonTried, false);
  // Sectors an earlier run could not read get one more try, then the retries asked for.
  for (uint64_t pass = 0; outcome == Backup::kDone && pass < a.retries + (carryOn ? 1 : 0); ++pass) {
    if (map.BytesWith(RescueMap::kBadSector) == 0) break;
    outcome = backup.Pass(RescueMap::kBadSector, true);
  }
  backup.EndProgress();
  const bool finished = outcome == Backup::kDone && map.BytesWith(RescueMap::kNonTried) == 0;
  const bool mapSaved = backup.SaveMap(finished ? map.totalBytes() : backup.stoppedAt(), finished);
  if (!mapSaved && backup.imageError().empty())
    std::fprintf(stderr, "kelvoran-cli: cannot write the map %s\n", backup.mapError().c_str());

  const uint64_t stoppedSector = backup.stoppedAt() / bps;
  switch (outcome) {
    case Backup::kGone: {
      std::fprintf(stderr, "kelvoran-cli: the medium left MO %d at sector %llu; the backup is not complete\n", n,
                   static_cast<unsigned long long>(stoppedSector));
      CMessageHelper(*ctx.ui).ShowMessage(MSG_NOT_READY);
      return kExitFailed;
    }
    case Backup::kStopped:
      std::fprintf(stderr,
                   "kelvoran-cli: backup stopped at sector %llu; %s says what is left: run the same command to "
                   "carry on\n",
                   static_cast<unsigned long long>(stoppedSector), mapPath.c_str());
      return kExitFailed;
    case Backup::kImageFailed:
      std::fprintf(stderr, "kelvoran-cli: cannot write %s at sector %llu: %s\n", image.c_str(),
                   static_cast<unsigned long long>(stoppedSector), backup.imageError().c_str());
      return kExitFailed;
    case Backup::kDone:
      break;
  }
  if (!mapSaved) {
    if (!backup.imageError().empty())
      std::fprintf(stderr, "kelvoran-cli: cannot write %s: %s\n", image.c_str(), backup.imageError().c_str());
    return kExitFailed;
  }
  const uint64_t bad = backup.BadSectors();
  if (bad == 0) {
    std::printf("MO %d: %s of %u bytes read into %s (map %s)\n", n, Sectors(dev.totalSectors()).c_str(), bps,
                image.c_str(), mapPath.c_str());
    return kExitOk;
  }
  std::printf("MO %d: %llu of %u sectors read into %s; %s unreadable, listed in %s\n", n,
              static_cast<unsigned long long>(dev.totalSectors() - bad), dev.totalSectors(), image.c_str(),
              Sectors(bad).c_str(), mapPath.c_str());
  return kExitFailed;
}

int RestoreCommand(Context& ctx) {
  CopyArgs a;
  if (!ParseCopyArgs(ctx.args, false, &a)) {
    std::fprintf(stderr, "%s\n", kRestoreUsage);
    return kExitUsage;
  }
  const std::string& image = a.words[0];
  const int n = DriveOf(ctx, a.words[1], kRestoreUsage);
  if (n < 0) return n == -2 ? kExitUsage : kExitFailed;

  Fd in;
  in.fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    std::fprintf(stderr, "kelvoran-cli: cannot open %s: %s\n", image.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "kelvoran-cli: %s is not a regular file\n", image.c_str());
    return kExitFailed;
  }

  // The map says which medium the image came from and what of it could not be read.
  const std::string mapPath = a.map.empty() ? image + ".map" : a.map;
  std::string mapText, why;
  RescueMap map(0, 0);
  const bool haveMap = ReadMap(mapPath, &mapText, &why);
  if (haveMap) {
    if (!RescueMap::Parse(mapText, &map, &why)) {
      std::fprintf(stderr, "kelvoran-cli: %s: %s\n", mapPath.c_str(), why.c_str());
      return kExitFailed;
    }
  } else if (!why.empty() || !a.map.empty()) {
    std::fprintf(stderr, "kelvoran-cli: cannot read the map %s\n", why.empty() ? (mapPath + ": missing").c_str() : why.c_str());
    return kExitFailed;
  }
  uint32_t bps = map.bytesPerSector();
  if (a.sectorSize != 0 && bps != 0 && a.sectorSize != bps) {
    std::fprintf(stderr, "kelvoran-cli: %s says the image has %u-byte sectors, not %u\n", mapPath.c_str(), bps,
                 a.sectorSize);
    return kExitUsage;
  }
  if (bps == 0) bps = a.sectorSize;
  // Without a map the image's contents tell the sector size of the medium it came from.
  MO_IMAGE_SECTOR_SIZE guess;
  if (!tools::GuessImageFileSectorSize(image, &guess, &why)) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
    return kExitFailed;
  }
  if (bps == 0) {
    if (!guess.fromEvidence) {
      std::fprintf(stderr,
                   "kelvoran-cli: neither a map %s nor the contents of %s tell its sector size; give --sector-size B\n",
                   mapPath.c_str(), image.c_str());
      return kExitUsage;
    }
    bps = guess.bytesPerSector;
    std::printf("%s: %u-byte sectors: %s\n", image.c_str(), bps, guess.reason.c_str());
  }
  for (const std::string& line : SectorSizeDisagreements(guess, bps))
    std::fprintf(stderr, "kelvoran-cli: warning: %s: %s\n", image.c_str(), line.c_str());
  const uint64_t imageBytes = haveMap ? map.totalBytes() : static_cast<uint64_t>(st.st_size);
  if (imageBytes % bps != 0 || imageBytes / bps == 0 || imageBytes / bps > UINT32_MAX) {
    std::fprintf(stderr, "kelvoran-cli: %s holds no whole number of %u-byte sectors\n", image.c_str(), bps);
    return kExitFailed;
  }
  if (static_cast<uint64_t>(st.st_size) > imageBytes) {
    std::fprintf(stderr, "kelvoran-cli: %s is larger than the medium its map %s describes\n", image.c_str(),
                 mapPath.c_str());
    return kExitFailed;
  }
  const uint32_t sectors = static_cast<uint32_t>(imageBytes / bps);

  CMoDevice dev(ctx.host, static_cast<uint32_t>(n));
  if (!OpenMedium(ctx, dev, n, true)) return kExitFailed;
  if (dev.bytesPerSector() != bps) {
    std::fprintf(stderr, "kelvoran-cli: MO %d has %u-byte sectors; %s was made from a medium of %u-byte sectors\n", n,
                 dev.bytesPerSector(), image.c_str(), bps);
    return kExitFailed;
  }
  if (dev.totalSectors() < sectors) {
    std::fprintf(stderr, "kelvoran-cli: the medium in MO %d holds %u sectors; %s needs %u\n", n, dev.totalSectors(),
                 image.c_str(), sectors);
    return kExitFailed;
  }
  {
    CMessageHelper messages(*ctx.ui);
    const std::string device = ctx.doc->DeviceText(n);
    if (messages.ShowMessage(QST_ALL_DATA_LOST, device.empty() ? std::string() : "MO " + std::to_string(n) + ": " + device) !=
        platform::kIdYes) {
      std::fprintf(stderr, "kelvoran-cli: nothing written\n");
      return kExitFailed;
    }
  }

  StopSignals signals;
  const uint32_t blockSectors = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / bps));
  std::vector<uint8_t> data(uint64_t{blockSectors} * bps), check(data.size());
  Progress progress("restore", imageBytes);
  uint64_t failed = 0, firstFailed = 0, written = 0;
  bool gone = false, stopped = false, imageFailed = false;
  uint64_t pos = 0;
  // Where the image has a hole, the medium is read first and written only where it is not
  // blank already: on a fresh medium a sparse image costs reads, not writes.
  off_t nextData = -1;
  while (pos < imageBytes) {
    if (StopSignals::Requested()) {
      stopped = true;
      break;
    }
    if (nextData < static_cast<off_t>(pos)) {
      nextData = ::lseek(in.fd, static_cast<off_t>(pos), SEEK_DATA);
      if (nextData < 0) nextData = static_cast<off_t>(imageBytes);  // only a hole is left
    }
    uint64_t bytes = std::min<uint64_t>(data.size(), imageBytes - pos);
    // A hole shorter than a sector is part of a sector with data: it is read from the file.
    uint64_t holeBytes = static_cast<uint64_t>(nextData) > pos ? static_cast<uint64_t>(nextData) - pos : 0;
    holeBytes -= holeBytes % bps;
    const bool hole = holeBytes > 0;
    if (hole) bytes = std::min(bytes, holeBytes);
    const uint32_t sector = static_cast<uint32_t>(pos / bps);
    const uint32_t count = static_cast<uint32_t>(bytes / bps);
    if (hole) {
      std::memset(data.data(), 0, bytes);
    } else if (!ReadAll(in.fd, data.data(), bytes, pos)) {
      imageFailed = true;
      break;
    }
    bool blank = false;
    if (AllZero(data.data(), bytes))
      blank = dev.ReadSectors(check.data(), sector, count) == 1 && AllZero(check.data(), bytes);
    if (!blank) {
      const bool ok = dev.WriteSectors(data.data(), sector, count) == 1 &&
                      dev.ReadSectors(check.data(), sector, count) == 1 &&
                      std::memcmp(check.data(), data.data(), bytes) == 0;
      if (!ok) {
        if (!dev.CheckMedia(0)) {
          gone = true;
          break;
        }
        // Find the sectors that do not take their data.
        for (uint32_t k = 0; k < count; ++k) {
          const uint8_t* p = data.data() + uint64_t{k} * bps;
          if (dev.WriteSectors(p, sector + k, 1) == 1 && dev.ReadSectors(check.data(), sector + k, 1) == 1 &&
              std::memcmp(check.data(), p, bps) == 0)
            continue;
          if (!dev.CheckMedia(0)) {
            gone = true;
            break;
          }
          if (failed++ == 0) firstFailed = sector + k;
        }
        if (gone) break;
      }
      written += bytes;
    }
    pos += bytes;
    progress.Show(pos, failed);
  }
  progress.Show(pos, failed, true);
  const int savedErrno = errno;
  dev.Close();

  if (imageFailed) {
    std::fprintf(stderr, "kelvoran-cli: cannot read %s: %s; MO %d is only partly restored\n", image.c_str(),
                 std::strerror(savedErrno), n);
    return kExitFailed;
  }
  if (gone) {
    std::fprintf(stderr, "kelvoran-cli: the medium left MO %d at sector %llu; it is only partly restored\n", n,
                 static_cast<unsigned long long>(pos / bps));
    CMessageHelper(*ctx.ui).ShowMessage(MSG_NOT_READY);
    return kExitFailed;
  }
  if (stopped) {
    std::fprintf(stderr, "kelvoran-cli: restore stopped at sector %llu; MO %d is only partly restored\n",
                 static_cast<unsigned long long>(pos / bps), n);
    return kExitFailed;
  }

  // The fresh scan is what the user and the program now see on the medium.
  CMoDrive& d = *ctx.doc->drive(n);
  d.Request(REQ_SCAN);
  d.viewStale = 1;
  const std::string size = std::to_string(d.mediaInfo.totalSectors) + " x " + std::to_string(d.mediaInfo.bytesPerSector);
  std::printf("MO %d: %s of %u bytes written from %s and verified (%llu MB written)\n", n, Sectors(sectors).c_str(),
              bps, image.c_str(), static_cast<unsigned long long>(written >> 20));
  std::printf("MO %-2d  %-15s  %-18s  letters %s\n", n, FormatName(d.mediaInfo.formatType).c_str(), size.c_str(),
              LettersText(d.mediaInfo).c_str());
  const uint64_t unread = haveMap ? map.BytesWith(RescueMap::kBadSector) / bps : 0;
  const uint64_t untried = haveMap ? map.BytesWith(RescueMap::kNonTried) / bps : 0;
  if (unread + untried > 0)
    std::fprintf(stderr, "kelvoran-cli: %s that the backup could not read %s written as zeros (see %s)\n",
                 Sectors(unread + untried).c_str(), unread + untried == 1 ? "was" : "were", mapPath.c_str());
  if (failed > 0) {
    std::fprintf(stderr, "kelvoran-cli: %s of MO %d did not take their data, the first at sector %llu\n",
                 Sectors(failed).c_str(), n, static_cast<unsigned long long>(firstFailed));
    return kExitFailed;
  }
  return kExitOk;
}

namespace {

const char kVerifyUsage[] = "usage: kelvoran-cli verify N [--map MAPFILE]";

// Large ranges: a drive verifies them without transferring anything, and a simulated one
// reads them in its own large pieces.
constexpr uint32_t kVerifyRangeBytes = 16u << 20;

}  // namespace

int VerifyCommand(Context& ctx) {
  std::vector<std::string> words;
  std::string mapPath;
  for (size_t i = 0; i < ctx.args.size(); ++i) {
    if (ctx.args[i] == "--map") {
      if (i + 1 >= ctx.args.size() || ctx.args[i + 1].empty()) {
        std::fprintf(stderr, "kelvoran-cli: --map needs a value\n%s\n", kVerifyUsage);
        return kExitUsage;
      }
      mapPath = ctx.args[++i];
    } else if (ctx.args[i].size() > 1 && ctx.args[i][0] == '-') {
      std::fprintf(stderr, "kelvoran-cli: unknown option %s\n%s\n", ctx.args[i].c_str(), kVerifyUsage);
      return kExitUsage;
    } else {
      words.push_back(ctx.args[i]);
    }
  }
  if (words.size() != 1) {
    std::fprintf(stderr, "%s\n", kVerifyUsage);
    return kExitUsage;
  }
  const int n = DriveOf(ctx, words[0], kVerifyUsage);
  if (n < 0) return n == -2 ? kExitUsage : kExitFailed;

  CMoDevice dev(ctx.host, static_cast<uint32_t>(n));
  if (!OpenMedium(ctx, dev, n, false)) return kExitFailed;
  const uint32_t bps = dev.bytesPerSector(), total = dev.totalSectors();
  StopSignals signals;
  Progress progress("verify", uint64_t{total} * bps);
  uint64_t shownErrors = 0;
  CSurfaceCheck check(total, std::max<uint32_t>(kVerifyRangeBytes / bps, 1),
                      [&](uint32_t sector, uint32_t count) { return dev.VerifyRange(sector, count); });
  const CSurfaceCheck::Outcome outcome = check.Run([&](uint64_t done) {
    shownErrors = check.UnreadableSectors();
    progress.Show(done * bps, shownErrors);
    return !StopSignals::Requested();
  });
  progress.Show(uint64_t{check.reached()} * bps, check.UnreadableSectors(), true);
  dev.Close();

  // Readable sectors stay "not tried" for a copy: backup --map reads them first, and tries
  // the unreadable ones after.
  bool mapSaved = true;
  if (!mapPath.empty()) {
    RescueMap map(bps, total);
    for (const MO_SECTOR_RANGE& r : check.unreadable())
      map.Mark(uint64_t{r.start} * bps, uint64_t{r.count} * bps, RescueMap::kBadSector);
    std::string error;
    mapSaved = machine::WriteTextFileAtomic(mapPath, map.Format(0, false), &error);
    if (!mapSaved) std::fprintf(stderr, "kelvoran-cli: cannot write the map %s\n", error.c_str());
  }

  const uint64_t bad = check.UnreadableSectors(), blank = check.BlankSectors();
  switch (outcome) {
    case CSurfaceCheck::kGone:
      std::fprintf(stderr, "kelvoran-cli: the medium left MO %d at sector %u; the check is not complete\n", n,
                   check.reached());
      CMessageHelper(*ctx.ui).ShowMessage(MSG_NOT_READY);
      return kExitFailed;
    case CSurfaceCheck::kFailed:
      std::fprintf(stderr, "kelvoran-cli: MO %d failed at sector %u (%s); the check is not complete\n", n,
                   check.reached(), platform::ErrorName(check.error()));
      return kExitFailed;
    case CSurfaceCheck::kStopped:
      std::fprintf(stderr, "kelvoran-cli: verify stopped at sector %u; %s found unreadable before it\n",
                   check.reached(), Sectors(bad).c_str());
      return kExitFailed;
    case CSurfaceCheck::kDone:
      break;
  }
  if (blank != 0)
    std::printf("MO %d: %s never written since the physical format (no medium error)\n", n, Sectors(blank).c_str());
  if (bad == 0) {
    std::printf("MO %d: all %s of %u bytes readable\n", n, Sectors(total).c_str(), bps);
    return mapSaved ? kExitOk : kExitFailed;
  }
  std::printf("MO %d: %s of %s unreadable%s%s\n", n, Sectors(bad).c_str(), Sectors(total).c_str(),
              mapPath.empty() ? "" : ", listed in ", mapPath.c_str());
  for (const MO_SECTOR_RANGE& r : check.unreadable())
    std::printf("  sectors %u to %u\n", r.start, r.start + r.count - 1);
  return kExitFailed;
}

}  // namespace cli
