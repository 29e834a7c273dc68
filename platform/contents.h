#pragma once
// What a medium holds where none of the program's own layouts is found: file systems and
// partition tables of other systems, as the host's identification library knows them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_files.h"
#include "platform/errors.h"

namespace platform {

struct FoundContent {
  enum class Kind : uint8_t {
    kFileSystem,      // a volume: type "hfs", "hfsplus", "udf", "iso9660", "ext4", "exfat", "vfat", ...
    kPartitionTable,  // type "mac", "gpt", "dos", "bsd", "pc98", ...
    kPartition,       // one entry of the table before it; type is the entry's own type or name
    kBlank,           // all zero where a table or file system would begin, in the middle and at the end
    kData,            // blank where a table or file system would begin, yet data lies further on
  };
  Kind kind = Kind::kFileSystem;
  std::string type;
  std::string version;  // as the library gives it ("FAT16", "ext4" 1.0 ...); may be empty
  std::string label;
  std::string uuid;
  uint64_t offset = 0;  // bytes from the medium's start
  uint64_t size = 0;    // bytes

  bool operator==(const FoundContent&) const = default;
};

class IContents {
 public:
  virtual ~IContents() = default;
  // What the bytes [offset, offset + size) of the medium open on medium hold, probed at the
  // medium's sector size: file systems, partition tables with their partitions (and what each
  // of those holds), or one kBlank entry. An empty list when something is there that nothing
  // recognises. kInvalidFunction when the host cannot look behind this handle; kCrc when the
  // area cannot be read.
  virtual Error Identify(IDeviceHandle& medium, uint64_t offset, uint64_t size, uint32_t bytesPerSector,
                         std::vector<FoundContent>* out) = 0;
};

}  // namespace platform
