// `eject N`: as the Eject command of the program: open the drive for editing, ask 183, eject.
#include <cstdio>

#include "app/resource_ids.h"
#include "app/kelvoran_doc.h"
#include "tools/kelvoran-cli/cli.h"

namespace cli {


int EjectCommand(Context& ctx) {
  if (ctx.args.size() != 1) {
    std::fprintf(stderr, "usage: kelvoran-cli eject N\n");
    return kExitUsage;
  }
  const int n = DriveArgument(ctx, ctx.args[0]);
  if (n == kDriveRefused) return kExitFailed;
  if (n < 0) return NoSuchDrive(ctx.args[0]);
  CKELVORANDoc& doc = *ctx.doc;
  // Without a view there is no Format command to run, so the open asks no format question.
  if (doc.BeginEdit(n, 0) != 1) return kExitFailed;
  if (doc.backup().ntfsPresent != 0) {
    // The program offers no Eject for a medium with NTFS volumes.
    std::fprintf(stderr, "kelvoran-cli: MO %d holds an NTFS volume; the program does not eject it\n", n);
    doc.CancelEdit();
    return kExitFailed;
  }
  if (doc.ShowDocMessage(QST_EJECT) != platform::kIdYes) {
    doc.CancelEdit();
    return kExitFailed;
  }
  doc.Eject();
  // The eject's own result (message 172 was shown on failure), not the rescan's; and the
  // rescan must find the drive empty.
  if (doc.ejectResult() != 1 || doc.drive(n)->mediaInfo.formatType != FT_NO_MEDIA) return kExitFailed;
  std::printf("MO %d: ejected\n", n);
  return kExitOk;
}

}  // namespace cli
