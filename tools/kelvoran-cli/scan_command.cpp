// `scan N`: REQ_SCAN through the drive's worker, then the record and its layout view.
// `scan --image FILE`: the same on a one-drive machine in memory holding the image read-only.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/found_contents.h"
#include "app/resource_ids.h"
#include "app/kelvoran_doc.h"
#include "platform/machine/drive_store.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/drive_report.h"
#include "tools/image_file_sector_size.h"

namespace cli {

namespace {


// The words of scan after --image FILE, --sector-size B and the flags are taken out.
struct ScanArgs {
  std::string image;
  uint32_t sectorSize = 512;
  bool sectorSizeGiven = false;
  bool edit = false;
  bool stats = false;
  std::vector<std::string> rest;
  std::string error;
};

const char kScanUsage[] =
    "usage: kelvoran-cli scan N [--edit] [--json] [--stats] | "
    "scan --image FILE [--sector-size B] [--json] [--stats]";

ScanArgs ParseScanArgs(const std::vector<std::string>& args) {
  ScanArgs s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--image" || args[i] == "--sector-size") {
      if (i + 1 >= args.size()) {
        s.error = "usage: " + args[i] + " needs a value";
        return s;
      }
      if (args[i] == "--image") {
        s.image = args[++i];
      } else {
        char* end = nullptr;
        const unsigned long v = std::strtoul(args[++i].c_str(), &end, 10);
        if (!end || *end || v == 0 || v > 65536) {
          s.error = "usage: bad sector size " + args[i];
          return s;
        }
        s.sectorSize = static_cast<uint32_t>(v);
        s.sectorSizeGiven = true;
      }
    } else if (args[i] == "--edit") {
      s.edit = true;
    } else if (args[i] == "--stats") {
      s.stats = true;
    } else {
      s.rest.push_back(args[i]);
    }
  }
  return s;
}

// The sector size the image is read with: the one given, else the one its contents give.
struct ImageSectorSize {
  uint32_t bytesPerSector = 512;
  std::string reason;
  std::vector<std::string> disagreements;
};

bool ResolveSectorSize(const ScanArgs& s, const std::string& path, ImageSectorSize* out, std::string* error) {
  MO_IMAGE_SECTOR_SIZE guess;
  if (!tools::GuessImageFileSectorSize(path, &guess, error)) return false;
  out->bytesPerSector = s.sectorSizeGiven ? s.sectorSize : guess.bytesPerSector;
  out->reason = s.sectorSizeGiven ? "given with --sector-size" : guess.reason;
  out->disagreements = SectorSizeDisagreements(guess, out->bytesPerSector);
  return true;
}

}  // namespace

