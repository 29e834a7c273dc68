// Identification of what other systems left on a medium, by libblkid over the descriptor
// behind the driver's handle.
#include <blkid/blkid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/contents.h"
#include "platform/machine/backing_file.h"
#include "platform/machine/factories.h"

namespace machine {
namespace {

using platform::Error;
using platform::FoundContent;

// The bytes looked at for the blank test: the places where tables and file systems begin
// (an anchor of UDF lies at sector 256, 512 KiB into a medium of 2048-byte sectors), then
// as much in the middle and at the end, where the volumes of a medium whose tables were
// wiped still lie.
constexpr uint64_t kBlankBytes = 1 << 20;
// A table of another system holds a few partitions; a damaged one may claim hundreds.
constexpr int kMaxPartitions = 64;

struct ProbeDeleter {
  void operator()(blkid_struct_probe* p) const { blkid_free_probe(p); }
};
using Probe = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

std::string Value(blkid_probe pr, const char* name) {
  const char* data = nullptr;
  size_t len = 0;
  if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) return {};
  std::string s(data, len);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

Probe NewProbe(int fd, uint64_t offset, uint64_t size, uint32_t bytesPerSector) {
  Probe pr(blkid_new_probe());
  if (!pr) return nullptr;
  if (blkid_probe_set_device(pr.get(), fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) != 0)
    return nullptr;
  blkid_probe_set_sectorsize(pr.get(), bytesPerSector);
  return pr;
}

bool ReadAt(int fd, uint8_t* p, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) return false;
    if (r == 0) {
      std::memset(p, 0, n);  // a short image reads as zeros past its end, as the driver's reads do
      return true;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

// The file systems libblkid finds in the area: the one it is sure of, or every candidate
// when several claim the area (a UDF bridge medium is UDF and ISO 9660 at once).
void FileSystems(int fd, uint64_t offset, uint64_t size, uint32_t bps, std::vector<FoundContent>* out) {
  Probe pr = NewProbe(fd, offset, size, bps);
  if (!pr) return;
  blkid_probe_enable_partitions(pr.get(), 0);
  blkid_probe_enable_superblocks(pr.get(), 1);
  blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                  BLKID_SUBLKS_VERSION);
  auto take = [&] {
    FoundContent c;
    c.kind = FoundContent::Kind::kFileSystem;
    c.type = Value(pr.get(), "TYPE");
    c.version = Value(pr.get(), "VERSION");
    c.label = Value(pr.get(), "LABEL");
    c.uuid = Value(pr.get(), "UUID");
    c.offset = offset;
    c.size = size;
    if (c.type.empty()) return;
    for (const FoundContent& f : *out)
      if (f.offset == c.offset && f.type == c.type) return;
    out->push_back(std::move(c));
  };
  const int r = blkid_do_safeprobe(pr.get());
  if (r == 0) {
    take();
  } else if (r == -2) {
    blkid_reset_probe(pr.get());
    for (int k = 0; k < 8 && blkid_do_probe(pr.get()) == 0; ++k) take();
  }
}

// PC-98 media begin with their IPL ("IPL1" after the jump) and keep sixteen 32-byte entries
// in the next sector; libblkid knows no such table.
bool Pc98Table(int fd, uint64_t offset, uint64_t size, uint32_t bps, std::vector<FoundContent>* out) {
  if (size < 2ull * bps || bps < 512) return false;
  std::vector<uint8_t> s(2 * bps);
  if (!ReadAt(fd, s.data(), s.size(), offset)) return false;
  if (std::memcmp(s.data() + 4, "IPL1", 4) != 0 || s[510] != 0x55 || s[511] != 0xAA) return false;
  std::string names;
  for (int k = 0; k < 16; ++k) {
    const uint8_t* e = s.data() + bps + 32 * k;
    if (e[0] == 0 && e[1] == 0) continue;
    std::string name;
    for (int i = 16; i < 32 && e[i] != 0; ++i) name += (e[i] >= 0x20 && e[i] < 0x7F) ? static_cast<char>(e[i]) : '?';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  FoundContent c;
  c.kind = FoundContent::Kind::kPartitionTable;
  c.type = "pc98";
  c.label = names;
  c.offset = offset;
  c.size = size;
  out->push_back(std::move(c));
  return true;
}

// A partition table libblkid recognises, each of its partitions, and what each holds.
bool PartitionTable(int fd, uint64_t offset, uint64_t size, uint32_t bps, std::vector<FoundContent>* out) {
  Probe pr = NewProbe(fd, offset, size, bps);
  if (!pr) return false;
  blkid_probe_enable_superblocks(pr.get(), 0);
  blkid_probe_enable_partitions(pr.get(), 1);
  blkid_probe_set_partitions_flags(pr.get(), BLKID_PARTS_ENTRY_DETAILS);
  if (blkid_do_safeprobe(pr.get()) != 0) return false;
  blkid_partlist list = blkid_probe_get_partitions(pr.get());
  if (!list) return false;
  blkid_parttable table = blkid_partlist_get_table(list);
  FoundContent t;
  t.kind = FoundContent::Kind::kPartitionTable;
  t.type = table && blkid_parttable_get_type(table) ? blkid_parttable_get_type(table) : Value(pr.get(), "PTTYPE");
  t.uuid = table && blkid_parttable_get_id(table) ? blkid_parttable_get_id(table) : "";
  t.offset = offset;
  t.size = size;
  if (t.type.empty()) return false;
  out->push_back(t);
  const int n = std::min(blkid_partlist_numof_partitions(list), kMaxPartitions);
  for (int i = 0; i < n; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    // libblkid counts partitions in 512-byte units whatever the sector size.
    const uint64_t start = static_cast<uint64_t>(blkid_partition_get_start(part)) * 512;
    const uint64_t bytes = static_cast<uint64_t>(blkid_partition_get_size(part)) * 512;
    if (bytes == 0 || start >= size || bytes > size - start) continue;
    FoundContent p;
    p.kind = FoundContent::Kind::kPartition;
    if (const char* ts = blkid_partition_get_type_string(part)) {
      p.type = ts;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(part) & 0xFF);
      p.type = hex;
    }
    // Free space and the map's own entry in an Apple partition map hold no one's data.
    if (p.type == "Apple_Free" || p.type == "Apple_Void" || p.type == "Apple_partition_map") continue;
    if (const char* name = blkid_partition_get_name(part)) p.label = name;
    if (const char* uuid = blkid_partition_get_uuid(part)) p.uuid = uuid;
    p.offset = offset + start;
    p.size = bytes;
    out->push_back(p);
    // An extended partition of a PC table holds only the chain's tables.
    if (blkid_partition_is_extended(part)) continue;
    FileSystems(fd, offset + start, bytes, bps, out);
  }
  return true;
}

// Read in pieces into one page-aligned buffer, so that the test ends at the first byte that
// is not zero (most media with contents have it in the first sector) and costs no more memory
// than a piece.
bool AllZero(int fd, uint64_t offset, uint64_t size, bool* zero) {
  constexpr size_t kPiece = 64 * 1024;
  const uint64_t bytes = std::min<uint64_t>(size, kBlankBytes);
  platform::AlignedBuffer b(static_cast<size_t>(std::min<uint64_t>(bytes, kPiece)), false);
  *zero = true;
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, b.size()));
    if (!ReadAt(fd, b.data(), n, offset + done)) return false;
    const uint8_t* p = b.data();
    if (p[0] != 0 || std::memcmp(p, p + 1, n - 1) != 0) {
      *zero = false;
      return true;
    }
    done += n;
  }
  return true;
}

