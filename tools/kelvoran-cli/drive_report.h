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
nlohmann::json MediaInfoJson(const MO_MEDIA_INFO& info);
nlohmann::json LayoutViewJson(const MO_LAYOUT_VIEW& view);
// The record's layout name and geometry, then one line per item of the view.
void PrintDriveText(const CMoDrive& drive, const MO_LAYOUT_VIEW& view);

}  // namespace cli
