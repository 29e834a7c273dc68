#pragma once
// Why a layout is shown but not edited: the rule it breaks and the partition or table that
// breaks it. The scan records its own findings in the record; the view builder adds what
// only the layout of the free areas shows. Both faces say the same through these.
#include <cstdint>
#include <string>

#include "media/mo_media_info.h"

constexpr uint8_t ER_NONE = 0;
constexpr uint8_t ER_IRREGULAR = 1;             // a table the scan took as irregular
constexpr uint8_t ER_NO_CYLINDER = 2;           // the drive gives no cylinder size
constexpr uint8_t ER_BOOT_INDICATOR = 3;        // which: table number, from 1
constexpr uint8_t ER_TYPE_WITHOUT_KIND = 4;     // which: partition number
constexpr uint8_t ER_TWO_IN_EXTENDED = 5;       // which: table number, from 1
constexpr uint8_t ER_BEYOND_END = 6;            // which: partition number, 0 the extended partition
constexpr uint8_t ER_PAST_LAST_CYLINDER = 7;    // which: partition number, 0 the extended partition
constexpr uint8_t ER_PAST_EXTENDED = 8;         // which: partition number
constexpr uint8_t ER_OVERLAP = 9;               // which: partition number, 0 a link of the chain
constexpr uint8_t ER_EXTENDED_NOT_ON_CYLINDER = 10;
constexpr uint8_t ER_TOO_MANY_PARTITIONS = 11;
constexpr uint8_t ER_GPT = 12;                  // a GPT's protective or hybrid master boot record
constexpr uint8_t ER_NSR_INCOMPLETE = 13;       // a descriptor the sequence needs is missing
constexpr uint8_t ER_NSR_IRREGULAR = 14;
constexpr uint8_t ER_NSR_TOO_MANY_PARTITIONS = 15;
constexpr uint8_t ER_NSR_BEYOND_END = 16;       // which: partition number
constexpr uint8_t ER_DISPLAY_ONLY = 17;         // KZT: the program only shows it
constexpr uint8_t ER_NO_LAYOUT = 18;            // unformatted, unknown, no medium

struct MO_EDIT_BLOCK {
  uint8_t rule = ER_NONE;
  uint32_t which = 0;
};

// Why the layout of info is not editable; rule ER_NONE when it is. Agrees with BuildView's
// notEditable: both come from the same builder.
MO_EDIT_BLOCK WhyNotEditable(const MO_MEDIA_INFO& info);
// "partition 2 ends past the last whole cylinder"; empty for ER_NONE.
std::string EditBlockText(const MO_EDIT_BLOCK& block);
// Whether table 0 holds a GPT's protective entry (type EE): the medium's partitions are
// the GPT's, and the master boot record only guards them.
bool HoldsGptEntry(const MO_MEDIA_INFO& info);