// Where past the blank start data lies, by samples: 64 KiB at every 32nd of the area, the
// MiB in its middle and its last MiB. 0 when all of them are blank too. A few dozen reads
// whatever the size: a blank medium in a real drive is read at the speed of its seeks.
bool DataFurtherOn(int fd, uint64_t offset, uint64_t size, uint64_t* at) {
  *at = 0;
  if (size <= kBlankBytes) return true;
  std::vector<std::pair<uint64_t, uint64_t>> samples;
  samples.push_back({size / 2 - std::min(size / 2, kBlankBytes / 2), kBlankBytes});
  samples.push_back({size - kBlankBytes, kBlankBytes});
  for (uint64_t k = 1; k < 32; ++k) samples.push_back({size / 32 * k, 64 << 10});
  for (const auto& [place, bytes] : samples) {
    const uint64_t from = std::max(place, kBlankBytes);
    if (from >= size) continue;
    bool zero = true;
    if (!AllZero(fd, offset + from, std::min(bytes, size - from), &zero)) return false;
    if (!zero) {
      *at = from;
      return true;
    }
  }
  return true;
}

// Tables that other systems keep inside one partition of a PC table, which libblkid names
// only in some of its builds: a BSD disklabel (sector 1, or 64 bytes into it), a Solaris x86
// VTOC (sector 1), a Minix subpartition table (a PC table of type 81 entries at sector 0).
bool NestedTable(int fd, uint64_t offset, uint64_t size, std::vector<FoundContent>* out) {
  if (size < 2048) return false;
  std::vector<uint8_t> s(2048);
  if (!ReadAt(fd, s.data(), s.size(), offset)) return false;
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(s[at + 2]) << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
  };
  std::string type;
  for (size_t at : {512u, 576u, 640u})
    if (le32(at) == 0x82564557u && le32(at + 132) == 0x82564557u) type = "bsd";
  if (type.empty() && le32(512 + 12) == 0x600DDEEEu) type = "solaris";
  if (type.empty() && s[510] == 0x55 && s[511] == 0xAA) {
    int minix = 0, other = 0;
    for (int e = 0; e < 4; ++e) {
      const uint8_t t = s[446 + 16 * e + 4];
      if (t == 0x81) ++minix;
      else if (t != 0) ++other;
    }
    if (minix > 0 && other == 0) type = "minix";
  }
  if (type.empty()) return false;
  FoundContent c;
  c.kind = FoundContent::Kind::kPartitionTable;
  c.type = type;
  c.offset = offset;
  c.size = size;
  out->push_back(std::move(c));
  return true;
}

