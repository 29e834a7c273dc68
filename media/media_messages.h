#pragma once
// Message and question numbers the scan and the writers leave for the front end. They live
// here, below app/, because the core returns them; app/resource_ids.h holds every other
// number and includes this one, so each number has one name.
#include <cstdint>

#include "device/device_messages.h"

constexpr int32_t MSG_UNSUPPORTED_FORMAT = 167;
constexpr int32_t QST_NOT_PHYSICALLY_FORMATTED = 211;
