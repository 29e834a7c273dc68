#pragma once
// The driver's partition reader against the program's recogniser, on the medium a scan fuzz
// input describes: the volumes the program numbers must be the partitions the driver opens
// under the same numbers, so that a letter always opens the volume shown under it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/mo_media_info.h"
#include "platform/machine/factories.h"

namespace testsupport {

// The partitions the record numbers, 1 to 30 as index 0 to 29, as the driver must give them:
// a region that does not lie wholly on the medium as {0, 0}.
std::vector<machine::PartitionRegion> NumberedVolumes(const MO_MEDIA_INFO& info);

// Empty when the driver and the record agree, else what differs. Also checks that every
// lettered item of the record's layout view lies where its letter's partition lies.
std::string CompareWithDriver(const MO_MEDIA_INFO& info, const std::vector<machine::PartitionRegion>& driver);

// Scans the medium a scan fuzz input describes and reads it with the driver's reader: what
// differs, empty when they agree (or the input describes no medium).
std::string PartitionsFuzzDifference(const uint8_t* data, size_t size, uint32_t* formatType = nullptr);

}  // namespace testsupport
