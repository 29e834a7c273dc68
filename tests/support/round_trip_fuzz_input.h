#pragma once
// The round trip of an edit: a drive's medium scanned for editing, a sequence of editor
// operations chosen by the input (each as its dialog would ask for it, on an item whose
// command the view offers), and after every operation that succeeded the writers put the
// edit onto a copy of the medium, which is scanned again. The layout read back must be the
// one the editor holds, and a layout the editor left editable must scan as editable.
//
//   byte 0      number of operations (value % 9), then 4 bytes per operation:
//               kind (Format, Create, Create Extended, Delete, Reformat, Label, Convert;
//               value % 7), item, size (0-255 across the dialog's range), options
//   then        a drive in the host fuzz input form (support/host_fuzz_input.h); its faults
//               and states other than the medium's format are left out
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// What went wrong, empty when every round trip held.
std::string RoundTripFuzzDifference(const uint8_t* data, size_t size);

}  // namespace testsupport
