// `backup N FILE`: the whole medium into a sparse image, read in large blocks and then sector
// by sector around read errors, with a map of what could not be read (ddrescue's format), so
// that a second run retries only what is missing.
// `restore FILE N`: such an image written back onto a medium of the same sector size and at
// least the same capacity, verified by reading it back, then the drive scanned again.
// Both take the medium as an edit does: every volume of the drive locked, or nothing is done.
#include <time.h>
#include <sys/stat.h>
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
#include "app/found_contents.h"
#include "app/message_helper.h"
#include "media/write_plan.h"
#include "device/mo_device.h"
#include "media/device_sector_io.h"
#include "media/rescue_copy.h"
#include "media/rescue_map.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/user_file.h"
#include "platform/machine/text_file.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/console_ui.h"
#include "tools/kelvoran-cli/drive_report.h"
#include "media/surface_check.h"
#include "tools/image_file_sector_size.h"

namespace cli {

namespace {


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
  void operator()(uint64_t done, uint64_t errors, bool last) { Show(done, errors, last); }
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


bool ParseCount(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out <= max;
}

// A map of even a badly damaged medium stays far below this.
constexpr size_t kMapFileLimit = 64 << 20;

bool Refuse(const std::string& why) {
  std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
  return false;
}

// The files a command names, each reached the one way a user's file is (user_file.h), and
// what none of them may be: the machine's media.
struct NamedFiles {
  std::vector<machine::ForbiddenFile> media;