std::unique_ptr<machine::Machine> MakeImageMachine(const std::vector<std::string>& args, std::string* error) {
  ScanArgs s = ParseScanArgs(args);
  if (!s.error.empty() || s.image.empty() || !s.rest.empty() || s.edit) {
    *error = s.error.empty() ? kScanUsage : s.error;
    return nullptr;
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (!::realpath(s.image.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = s.image + ": not a readable image file";
    return nullptr;
  }
  ImageSectorSize size;
  if (!ResolveSectorSize(s, resolved, &size, error)) return nullptr;
  const uint64_t sectors = static_cast<uint64_t>(st.st_size) / size.bytesPerSector;
  if (sectors == 0 || sectors > UINT32_MAX) {
    *error = s.image + ": no whole number of sectors of " + std::to_string(size.bytesPerSector) + " bytes fits";
    return nullptr;
  }
  std::string why;
  auto m = machine::Machine::ForImage(resolved, size.bytesPerSector, static_cast<uint32_t>(sectors), &why);
  if (!m) *error = s.image + ": not a readable image file (" + why + ")";
  return m;
}

int ScanCommand(Context& ctx) {
  ScanArgs s = ParseScanArgs(ctx.args);
  const bool image = !s.image.empty();
  // --edit locks the volumes of a drive; an image's temporary machine has nothing to lock.
  if (!s.error.empty() || s.rest.size() != (image ? 0u : 1u) || (image && s.edit) ||
      (!image && s.sectorSizeGiven)) {
    std::fprintf(stderr, "%s\n", s.error.empty() ? kScanUsage : s.error.c_str());
    return kExitUsage;
  }
  int n = 0;
  if (!image) {
    const std::string& word = s.rest[0];
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "kelvoran-cli: '%s' is not a drive number\n%s\n", word.c_str(), kScanUsage);
      return kExitUsage;
    }
    n = DriveArgument(ctx, word);
    if (n == kDriveRefused) return kExitFailed;
    if (n < 0) return NoSuchDrive(word);
  } else {
    ctx.doc->StartDrive(0);
  }
  ImageSectorSize size;
  if (image) {
    std::string why;
    if (!ResolveSectorSize(s, s.image, &size, &why)) {
      std::fprintf(stderr, "kelvoran-cli: %s\n", why.c_str());
      return kExitFailed;
    }
    for (const std::string& line : size.disagreements)
      std::fprintf(stderr, "kelvoran-cli: warning: %s: %s\n", s.image.c_str(), line.c_str());
  }
  CKELVORANDoc& doc = *ctx.doc;
  CMoDrive& d = *doc.drive(n);
  if (d.Request(s.edit ? REQ_OPEN : REQ_SCAN) != 1) {
    std::fprintf(stderr, "kelvoran-cli: the worker of MO %d does not run\n", n);
    return kExitFailed;
  }
  // Taken before REQ_CLOSE, which answers with its own (empty) outcome.
  int32_t result = d.result, errorMessage = d.errorMessage, questionMessage = d.questionMessage;
  // The image is opened read-only on purpose: that is no write protection to blame the
  // user's file for.
  const bool readOnlyImage = image && errorMessage == MSG_WRITE_PROTECTED;
  if (readOnlyImage) errorMessage = 0;
  const CMoDrive::SCAN_STATS stats = d.scanStats;
  if (s.edit) d.Request(REQ_CLOSE);
  d.result = result;
  d.errorMessage = errorMessage;
  d.questionMessage = questionMessage;
  d.viewStale = 1;
  const MO_LAYOUT_VIEW& view = *doc.GetLayoutView(n, 1);
  if (ctx.json) {
    nlohmann::ordered_json out;
    out["drive"] = n;
    if (image) {
      out["image"] = s.image;
      out["readOnly"] = true;
      out["sectorSize"] = {{"bytes", size.bytesPerSector},
                           {"given", s.sectorSizeGiven},
                           {"reason", size.reason},
                           {"disagreements", size.disagreements}};
    }
    out["result"] = result;
    out["errorMessage"] = errorMessage;
    out["questionMessage"] = questionMessage;
    if (s.edit) out["volumesLocked"] = result == 1 ? 1 : 0;
    out["mediaInfo"] = MediaInfoJson(d.mediaInfo);
    out["layoutView"] = LayoutViewJson(view);
    if (view.notEditable) out["notEditableReason"] = NotEditableReason(d.mediaInfo, d.contents);
    if (d.chainBreak.reason != CHAIN_INTACT) out["chainBreak"] = ChainBreakJson(d);
    out["contents"] = ContentsJson(d);
    if (s.stats) out["stats"] = {{"sectorsRead", stats.sectors}, {"reads", stats.reads}, {"bytesRead", stats.bytes}};
    // Labels come from media anyone may have written: bytes that are not UTF-8 are replaced.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    PrintDriveText(d, view);
    // The string table has no text for it: the host says which device, and what to do.
    if (errorMessage == MSG_PERMISSION_DENIED && ctx.host.deviceFiles)
      std::printf("  %s\n", ctx.host.deviceFiles->AccessAdvice(static_cast<uint32_t>(d.index)).c_str());
    PrintChainBreak(d);
    PrintContents(d);
    if (image) std::printf("  read with %u-byte sectors: %s\n", size.bytesPerSector, size.reason.c_str());
    if (readOnlyImage) std::printf("  the image is only read; nothing is written to it\n");
    if (s.edit)
      std::printf("  %s\n", result == 1 ? "volumes locked for editing, then released"
                                         : "the volumes could not be locked for editing");
    if (s.stats)
      std::printf("  %llu sectors read in %llu reads\n", static_cast<unsigned long long>(stats.sectors),
                  static_cast<unsigned long long>(stats.reads));
  }
  return kExitOk;
}

}  // namespace cli
