#include "app/found_contents.h"

#include <cstring>
#include <iterator>

#include "platform/label_text.h"

namespace {

using platform::FoundContent;

struct TypeName {
  const char* type;
  const char* name;
};

constexpr TypeName kFileSystems[] = {
    {"hfs", "Apple HFS"},   {"hfsplus", "Apple HFS+"}, {"apfs", "Apple APFS"},   {"udf", "UDF"},
    {"iso9660", "ISO 9660"}, {"ext2", "ext2"},         {"ext3", "ext3"},         {"ext4", "ext4"},
    {"exfat", "exFAT"},      {"vfat", "FAT"},          {"ntfs", "NTFS"},         {"hpfs", "HPFS"},
    {"xfs", "XFS"},          {"btrfs", "Btrfs"},       {"ufs", "UFS"},           {"swap", "Linux swap"},
    {"minix", "Minix"},      {"jfs", "JFS"},           {"reiserfs", "ReiserFS"}, {"squashfs", "SquashFS"},
    {"crypto_LUKS", "LUKS encrypted"}, {"zfs_member", "ZFS"}, {"f2fs", "F2FS"}, {"befs", "BeOS BFS"},
};

constexpr TypeName kTables[] = {
    {"mac", "Apple partition map"}, {"gpt", "GPT partition table"}, {"dos", "PC partition table"},
    {"bsd", "BSD disklabel"},       {"sun", "Sun disk label"},      {"sgi", "SGI disk label"},
    {"atari", "Atari partition table"}, {"pc98", "PC-98 partition table"}, {"solaris", "Solaris slice table"},
    {"minix", "Minix partition table"}, {"unixware", "UnixWare slice table"}, {"aix", "AIX disk label"},
};

const char* Lookup(const TypeName* table, size_t n, const std::string& type) {
  for (size_t i = 0; i < n; ++i)
    if (type == table[i].type) return table[i].name;
  return nullptr;
}

// "an" before a vowel sound, as the names here are spoken.
std::string WithArticle(const std::string& name) {
  static const char* const kAn[] = {"NTFS", "XFS", "HPFS", "HFS", "SGI", "F2FS", "LUKS"};
  bool an = !name.empty() && std::strchr("AEIOaeio", name[0]) != nullptr;
  for (const char* p : kAn) an = an || name.rfind(p, 0) == 0;
  return (an ? "an " : "a ") + name;
}

}  // namespace

std::string ContentName(const FoundContent& c) {
  switch (c.kind) {
    case FoundContent::Kind::kFileSystem: {
      const char* name = Lookup(kFileSystems, std::size(kFileSystems), c.type);
      std::string n = name ? name : platform::ShownText(c.type);
      if (c.type == "vfat" && !c.version.empty()) n = platform::ShownText(c.version);  // FAT12, FAT16, FAT32
      return n + " volume";
    }
    case FoundContent::Kind::kPartitionTable: {
      const char* name = Lookup(kTables, std::size(kTables), c.type);
      return name ? name : platform::ShownText(c.type) + " partition table";
    }
    case FoundContent::Kind::kPartition:
      return "partition " + platform::ShownText(c.type);
    case FoundContent::Kind::kBlank:
      return "blank";
    case FoundContent::Kind::kData:
      return "data that no known partition table or file system explains (the first MiB is blank)";
  }
  return c.type;
}

std::string DescribeContent(const FoundContent& c) {
  std::string s = ContentName(c);
  // Everything of another system's that is shown passes through ShownText: a label may hold
  // a terminal's escape sequences.
  if (!c.label.empty()) s += " \"" + platform::ShownText(c.label) + "\"";
  return s;
}

bool HoldsData(const std::vector<FoundContent>& found) {
  for (const FoundContent& c : found)
    if (c.kind != FoundContent::Kind::kBlank) return true;
  return false;
}

std::string DescribeContents(const std::vector<FoundContent>& found) {
  std::vector<std::string> volumes, tables;
  size_t partitions = 0;
  std::string data;
  for (const FoundContent& c : found) {
    switch (c.kind) {
      case FoundContent::Kind::kFileSystem:
        volumes.push_back(WithArticle(DescribeContent(c)));
        break;
      case FoundContent::Kind::kPartitionTable:
        tables.push_back(WithArticle(DescribeContent(c)));
        break;
      case FoundContent::Kind::kPartition:
        ++partitions;
        break;
      case FoundContent::Kind::kBlank:
        break;
      case FoundContent::Kind::kData:
        data = ContentName(c);
        break;
    }
  }
  if (volumes.empty() && tables.empty() && !data.empty()) return data;
  if (volumes.empty() && tables.empty()) return HoldsData(found) || found.empty() ? "" : "blank";
  auto join = [](const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) s += i + 1 == parts.size() ? " and " : ", ";
      s += parts[i];
    }
    return s;
  };
  if (volumes.empty()) {
    std::string s = join(tables);
    if (partitions > 0)
      s += " with " + std::to_string(partitions) + (partitions == 1 ? " partition" : " partitions");
    return s;
  }
  std::string s = join(volumes);
  if (!tables.empty()) s += " in " + join(tables);
  return s;
}

std::string ContentsLine(const std::vector<FoundContent>& found) {
  if (HoldsData(found)) {
    const std::string what = DescribeContents(found);
    if (!what.empty()) return "Holds " + what;
  }
  if (!found.empty()) return "Blank: nothing is written where a partition table or file system would begin";
  return "Holds data that no known partition table or file system explains";
}