  bool Load(Context& ctx) {
    std::string error;
    if (ctx.machine && !machine::MediaOfMachine(ctx.machine->paths(), &media, &error)) return Refuse(error);
    return true;
  }
  bool Locate(const std::string& path, machine::UserPath* out) {
    std::string why;
    return machine::UserPath::Locate(path, out, &why) || Refuse(why);
  }
  // What the name leads to now (a link not followed) is no medium of the machine.
  bool Apart(const machine::UserPath& p) {
    const std::string why = machine::ForbiddenBecause(p.Entry(), p.shown(), media);
    return why.empty() || Refuse(why + ", not a file for a copy");
  }
  // The same for a file once open: what a check by name saw may have been swapped since.
  bool Apart(const machine::UserPath& p, int fd) {
    const std::string why = machine::ForbiddenBecause(machine::IdOfFd(fd), p.shown(), media);
    return why.empty() || Refuse(why + ", not a file for a copy");
  }
};

// The map at a name, as it stands before the command writes one there: nothing, or a file
// that reads as a map. Whatever else stands there is never replaced by a map.
struct MapAt {
  machine::UserPath path;
  machine::FileId id;  // what the map is written over
  bool present = false;
  std::string text;
};

bool LoadMapAt(NamedFiles& files, const std::string& name, const machine::UserPath* image, MapAt* out) {
  if (!files.Locate(name, &out->path)) return false;
  if (image && out->path.SameAs(*image))
    return Refuse("the map " + name + " is the image " + image->shown() + " itself; name another map");
  if (!files.Apart(out->path)) return false;
  out->id = out->path.Entry();
  if (out->id.regular() && static_cast<uint64_t>(out->id.size) > kMapFileLimit)
    return Refuse(name + " is not a map: it is larger than any map is");
  std::string why;
  out->present = out->path.ReadText(kMapFileLimit, &out->text, &why);
  if (!out->present && !why.empty()) return Refuse(why);
  // Read through a file that may have been swapped between the look and the read.
  if (out->present && !out->path.Entry().Same(out->id)) return Refuse(name + " changed while it was read");
  return true;
}

// Opens drive n's whole medium as an edit does and locks its volumes. Shows the program's
// own message and returns false when the medium cannot be had.
bool OpenMedium(Context& ctx, CMoDevice& dev, int n, bool write) {
  int message = 0;
  if (dev.OpenForEdit(write ? 1 : 2, &message) != 1 || message != 0) {
    if (message != 0) CMessageHelper(*ctx.ui).ShowMessage(static_cast<uint32_t>(message));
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
  return true;
}

const char kBackupUsage[] = "usage: kelvoran-cli backup N FILE [--map MAPFILE] [--retries K]";
const char kRestoreUsage[] =
    "usage: kelvoran-cli restore FILE N [--map MAPFILE] [--sector-size B] [--allow-incomplete]";

struct CopyArgs {
  std::vector<std::string> words;
  std::string map;
  uint64_t retries = 0;
  uint32_t sectorSize = 0;
  bool allowIncomplete = false;
};

// Splits the options of backup and restore from their two words; false on a usage error.
bool ParseCopyArgs(const std::vector<std::string>& args, bool backup, CopyArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool valued = a == "--map" || (backup ? a == "--retries" : a == "--sector-size");
    if (!backup && a == "--allow-incomplete") {
      out->allowIncomplete = true;
      continue;
    }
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
  if (n < 0 && n != kDriveRefused) {
    NoSuchDrive(word);
    return -2;
  }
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
  NamedFiles files;
  machine::UserPath imagePath;
  if (!files.Load(ctx) || !files.Locate(image, &imagePath) || !files.Apart(imagePath)) return kExitFailed;

  // What an earlier run left: its map says what is still to read.
  MapAt mapAt;
  if (!LoadMapAt(files, mapPath, &imagePath, &mapAt)) return kExitFailed;
  const bool haveMap = mapAt.present;
  const std::string& mapText = mapAt.text;
  std::string why;
  const machine::FileId imageEntry = imagePath.Entry();
  if (!haveMap && imageEntry.exists) {
    if (!imageEntry.regular()) {
      std::fprintf(stderr, "kelvoran-cli: %s is not a regular file\n", image.c_str());
      return kExitFailed;
    }
    std::fprintf(stderr,
                 "kelvoran-cli: %s exists and has no map %s to carry on from; remove it or name another file\n",
                 image.c_str(), mapPath.c_str());
    return kExitFailed;
  }
  // The image carried on is opened now, and checked on the open file.
  int imageFd = -1;
  if (imageEntry.exists) {
    imageFd = imagePath.OpenForWriting(&why);
    if (imageFd < 0) {
      std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
      return kExitFailed;
    }
  }
  auto imageFile = imageFd >= 0 ? machine::UserImageFile(imagePath, imageFd) : machine::NewUserImageFile(imagePath);
  if (imageFd >= 0 && !files.Apart(imagePath, imageFd)) return kExitFailed;

  CMoDevice dev(ctx.host, static_cast<uint32_t>(n));
  if (!OpenMedium(ctx, dev, n, false)) return kExitFailed;
  const uint32_t bps = dev.bytesPerSector();
  CRescueMap map(bps, dev.totalSectors());
  if (haveMap) {
    CRescueMap old(0, 0);
    if (!CRescueMap::Parse(mapText, &old, &why, bps)) {
      std::fprintf(stderr, "kelvoran-cli: %s: %s\n", mapPath.c_str(), why.c_str());
      return kExitFailed;
    }
    // A map ddrescue made says nothing of the medium; its blocks must fit this one's sectors.
    if (old.bytesPerSector() == 0 && !old.FitSectors(bps, &why)) {
      std::fprintf(stderr, "kelvoran-cli: %s: %s (MO %d)\n", mapPath.c_str(), why.c_str(), n);
      return kExitFailed;
    }
    if (old.bytesPerSector() != bps || old.sectors() != dev.totalSectors()) {
      std::fprintf(stderr,
                   "kelvoran-cli: the map %s is of a medium of %u sectors of %u bytes; MO %d holds %u sectors of %u "
                   "bytes\n",
                   mapPath.c_str(), old.sectors(), old.bytesPerSector(), n, dev.totalSectors(), bps);
      return kExitFailed;
    }
    // A map of nothing read needs no image yet: a run stopped before its first block.
    if (!imageEntry.exists && old.BytesWith(CRescueMap::kFinished) != 0) {
      std::fprintf(stderr, "kelvoran-cli: the map %s belongs to an image %s that is not there\n", mapPath.c_str(),
                   image.c_str());
      return kExitFailed;
    }
    map = old;
  }

  StopSignals signals;
  CDeviceSectorIo io(dev, [] { return StopSignals::Requested(); });
  CRescueCopy copy(io, bps, dev.totalSectors());
  Progress progress("backup", map.totalBytes());
  copy.SetProgress(std::ref(progress));
  auto mapFile = machine::UserMapFile(mapAt.path, mapAt.id);
  const RESCUE_RESULT r =
      copy.Backup(map, *imageFile, *mapFile, !imageEntry.exists, haveMap, static_cast<uint32_t>(a.retries));

  const unsigned long long reached = r.sector;
  switch (r.outcome) {
    case CRescueCopy::kMediumGone:
    case CRescueCopy::kMediumChanged:
      std::fprintf(stderr, "kelvoran-cli: the medium %s MO %d at sector %llu; the backup is not complete (%s says what is read)\n",
                   r.outcome == CRescueCopy::kMediumGone ? "left" : "was exchanged in", n, reached, mapPath.c_str());
      CMessageHelper(*ctx.ui).ShowMessage(static_cast<uint32_t>(r.message));
      return kExitFailed;
    case CRescueCopy::kOtherMedium:
      std::fprintf(stderr,
                   "kelvoran-cli: the medium in MO %d is not the one %s was read from (sector %llu differs from the "
                   "image); nothing read: put that medium back to carry on, or name another image\n",
                   n, image.c_str(), reached);
      return kExitFailed;
    case CRescueCopy::kStopped:
      std::fprintf(stderr,
                   "kelvoran-cli: backup stopped at sector %llu; %s says what is left: run the same command to "
                   "carry on\n",
                   reached, mapPath.c_str());
      return kExitFailed;
    case CRescueCopy::kImageFailed:
      std::fprintf(stderr, "kelvoran-cli: cannot write the image: %s; the backup is not complete\n", r.error.c_str());
      return kExitFailed;
    case CRescueCopy::kMapFailed:
      std::fprintf(stderr, "kelvoran-cli: cannot write the map: %s; the backup is not complete\n",
                   r.error.empty() ? mapPath.c_str() : r.error.c_str());
      return kExitFailed;
    default:
      break;
  }
  if (r.badSectors == 0) {
    std::printf("MO %d: %s of %u bytes read into %s (map %s)\n", n, Sectors(dev.totalSectors()).c_str(), bps,
                image.c_str(), mapPath.c_str());
    return kExitOk;
  }
  std::printf("MO %d: %llu of %u sectors read into %s; %s unreadable, listed in %s\n", n,
              static_cast<unsigned long long>(dev.totalSectors() - r.badSectors), dev.totalSectors(), image.c_str(),
              Sectors(r.badSectors).c_str(), mapPath.c_str());
  return kExitFailed;
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Under the restore's question: which image, how large and how old, onto which drive, and
// what that drive's medium holds now, so that a wrong file or a wrong drive shows before Yes.
std::string RestoreQuestionDetail(Context& ctx, int n, const std::string& image, int imageFd, uint64_t imageBytes) {
  std::string text = "Image " + image + ": " + Megabytes(imageBytes);
  struct stat st;
  if (::fstat(imageFd, &st) == 0) {
    char when[32];
    struct tm local;
    if (::localtime_r(&st.st_mtime, &local) && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local))
      text += std::string(", written ") + when;
  }
  const std::string device = ctx.doc->DeviceText(n);
  text += "\r\nonto MO " + std::to_string(n) + (device.empty() ? std::string() : " (" + device + ")") + ", which holds ";
  const CMoDrive* d = ctx.doc->drive(n);
  std::string holds;
  if (d) {
    holds = DescribeOverwrittenList(IdentifiedVolumes(d->mediaInfo, d->contents));
    if (holds.empty()) holds = DescribeContents(d->contents);
    if (holds == "blank") holds = "nothing: it is blank";
  }
  text += holds.empty() ? std::string("nothing KELVORAN can name") : holds;
  return text + ".";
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
  const std::string mapPath = a.map.empty() ? image + ".map" : a.map;
  NamedFiles files;
  machine::UserPath imagePath;
  if (!files.Load(ctx) || !files.Locate(image, &imagePath)) return kExitFailed;
  std::string why;
  // An image may be a block device: a disk copied from another drive.
  const int imageFd = imagePath.OpenForReading(true, &why);
  if (imageFd < 0) {
    std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
    return kExitFailed;
  }
  auto in = machine::UserImageFile(imagePath, imageFd);
  if (!files.Apart(imagePath, imageFd)) return kExitFailed;

  // The map says which medium the image came from and what of it could be read.
  MapAt mapAt;
  if (!LoadMapAt(files, mapPath, &imagePath, &mapAt)) return kExitFailed;
  const std::string& mapText = mapAt.text;
  CRescueMap map(0, 0);
  const bool haveMap = mapAt.present;
  if (haveMap) {
    if (!CRescueMap::Parse(mapText, &map, &why, a.sectorSize)) {
      std::fprintf(stderr, "kelvoran-cli: %s: %s\n", mapPath.c_str(), why.c_str());
      return kExitFailed;
    }
  } else if (!a.map.empty()) {
    std::fprintf(stderr, "kelvoran-cli: cannot read the map %s: missing\n", mapPath.c_str());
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
  const MO_IMAGE_SECTOR_SIZE guess = tools::GuessImageFdSectorSize(imageFd, in->Size());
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
  // A map ddrescue made is checked against the sector size now known: a block that ends
  // inside a sector would put what follows it at the wrong place.
  if (haveMap && map.bytesPerSector() == 0 && !map.FitSectors(bps, &why)) {
    std::fprintf(stderr, "kelvoran-cli: %s: %s; nothing written\n", mapPath.c_str(), why.c_str());
    return kExitFailed;
  }
  const uint64_t imageBytes = haveMap ? map.totalBytes() : in->Size();
  if (haveMap && in->Size() > imageBytes) {
    std::fprintf(stderr, "kelvoran-cli: %s is larger than the medium its map %s describes\n", image.c_str(),
                 mapPath.c_str());
    return kExitFailed;
  }

  // What the medium holds now, for the question: read before the copy takes the medium.
  if (CMoDrive* d = ctx.doc->drive(n)) d->Request(REQ_SCAN);
  CMoDevice dev(ctx.host, static_cast<uint32_t>(n));
  if (!OpenMedium(ctx, dev, n, true)) return kExitFailed;
  const uint64_t sectors = imageBytes / bps;
  switch (CRescueCopy::CheckRestore(haveMap ? &map : nullptr, in->Size(), bps, dev.bytesPerSector(),
                                    dev.totalSectors(), a.allowIncomplete)) {
    case CRescueCopy::kRestoreFits:
      break;
    case CRescueCopy::kNotWholeSectors:
      std::fprintf(stderr, "kelvoran-cli: %s holds no whole number of %u-byte sectors\n", image.c_str(), bps);
      return kExitFailed;
    case CRescueCopy::kOtherSectorSize:
      std::fprintf(stderr, "kelvoran-cli: MO %d has %u-byte sectors; %s was made from a medium of %u-byte sectors\n",
                   n, dev.bytesPerSector(), image.c_str(), bps);
      return kExitFailed;
    case CRescueCopy::kMediumTooSmall:
      std::fprintf(stderr, "kelvoran-cli: the medium in MO %d holds %u sectors; %s needs %llu\n", n,
                   dev.totalSectors(), image.c_str(), static_cast<unsigned long long>(sectors));
      return kExitFailed;
    case CRescueCopy::kImageTooShort:
      std::fprintf(stderr,
                   "kelvoran-cli: %s holds %llu bytes, but its map %s says the medium held %llu: it was cut short; "
                   "nothing written\n",
                   image.c_str(), static_cast<unsigned long long>(in->Size()), mapPath.c_str(),
                   static_cast<unsigned long long>(imageBytes));
      return kExitFailed;
    case CRescueCopy::kIncomplete: {
      const uint64_t bad = map.SectorsWith(CRescueMap::kBadSector);
      const uint64_t untried = map.SectorsWith(CRescueMap::kNonTried);
      std::fprintf(stderr,
                   "kelvoran-cli: the backup in %s is not complete (%s never tried, %s unreadable, see %s); carry it "
                   "on with backup, or give --allow-incomplete to write only what it holds; nothing written\n",
                   image.c_str(), Sectors(untried).c_str(), Sectors(bad).c_str(), mapPath.c_str());
      return kExitFailed;
    }
  }
  {
    CMessageHelper messages(*ctx.ui);
    if (messages.ShowMessage(QST_ALL_DATA_LOST, RestoreQuestionDetail(ctx, n, image, imageFd, in->Size())) !=
        platform::kIdYes) {
      std::fprintf(stderr, "kelvoran-cli: nothing written\n");
      return kExitFailed;
    }
  }

  StopSignals signals;
  CDeviceSectorIo io(dev, [] { return StopSignals::Requested(); });
  CRescueCopy copy(io, bps, dev.totalSectors());
  Progress progress("restore", imageBytes);
  copy.SetProgress(std::ref(progress));
  const RESCUE_RESULT r = copy.Restore(haveMap ? &map : nullptr, *in);
  dev.Close();

  const unsigned long long reached = r.sector;
  const std::string amounts = Megabytes(r.bytesWritten) + " written, " + Megabytes(r.bytesEqual) + " already equal";
  switch (r.outcome) {
    case CRescueCopy::kImageFailed:
      std::fprintf(stderr, "kelvoran-cli: cannot read %s; MO %d is only partly restored (up to sector %llu)\n",
                   r.error.c_str(), n, reached);
      return kExitFailed;
    case CRescueCopy::kMediumGone:
    case CRescueCopy::kMediumChanged:
      std::fprintf(stderr, "kelvoran-cli: the medium %s MO %d at sector %llu; it is only partly restored (%s)\n",
                   r.outcome == CRescueCopy::kMediumGone ? "left" : "was exchanged in", n, reached, amounts.c_str());
      CMessageHelper(*ctx.ui).ShowMessage(static_cast<uint32_t>(r.message));
      return kExitFailed;
    case CRescueCopy::kStopped:
      std::fprintf(stderr, "kelvoran-cli: restore stopped at sector %llu; MO %d is only partly restored (%s)\n", reached,
                   n, amounts.c_str());
      return kExitFailed;
    default:
      break;
  }

  // The fresh scan is what the user and the program now see on the medium.
  CMoDrive& d = *ctx.doc->drive(n);
  d.Request(REQ_SCAN);
  d.viewStale = 1;
  const std::string size = std::to_string(d.mediaInfo.totalSectors) + " x " + std::to_string(d.mediaInfo.bytesPerSector);
  std::printf("MO %-2d  %-15s  %-18s  letters %s\n", n, FormatName(d.mediaInfo.formatType).c_str(), size.c_str(),
              LettersText(d.mediaInfo).c_str());
  // The last line says what the medium now holds.
  if (r.badSectors > 0) {
    std::printf("MO %d: %s did not take their data, the first at sector %llu (%s); the medium is not a true copy of %s\n",
                n, Sectors(r.badSectors).c_str(), static_cast<unsigned long long>(r.firstBad), amounts.c_str(),
                image.c_str());
    return kExitFailed;
  }
  if (r.untried + r.unreadable > 0) {
    std::printf("MO %d: what %s holds written and verified (%s); %s never tried and %s unreadable in the backup "
                "left as they were (see %s)\n",
                n, image.c_str(), amounts.c_str(), Sectors(r.untried).c_str(), Sectors(r.unreadable).c_str(),
                mapPath.c_str());
    return kExitFailed;
  }
  std::printf("MO %d: %s of %u bytes written from %s and verified (%s)\n", n, Sectors(sectors).c_str(), bps,
              image.c_str(), amounts.c_str());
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
  // The map is looked at before the check: what stands at its name must be a map to be
  // replaced by one.
  NamedFiles files;
  MapAt mapAt;
  if (!mapPath.empty()) {
    if (!files.Load(ctx) || !LoadMapAt(files, mapPath, nullptr, &mapAt)) return kExitFailed;
    if (mapAt.present) {
      CRescueMap old(0, 0);
      std::string why;
      if (!CRescueMap::Parse(mapAt.text, &old, &why)) {
        std::fprintf(stderr, "kelvoran-cli: %s exists and is not a map (%s); name another file\n", mapPath.c_str(),
                     why.c_str());
        return kExitFailed;
      }
    }
  }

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
    CRescueMap map(bps, total);
    for (const MO_SECTOR_RANGE& r : check.unreadable())
      map.Mark(uint64_t{r.start} * bps, uint64_t{r.count} * bps, CRescueMap::kBadSector);
    mapAt.path.RemoveStaleTemporaries();
    std::string error;
    mapSaved = mapAt.path.ReplaceText(map.Format(0, false), &mapAt.id, &error);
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
