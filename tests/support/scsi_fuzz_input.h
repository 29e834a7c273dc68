#pragma once
// The SCSI layer on replies a fuzz input makes up: a transport that answers each command
// block in turn from the input, and every command of ScsiDrive run over it.
//   byte 0      which commands run (bit k: command k of TEST UNIT READY, READ CAPACITY,
//               MODE SENSE, PREVENT, FORMAT UNIT with its polls, VERIFY, START STOP)
//   then        replies: outcome (value % 4: done, timeout, transport error, OS error),
//               status, sense length and bytes, data length and bytes
// When the input runs out every command ends GOOD with no data.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// What went wrong, empty when the rules held.
std::string ScsiFuzzDifference(const uint8_t* data, size_t size);

}  // namespace testsupport