class MachineContents final : public platform::IContents {
 public:
  Error Identify(platform::IDeviceHandle& medium, uint64_t offset, uint64_t size, uint32_t bytesPerSector,
                 std::vector<FoundContent>* out) override {
    out->clear();
    auto* backing = dynamic_cast<IBackingFile*>(&medium);
    if (!backing) return Error::kInvalidFunction;
    uint64_t base = 0;
    const int fd = backing->BackingFile(&base);
    if (fd < 0) return Error::kNotReady;
    if (bytesPerSector == 0 || size == 0) return Error::kSuccess;
    const uint64_t at = base + offset;
    // A blank area is told at once: nothing is found where nothing begins, and blank media
    // are the commonest kind a drive holds.
    bool zero = false;
    if (!AllZero(fd, at, size, &zero)) return Error::kCrc;
    if (zero) {
      // Blank only where it was seen to be: a start wiped over a medium still holding its
      // volumes is not a blank medium.
      uint64_t data = 0;
      if (!DataFurtherOn(fd, at, size, &data)) return Error::kCrc;
      FoundContent blank;
      blank.kind = data == 0 ? FoundContent::Kind::kBlank : FoundContent::Kind::kData;
      blank.offset = offset + data;
      blank.size = data == 0 ? size : size - data;
      out->push_back(blank);
      return Error::kSuccess;
    }
    // PC-98's boot sector carries the 55 AA of a PC one, which libblkid takes for an empty
    // PC table: its own signature is looked at first; so are the tables other systems keep
    // inside a partition.
    const bool table = Pc98Table(fd, at, size, bytesPerSector, out) || NestedTable(fd, at, size, out) ||
                       PartitionTable(fd, at, size, bytesPerSector, out);
    // A file system over the whole area as well as a table: an ISO 9660 image with a PC table
    // for booting, or a table whose first partition starts at sector 0.
    std::vector<FoundContent> whole;
    FileSystems(fd, at, size, bytesPerSector, &whole);
    // The boot sector of a volume over the whole area can pass for a PC table (exFAT's does):
    // a table that lists no partition beside such a volume is none.
    if (table && !whole.empty() && out->size() == 1) {
      out->clear();
    }
    for (FoundContent& f : whole) {
      const bool again = std::any_of(out->begin(), out->end(), [&](const FoundContent& c) {
        return c.kind == f.kind && c.type == f.type && c.offset == f.offset;
      });
      if (!again) out->push_back(std::move(f));
    }
    // Offsets are the medium's, not the backing file's; the table first, then by place.
    for (FoundContent& c : *out) c.offset -= base;
    std::stable_sort(out->begin(), out->end(), [](const FoundContent& a, const FoundContent& b) {
      const bool at = a.kind == FoundContent::Kind::kPartitionTable, bt = b.kind == FoundContent::Kind::kPartitionTable;
      return at != bt ? at : a.offset < b.offset;
    });
    return Error::kSuccess;
  }
};

}  // namespace

std::unique_ptr<platform::IContents> MakeContents() { return std::make_unique<MachineContents>(); }

}  // namespace machine
