/*
 * Turns what was identified on a medium into English phrases, from the name of one finding up to
 * the full text of an overwrite warning. ContentName supplies the base name; the Describe
 * functions add article, label and joining words, and DescribeOverwritten reaches it through a
 * temporary FoundContent so that found items are named alike in reports and warnings.
 * StepOverwriteWarning compares two write plans and hands the newly overwritten items to
 * OverwriteWarningText, which fills the message template. Nothing is kept between calls, and an
 * empty result tells the caller that there is nothing to say.
 */
#include "app/found_contents.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "app/resource_ids.h"
#include "app/string_table.h"
#include "media/edit_rules.h"
#include "media/write_plan.h"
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

// Compares the type exactly, case included, and gives nullptr when the table has no such entry,
// which lets the caller fall back to the type text itself.
const char* Lookup(const TypeName* table, size_t n, const std::string& type) {
  for (size_t i = 0; i < n; ++i)
    if (type == table[i].type) return table[i].name;
  return nullptr;
}

// "an" before a vowel sound, as the names here are spoken.
std::string WithArticle(const std::string& name) {
  // Names spoken with a vowel sound although they start with a consonant, matched as prefixes:
  // "NTFS volume" gets "an". U is missing from the vowels below, so "UDF volume" gets "a".
  static const char* const kAn[] = {"NTFS", "XFS", "HPFS", "HFS", "SGI", "F2FS", "LUKS"};
  // The emptiness test matters: strchr also finds the terminating zero, so an empty name would
  // otherwise count as starting with a vowel.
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
      // The version replaces the name instead of following it: version "FAT16" gives "FAT16
      // volume", an empty version leaves "FAT volume".
      if (c.type == "vfat" && !c.version.empty()) n = platform::ShownText(c.version);  // FAT12, FAT16, FAT32
      return n + " volume";
    }
    case FoundContent::Kind::kPartitionTable: {
      const char* name = Lookup(kTables, std::size(kTables), c.type);
      // The names in kTables already carry their own noun, so the suffix belongs to the fallback
      // alone: "gpt" gives "GPT partition table", an unlisted "abc" gives "abc partition table".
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

// False covers two cases, a list of blank entries and an empty list; a caller that must tell them
// apart also tests found.empty().
bool HoldsData(const std::vector<FoundContent>& found) {
  for (const FoundContent& c : found)
    if (c.kind != FoundContent::Kind::kBlank) return true;
  return false;
}

// Sorts the findings into volumes, tables, a partition count and unexplained data, then words the
// most telling: volumes with the tables that hold them, else tables, else data. One GPT table with
// two partition entries and no volume gives "a GPT partition table with 2 partitions".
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
  // The condition groups as (HoldsData or empty) ? "" : "blank", so "blank" needs at least one
  // entry and no entry of another kind.
  if (volumes.empty() && tables.empty()) return HoldsData(found) || found.empty() ? "" : "blank";
  auto join = [](const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
      // One part gets no separator, two give "a and b", three give "a, b and c".
      if (i > 0) s += i + 1 == parts.size() ? " and " : ", ";
      s += parts[i];
    }
    return s;
  };
  if (volumes.empty()) {
    std::string s = join(tables);
    // Partitions are counted just where no volume could be named; beside named volumes the count
    // is left out.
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
  // Reached with an empty list. A blank medium has an entry of its own, so no entry at all means
  // that nothing was recognised.
  return "Holds data that no known partition table or file system explains";
}

namespace {

// A label from the medium, cut so that a few of them still fit one question.
std::string ShortLabel(const std::string& label) {
  constexpr size_t kMax = 20;
  if (label.size() <= kMax) return label;
  // The limit counts bytes and includes the dots: a 26-letter ASCII label keeps 17 letters plus
  // "...", 20 in all. label[cut] is the first byte dropped; if it continues a character, the cut
  // moves back to that character's first byte. A three-byte character at 16 to 18 thus goes
  // entirely, leaving 16 bytes and the dots.
  size_t cut = kMax - 3;
  // Never half a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return label.substr(0, cut) + "...";
}

}  // namespace

std::string DescribeOverwritten(const OVERWRITTEN& v) {
  std::string name;
  switch (v.kind) {
    case OVERWRITTEN::Kind::kOwnVolume:
      name = std::string(FileSystemName(v.fileSystem)) + " volume";
      break;
    case OVERWRITTEN::Kind::kFoundData: {
      FoundContent c;
      c.kind = FoundContent::Kind::kData;
      // Leaves before the label and article are added, because a phrase that begins with "data
      // that" takes no article.
      return ContentName(c);
    }
    case OVERWRITTEN::Kind::kFoundVolume:
    case OVERWRITTEN::Kind::kFoundTable: {
      FoundContent c;
      c.kind = v.kind == OVERWRITTEN::Kind::kFoundVolume ? FoundContent::Kind::kFileSystem
                                                         : FoundContent::Kind::kPartitionTable;
      c.type = v.type;
      c.version = v.version;
      name = ContentName(c);
      break;
    }
  }
  // Shortened after ShownText, so the limit applies to the text as it will be displayed.
  if (!v.label.empty()) name += " \"" + ShortLabel(platform::ShownText(v.label)) + "\"";
  return WithArticle(name);
}

