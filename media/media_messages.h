#pragma once
// Message and question numbers the scan and the writers leave for the front end. They live
// here, below app/, because the core returns them; app/resource_ids.h holds every other
// number and includes this one, so each number has one name.
#include <cstdint>

constexpr int32_t MSG_CANNOT_LOCK = 164;
constexpr int32_t MSG_WRITE_PROTECTED = 165;
constexpr int32_t MSG_NOT_READY = 166;
constexpr int32_t MSG_UNSUPPORTED_FORMAT = 167;
// The user may not open the drive; no text of the string table: the host tells why.
constexpr int32_t MSG_PERMISSION_DENIED = 178;
constexpr int32_t QST_NOT_PHYSICALLY_FORMATTED = 211;
