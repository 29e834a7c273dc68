// `list`: the drives as the document scanned them at start.
#include <cstdio>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/kelvoran_app.h"
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "tools/kelvoran-cli/cli.h"
#include "tools/kelvoran-cli/drive_report.h"

namespace cli {

namespace {

// Every MO device of the machine, those past the document's 32 too, whose running letters
// differ from the driver settings: the drives that message 210 is about.
std::vector<int> DrivesWithOtherLetters(Context& ctx) {
  return ctx.app->DrivesWithChangedLetters(ctx.app->CountMoDevices());
}

}  // namespace

int ListCommand(Context& ctx) {
  if (!ctx.args.empty()) {
    std::fprintf(stderr, "kelvoran-cli: list takes no arguments\n");
    return kExitUsage;
  }
  CKELVORANDoc& doc = *ctx.doc;
  if (ctx.json) {
    nlohmann::json out = {{"machine", ctx.machine->paths().root}, {"drives", nlohmann::json::array()}};
    for (int i = 0; i < doc.driveCount(); ++i) {
      const CMoDrive& d = *doc.drive(i);
      const int16_t* scsi = doc.GetScsiAddress(i);
      nlohmann::json j = {{"drive", i},
                          {"state", doc.GetDriveState(i)},
                          {"formatType", d.mediaInfo.formatType},
                          {"formatName", FormatName(d.mediaInfo.formatType)},
                          {"bytesPerSector", d.mediaInfo.bytesPerSector},
                          {"totalSectors", d.mediaInfo.totalSectors},
                          {"notEditable", d.mediaInfo.notEditable},
                          {"letters", LettersJson(d.mediaInfo)}};
      j["scsi"] = scsi ? nlohmann::json{{"port", scsi[0]}, {"path", scsi[1]}, {"target", scsi[2]}, {"lun", scsi[3]}}
                       : nlohmann::json(nullptr);
      const std::string device = doc.DeviceText(i);
      j["device"] = device.empty() ? nlohmann::json(nullptr) : nlohmann::json(device);
      out["drives"].push_back(j);
    }
    out["lettersDiffer"] = DrivesWithOtherLetters(ctx);
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  for (int i = 0; i < doc.driveCount(); ++i) {
    const CMoDrive& d = *doc.drive(i);
    std::string size = d.mediaInfo.totalSectors
                           ? std::to_string(d.mediaInfo.totalSectors) + " x " + std::to_string(d.mediaInfo.bytesPerSector) +
                                 " (" +
                                 std::to_string(CMessageHelper::SectorsToMegabytes(d.mediaInfo.totalSectors,
                                                                                   d.mediaInfo.bytesPerSector, 0)) +
                                 " MB)"
                           : "-";
    const std::string device = doc.DeviceText(i);
    std::printf("MO %-2d  SCSI %-9s  %-15s  %-25s  letters %s%s\n", i, ScsiText(doc.GetScsiAddress(i)).c_str(),
                FormatName(d.mediaInfo.formatType).c_str(), size.c_str(), LettersText(d.mediaInfo).c_str(),
                device.empty() ? "" : ("  device " + device).c_str());
  }
  const std::vector<int> differ = DrivesWithOtherLetters(ctx);
  if (!differ.empty()) {
    std::string names;
    for (int i : differ) names += (names.empty() ? "MO " : ", MO ") + std::to_string(i);
    std::printf("letters differ from the driver settings: %s\n", names.c_str());
  }
  return kExitOk;
}

}  // namespace cli
