#include "platform/errors.h"

namespace platform {

const char* ErrorName(Error e) {
  switch (e) {
    case Error::kSuccess: return "success";
    case Error::kInvalidFunction: return "invalid function";
    case Error::kFileNotFound: return "file not found";
    case Error::kPathNotFound: return "path not found";
    case Error::kAccessDenied: return "access denied";
    case Error::kInvalidHandle: return "invalid handle";
    case Error::kWriteProtect: return "write protected";
    case Error::kNotReady: return "not ready";
    case Error::kCrc: return "data error (CRC)";
    case Error::kSectorNotFound: return "sector not found";
    case Error::kWriteFault: return "write fault";
    case Error::kReadFault: return "read fault";
    case Error::kGenFailure: return "general failure";
    case Error::kSharingViolation: return "sharing violation";
    case Error::kFileExists: return "file exists";
    case Error::kInvalidParameter: return "invalid parameter";
    case Error::kBrokenPipe: return "broken pipe";
    case Error::kInsufficientBuffer: return "insufficient buffer";
    case Error::kAlreadyExists: return "already exists";
    case Error::kNoMoreItems: return "no more items";
    case Error::kDirectory: return "bad starting directory";
    case Error::kSemTimeout: return "device command timed out";
    case Error::kIoDevice: return "device I/O error";
    case Error::kOperationAborted: return "operation aborted";
    case Error::kNoDataDetected: return "no data detected";
    case Error::kMediaChanged: return "media changed";
    case Error::kTimeout: return "timeout";
  }
  return "unknown error";
}

}  // namespace platform