std::string DescribeOverwrittenList(const std::vector<OVERWRITTEN>& overwritten) {
  std::vector<const OVERWRITTEN*> volumes, tables;
  // Everything but a found table goes with the volumes, unexplained data included. The pointers
  // refer into overwritten, so they are good for this call and must not be kept.
  for (const OVERWRITTEN& v : overwritten) (v.kind == OVERWRITTEN::Kind::kFoundTable ? tables : volumes).push_back(&v);
  // A few by name, as long as they stay short, then how many more: the question must stay
  // readable on a medium of many volumes with long labels.
  auto join = [](const std::vector<const OVERWRITTEN*>& items, size_t maxNamed, size_t budget) {
    std::vector<std::string> named;
    size_t length = 0;
    for (const OVERWRITTEN* v : items) {
      if (named.size() == maxNamed) break;
      std::string d = DescribeOverwritten(*v);
      // The first item is named however long it is; the budget holds back the later ones. With a
      // budget of 130 and three descriptions of 60 bytes, the second fits (62 + 60 = 122) and the
      // third does not (124 + 60 = 184), giving "A, B and 1 more".
      if (!named.empty() && length + d.size() > budget) break;
      length += d.size() + 2;
      named.push_back(std::move(d));
    }
    const size_t more = items.size() - named.size();
    std::string s;
    for (size_t i = 0; i < named.size(); ++i) {
      // The last name takes "and" just when no count follows, since the count brings its own.
      if (i > 0) s += (i + 1 == named.size() && more == 0) ? " and " : ", ";
      s += named[i];
    }
    if (more > 0) s += " and " + std::to_string(more) + " more";
    return s;
  };
  if (volumes.empty()) {
    std::string s = join(tables, 2, 120);
    // A partition count belongs to one table, so it is given when there is exactly one.
    if (tables.size() == 1 && tables[0]->partitions > 0)
      s += " with " + std::to_string(tables[0]->partitions) + (tables[0]->partitions == 1 ? " partition" : " partitions");
    return s;
  }
  std::string s = join(volumes, 3, 130);
  // Tables get a smaller share once volumes are named: two tables read "in a GPT partition table
  // and 1 more".
  if (!tables.empty()) s += " in " + join(tables, 1, 60);
  return s;
}

// Gives an empty string both for an empty list and for a message text that cannot be found, so an
// empty result means no warning to show.
std::string OverwriteWarningText(const std::vector<OVERWRITTEN>& overwritten, int drive, bool wholeMedium) {
  if (overwritten.empty()) return {};
  const std::string list = DescribeOverwrittenList(overwritten);
  const char* format = CStringTable::Find(MSG_HOLDS_DATA);
  if (!format) return {};
  const std::string effect = wholeMedium ? "Formatting it erases all of it."
                             : overwritten.size() == 1 ? "The change overwrites it."
                                                       : "The change overwrites them.";
  // The template's first %s is the list, the second the effect, %d the drive; what comes from
  // the medium is copied, never used as a format.
  std::string text;
  // Counts the %s seen so far: the first becomes the list, later ones the effect. Other
  // characters, a lone % included, are copied as they are. Looking at p[1] stays inside the string
  // because p[0] is not the terminating zero.
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      text += strings++ == 0 ? list : effect;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      text += std::to_string(drive);
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

std::string NotEditableReason(const MO_MEDIA_INFO& info, const std::vector<FoundContent>& found) {
  const MO_EDIT_BLOCK why = WhyNotEditable(info);
  if (why.rule != ER_GPT) return EditBlockText(why);
  std::vector<OVERWRITTEN> volumes;
  // Tables are dropped because the sentence already names the GPT; with no volume left, the plain
  // rule text serves.
  for (OVERWRITTEN& v : IdentifiedVolumes(info, found))
    if (v.kind != OVERWRITTEN::Kind::kFoundTable) volumes.push_back(std::move(v));
  if (volumes.empty()) return EditBlockText(why);
  return "the medium has a GPT partition table holding " + DescribeOverwrittenList(volumes) +
         "; its master boot record only guards it";
}

// Finds what this one step adds to the damage. Both plans are built against the same scanned
// record, so their lists can be compared item by item: if before overwrites volume A and after
// overwrites A and B, the warning names B alone.
std::string StepOverwriteWarning(const MO_MEDIA_INFO& scanned, const std::vector<FoundContent>& found,
                                 const MO_MEDIA_INFO& before, const MO_MEDIA_INFO& after, int drive) {
  const WRITE_PLAN planAfter = BuildWritePlan(after, &scanned);
  const std::vector<OVERWRITTEN> was = OverwrittenVolumes(BuildWritePlan(before, &scanned), scanned, found);
  std::vector<OVERWRITTEN> now;
  for (OVERWRITTEN& v : OverwrittenVolumes(planAfter, scanned, found)) {
    const bool named = std::any_of(was.begin(), was.end(), [&](const OVERWRITTEN& w) {
      // The start sector keeps apart two volumes of the same type; without it a second ext4 volume
      // would pass as already named.
      return w.kind == v.kind && w.firstSector == v.firstSector && w.type == v.type && w.fileSystem == v.fileSystem;
    });
    if (!named) now.push_back(std::move(v));
  }
  return OverwriteWarningText(now, drive, PlanReplacesMedium(planAfter));
}
