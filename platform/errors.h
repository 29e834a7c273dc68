#pragma once
#include <cstdint>

namespace platform {

// System error values, with their NT numbers: the program tells these apart
// (not ready = no medium, CRC = data error, ...), so every host must keep them distinct.
enum class Error : uint32_t {
  kSuccess = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kWriteProtect = 19,
  kNotReady = 21,
  kCrc = 23,              // data error: a bad sector
  kSectorNotFound = 27,   // a transfer that would cross the end of the medium or volume
  kWriteFault = 29,
  kReadFault = 30,
  kGenFailure = 31,
  kSharingViolation = 32,
  kFileExists = 80,
  kInvalidParameter = 87,
  kBrokenPipe = 109,
  kSemTimeout = 121,      // a device command that did not complete in its time
  kInsufficientBuffer = 122,
  kAlreadyExists = 183,
  kNoMoreItems = 259,
  kOperationAborted = 995,  // a wait given up at the stop event
  kDirectory = 267,       // bad starting directory
  kNoDataDetected = 1104, // a blank check: sectors never written since the physical format (MO media have them)
  kMediaChanged = 1110,   // the medium may have changed since the last access (a unit attention)
  kIoDevice = 1117,       // the device itself failed (a hardware error)
  kTimeout = 1460,
};

inline bool Ok(Error e) { return e == Error::kSuccess; }
inline uint32_t Code(Error e) { return static_cast<uint32_t>(e); }
const char* ErrorName(Error e);

}  // namespace platform
