// kelvoran-cli whose attached drive answers from the SCSI drive model instead of the device:
// the whole program, with KELVORAN_SCSI_MODEL read before main.
#include "support/scsi_drive_model.h"

namespace {
const bool kInstalled = (testsupport::InstallScsiModelFromEnvironment(), true);
}  // namespace
