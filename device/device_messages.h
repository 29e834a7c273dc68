#pragma once
// The messages the drive gate leaves when a medium cannot be opened or used as asked. They
// live in the lowest layer that returns them; media/media_messages.h and app/resource_ids.h
// include this header, so each number has one name.
#include <cstdint>

constexpr int32_t MSG_CANNOT_LOCK = 164;
constexpr int32_t MSG_WRITE_PROTECTED = 165;
constexpr int32_t MSG_NOT_READY = 166;
// The user may not open the drive; no text of the string table: the host tells why.
constexpr int32_t MSG_PERMISSION_DENIED = 178;
