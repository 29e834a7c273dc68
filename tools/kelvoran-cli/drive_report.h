#pragma once
// How kelvoran-cli shows a drive as the document holds it: a one-line summary, the record
// and its layout view as text, and the same as JSON.
#include <nlohmann/json.hpp>
#include <string>

#include "app/mo_drive.h"

namespace cli {

std::string FormatName(uint32_t formatType);
std::string ScsiText(const int16_t* scsi);
// "E:1 F:2", from the record's letter map.
std::string LettersText(const MO_MEDIA_INFO& info);
nlohmann::json LettersJson(const MO_MEDIA_INFO& info);
// Keys in the record's field order; only the body of the record's format type, and only
// its valid records up to their counts.
nlohmann::ordered_json MediaInfoJson(const MO_MEDIA_INFO& info);
nlohmann::ordered_json LayoutViewJson(const MO_LAYOUT_VIEW& view);
// "Delete, Create, Label" from command flags; "-" for none.
std::string CommandNames(uint32_t commands);
// The layout name and geometry, one line per table, entry, partition or volume of the
// record, then the view's items as a person reads them.
void PrintDriveText(const CMoDrive& drive, const MO_LAYOUT_VIEW& view);
// Where a scan found the extended chain broken: the sector, why, and the partitions before
// it with their numbers and letters. Nothing (null JSON) for an intact chain.
nlohmann::ordered_json ChainBreakJson(const CMoDrive& drive);
void PrintChainBreak(const CMoDrive& drive);
// What the scan identified of other systems: each file system, table, partition or blank
// area with its type, label, UUID, offset and size.
nlohmann::ordered_json ContentsJson(const CMoDrive& drive);
void PrintContents(const CMoDrive& drive);

}  // namespace cli
