// `scan N`: REQ_SCAN through the drive's worker, then the record and its layout view.
// `scan --image FILE`: the same on a temporary one-drive machine holding the image read-only.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/kelvoran_doc.h"
#include "device/drive_letter_settings.h"
#include "platform/machine/drive_store.h"
#include "platform/machine/factories.h"
#include "platform/machine/text_file.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/drive_report.h"

namespace cli {

namespace {

// The words of scan after --image FILE and --sector-size B are taken out.
struct ScanArgs {
  std::string image;
  uint32_t sectorSize = 512;
  std::vector<std::string> rest;
  std::string error;
};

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
      }
    } else {
      s.rest.push_back(args[i]);
    }
  }
  return s;
}

}  // namespace

bool MakeImageMachine(const std::vector<std::string>& args, const std::string& dir, std::string* error) {
  ScanArgs s = ParseScanArgs(args);
  if (!s.error.empty() || s.image.empty() || !s.rest.empty()) {
    *error = s.error.empty() ? "usage: kelvoran-cli scan --image FILE [--sector-size B] [--json]" : s.error;
    return false;
  }
  char resolved[PATH_MAX];
  struct stat st;
  if (!::realpath(s.image.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = s.image + ": not a readable image file";
    return false;
  }
  const uint64_t sectors = static_cast<uint64_t>(st.st_size) / s.sectorSize;
  if (sectors == 0 || sectors > UINT32_MAX) {
    *error = s.image + ": no whole number of sectors of " + std::to_string(s.sectorSize) + " bytes fits";
    return false;
  }
  machine::MachinePaths paths{dir};
  if (!machine::MakeDirs(dir) || !machine::InitMachine(paths, machine::InitOptions{true, true}, error)) return false;
  machine::DriveStore store(paths);
  const bool stored = store.Update(
      [&](machine::MachineState& state, std::string*) {
        machine::Medium m;
        m.name = "image";
        m.image = resolved;
        m.bytesPerSector = s.sectorSize;
        m.sectors = static_cast<uint32_t>(sectors);
        m.readOnlyImage = true;  // the user's file is only read
        state.drives.push_back(machine::Drive{});
        state.media[m.name] = m;
        state.Insert(0, m.name);
        return true;
      },
      error);
  if (!stored || !machine::Boot(paths, 1, error)) return false;
  // No letters, and settings that say so, so that start-up finds nothing to warn about.
  auto registry = machine::MakeRegistry(paths);
  if (!registry || !CDriveLetterSettings(*registry).WriteLetters(0, 0, "")) {
    *error = "cannot write the driver settings of the temporary machine";
    return false;
  }
  return true;
}

int ScanCommand(Context& ctx) {
  ScanArgs s = ParseScanArgs(ctx.args);
  const bool image = !s.image.empty();
  if (!s.error.empty() || s.rest.size() != (image ? 0u : 1u)) {
    std::fprintf(stderr, "usage: kelvoran-cli scan N [--json] | scan --image FILE [--sector-size B] [--json]\n");
    return kExitUsage;
  }
  const int n = image ? 0 : DriveArgument(ctx, s.rest[0]);
  if (n < 0) {
    std::fprintf(stderr, "kelvoran-cli: no drive %s\n", s.rest[0].c_str());
    return kExitUsage;
  }
  CKELVORANDoc& doc = *ctx.doc;
  CMoDrive& d = *doc.drive(n);
  if (d.Request(REQ_SCAN) != 1) {
    std::fprintf(stderr, "kelvoran-cli: the worker of MO %d does not run\n", n);
    return kExitFailed;
  }
  d.viewStale = 1;
  const MO_LAYOUT_VIEW& view = *doc.GetLayoutView(n, 1);
  if (ctx.json) {
    nlohmann::json out = {{"drive", n},
                          {"result", d.result},
                          {"errorMessage", d.errorMessage},
                          {"questionMessage", d.questionMessage},
                          {"mediaInfo", MediaInfoJson(d.mediaInfo)},
                          {"layoutView", LayoutViewJson(view)}};
    if (image) out["image"] = s.image;
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    PrintDriveText(d, view);
  }
  return kExitOk;
}

}  // namespace cli
