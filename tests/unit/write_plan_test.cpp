// What a reflect will write, step by step, worked out before it writes: the steps and their
// sectors for each kind of edit, the volumes of the medium they write over, warning 217 that
// names them, and why a layout is only shown.
#include "media/write_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/found_contents.h"
#include "media/edit_rules.h"
#include "media/layout_editor.h"
#include "support/record_builders.h"

namespace {

using platform::FoundContent;
using testsupport::AddExtended;
using testsupport::AddLogical;
using testsupport::AddNsrPartition;
using testsupport::AddPrimary;
using testsupport::DescribeView;
using testsupport::GiveLetters;
using testsupport::NsrRecord;
using testsupport::PcAtRecord;
using testsupport::Request;
using testsupport::SuperFloppyRecord;

constexpr uint32_t kTotal = 446325;  // 230 MB, 512-byte sectors
// kTotal holds 217 of these cylinders (444416 sectors) and a rest of 1909 sectors that forms no
// whole one. With 512-byte sectors a cylinder and a megabyte are the same number, so cylinder
// counts below also read as megabytes.
constexpr uint32_t kCyl = 2048;
constexpr uint32_t kMb = 2048;

// Takes sectors but stores bytes, always at 512 a sector, so it suits only the 512-byte records:
// sector 102400 becomes offset 52428800.
FoundContent Found(FoundContent::Kind kind, const char* type, uint64_t firstSector, uint64_t sectors,
                   const char* label = "") {
  FoundContent c;
  c.kind = kind;
  c.type = type;
  c.label = label;
  c.offset = firstSector * 512;
  c.size = sectors * 512;
  return c;
}

// Reduces a plan to its step names in order. The tests assert on this list first, which also
// proves the step count before they index plan.steps.
std::vector<std::string> Kinds(const WRITE_PLAN& plan) {
  std::vector<std::string> out;
  for (const WRITE_STEP& s : plan.steps) out.push_back(StepKindName(s.kind));
  return out;
}

// FAT 'DATA' in cylinders 1-50, an exFAT volume in a type-07 partition after it, free space
// after that; letters for four partitions.
MO_MEDIA_INFO TwoPartitions() {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 4);
  // Sector 32 plus 102368 sectors ends at 102399, so the next partition follows without a gap and
  // the free area begins at 204800.
  AddPrimary(info, 32, 50 * kCyl - 32, 0x06, FS_FAT, "DATA");
  // The record itself knows no file system here; the exFAT volume is known only through the found
  // contents handed over beside the record.
  AddPrimary(info, 50 * kCyl, 50 * kCyl, 0x07, FS_UNFORMATTED);
  return info;
}
// Covers sectors 102400-204799, exactly the second partition, so an edit one sector beside it must
// not count as a hit.
const std::vector<FoundContent> kExfatInPartition2 = {
    Found(FoundContent::Kind::kFileSystem, "exfat", 50 * kCyl, 50 * kCyl, "CAMERA")};

// Each block edits a copy of the scanned record and plans the copy against the original. The
// second argument of BuildWritePlan is what the medium holds now; it is null where there is no
// scan to compare with.
TEST(WritePlan, EachEditBecomesItsStepsWithTheirSectors) {
  const MO_MEDIA_INFO scanned = TwoPartitions();
  {
    SCOPED_TRACE("create in the free area");
    MO_MEDIA_INFO pending = scanned;
    // Starts at sector 204800, the first free one, and takes 40960 sectors, hence the last sector
    // 245759 and the 20 MB in the text below.
    ASSERT_EQ(CLayoutEditor(&pending).CreatePartition(0, Request(100 * kCyl, 20 * kCyl, FS_FAT, "NEW")), 1);
    const WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"table", "format"}));
    // The new entry makes the table differ from the scanned one, so the step is marked changed and
    // gets its own line in PlanText.
    EXPECT_TRUE(plan.steps[0].changed);
    EXPECT_EQ(RangesText(plan.steps[0].ranges), "sector 0");
    const WRITE_STEP& format = plan.steps[1];
    EXPECT_EQ(format.volume, 3);
    EXPECT_EQ(format.fileSystem, FS_FAT);
    EXPECT_EQ(DescribeStep(format, 512),
              "Partition 3: FAT volume 'NEW', sectors 204800-245759 (20 MB)");
    EXPECT_EQ(PlanText(plan), "Master boot record: partition table, sector 0\n" + DescribeStep(format, 512) + "\n");
  }
  {
    SCOPED_TRACE("reformat: the table is rewritten only where the medium's copy differs");
    MO_MEDIA_INFO pending = scanned;
    // The final 1 asks for a quick format, which shows up as "(quick format)" in the step's text.
    MO_LAYOUT_ITEM r = Request(50 * kCyl, 50 * kCyl, FS_NTFS, "WIN", 1);
    // The editor counts this partition from zero and the plan's text from one: 1 here is
    // "Partition 2" there.
    ASSERT_EQ(CLayoutEditor(&pending).ReformatPartition(1, r), 1);
    const WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"table", "format"}));
    EXPECT_FALSE(plan.steps[0].changed);  // 07 stays 07
    EXPECT_EQ(DescribeStep(plan.steps[1], 512), "Partition 2: NTFS volume 'WIN' (quick format), sectors 102400-204799 (50 MB)");
    // The table step stays in the plan even when nothing in it changes; only the text leaves it
    // out. Code that counts steps must not take the text's lines for the number of steps.
    EXPECT_EQ(PlanText(plan).find("Master boot record"), std::string::npos);
  }
  {
    SCOPED_TRACE("a new label only");
    MO_MEDIA_INFO pending = scanned;
    MO_LAYOUT_ITEM r = Request(32, 50 * kCyl - 32, FS_FAT, "ARCHIVE");
    ASSERT_EQ(CLayoutEditor(&pending).SetLabel(0, r), 1);
    const WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"table", "label"}));
    // In place means the volume is kept and only touched, not made anew. The overlap test below
    // relies on this: a new label on the program's own volume is no loss.
    EXPECT_TRUE(plan.steps[1].inPlace);
    EXPECT_EQ(DescribeStep(plan.steps[1], 512), "Partition 1: label set to 'ARCHIVE'");
    WRITE_STEP odd = plan.steps[1];
    // The label carries a terminal escape sequence that would clear the screen if printed raw. The
    // description must show the control byte as the four characters \x1b.
    odd.label = "A\x1b[2J";
    EXPECT_EQ(DescribeStep(odd, 512), "Partition 1: label set to 'A\\x1b[2J'");
  }
  {
    SCOPED_TRACE("a new PC-AT layout clears the three places, with 512 and 2048-byte sectors");
    for (const uint32_t bps : {512u, 2048u}) {
      MO_MEDIA_INFO pending = PcAtRecord(bps == 512 ? kTotal : 310352, bps, 32, 64);
      ASSERT_EQ(CLayoutEditor(&pending).FormatMedium(FT_PCAT, 0, 0, ""), 1);
      const WRITE_PLAN plan = BuildWritePlan(pending, nullptr);
      ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"clear", "table"}));
      // Each place is 8 KiB long: 16 sectors of 512 bytes or 4 of 2048. The second lies at byte
      // 32768 for both sizes (64 x 512, 16 x 2048), while the third is fixed at sector 256, so its
      // byte offset differs.
      EXPECT_EQ(RangesText(plan.steps[0].ranges), bps == 512 ? "sectors 0-15, 64-79, 256-271" : "sectors 0-3, 16-19, 256-259");
      EXPECT_TRUE(PlanReplacesMedium(plan));
    }
  }
  {
    SCOPED_TRACE("a physical format replaces the clearing");
    MO_MEDIA_INFO pending = scanned;
    ASSERT_EQ(CLayoutEditor(&pending).FormatMedium(FT_PCAT, 1, 0, ""), 1);
    const WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"physical-format", "table"}));
    // The range runs to kTotal - 1, the partial last cylinder included, so a separate clear step
    // would have nothing left to do.
    EXPECT_EQ(RangesText(plan.steps[0].ranges), "sectors 0-446324");
  }
  {
    SCOPED_TRACE("a super-floppy: format, then a convert in place");
    MO_MEDIA_INFO pending = scanned;
    // The arguments after the format type are the physical format, off here, and the quick format,
    // on here.
    ASSERT_EQ(CLayoutEditor(&pending).FormatMedium(FT_SFPD_NT, 0, 1, "FLOPPY"), 1);
    WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"super-floppy"}));
    // 446325 sectors are 217.9 MB; the size is cut to whole megabytes, not rounded.
    EXPECT_EQ(DescribeStep(plan.steps[0], 512),
              "Quick format of the whole medium: FAT volume 'FLOPPY', sectors 0-446324 (217 MB)");
    MO_MEDIA_INFO floppy = SuperFloppyRecord(kTotal, 446304, FT_SFPD_NT, 512, "FLOPPY");
    GiveLetters(floppy, 'E', 1);
    ASSERT_EQ(CLayoutEditor(&floppy).ConvertSuperFloppy(), 1);
    plan = BuildWritePlan(floppy, nullptr);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"super-floppy-update"}));
    EXPECT_TRUE(plan.steps[0].inPlace);
  }
  {
    SCOPED_TRACE("NSR: the sequences, the new partition's first sector, then its format");
    MO_MEDIA_INFO nsr = NsrRecord(kTotal);
    GiveLetters(nsr, 'E', 2);
    // The first partition takes sectors 512-20991, so the one created below starts at 20992.
    ASSERT_TRUE(AddNsrPartition(nsr, 512, 10 * kMb, 1, FS_FAT, "A"));
    nsr.body.nsr.mainVdsSector = 257;
    nsr.body.nsr.reserveVdsSector = kTotal - 512;
    ASSERT_EQ(CLayoutEditor(&nsr).CreatePartition(0, Request(512 + 10 * kMb, 10 * kMb, FS_FAT, "B")), 1);
    const WRITE_PLAN plan = BuildWritePlan(nsr, nullptr);
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"nsr", "format"}));
    // Five sectors for each of the two sequences, from the starts set above (446325 - 512 =
    // 445813), then the first sector of the new partition only. The ranges are not sorted by
    // sector, and partition A's first sector must not appear.
    EXPECT_EQ(RangesText(plan.steps[0].ranges), "sectors 257-261, 445813-445817, 20992");
    EXPECT_EQ(plan.steps[1].volume, 2);
  }
  {
    SCOPED_TRACE("a logical drive: a new extended boot record");
    MO_MEDIA_INFO pending = scanned;
    // The extended partition covers sectors 204800-409599. It adds an entry to the master boot
    // record but no volume, so nothing is formatted for it.
    ASSERT_EQ(CLayoutEditor(&pending).CreateExtended(Request(100 * kCyl, 100 * kCyl)), 1);
    MO_LAYOUT_VIEW view;
    BuildView(pending, view);
    const MO_LAYOUT_ITEM* area = nullptr;
    // The slot for a logical drive comes from the view, so the view has to be built after
    // CreateExtended; an earlier one would not show the free area inside it.
    for (uint32_t i = 0; i < view.itemCount; ++i)
      if (view.items[i].logical && view.items[i].fileSystem == FS_FREE) area = &view.items[i];
    ASSERT_NE(area, nullptr) << DescribeView(view);
    ASSERT_EQ(CLayoutEditor(&pending).CreatePartition(area->slot, Request(*area, FS_FAT, "LOG")), 1);
    const WRITE_PLAN plan = BuildWritePlan(pending, &scanned);
    // Two tables are written: the master boot record with the extended entry, then the extended
    // boot record that describes the logical drive.
    ASSERT_EQ(Kinds(plan), (std::vector<std::string>{"table", "table", "format"}));
    EXPECT_EQ(DescribeStep(plan.steps[1], 512), "Extended boot record 1: partition table, sector 204800");
    // The boot record sits at sector 204800 and the volume begins 32 sectors later, at 204832, so
    // formatting the drive does not overwrite its own table.
    EXPECT_EQ(plan.steps[2].ranges[0].first, 100 * kCyl + 32);
  }
}

// The check before the command's question: which identified volumes a step writes into.
TEST(WritePlanOverlap, NamesTheVolumesAStepWritesInto) {
  const MO_MEDIA_INFO scanned = TwoPartitions();
  // Plans against the scanned record and returns the descriptions in the order the check reports
  // them. It is tied to this test's record, so the super-floppy case at the end repeats the loop
  // with its own.
  auto overwritten = [&](const MO_MEDIA_INFO& pending, const std::vector<FoundContent>& found) {
    std::vector<std::string> names;
    for (const OVERWRITTEN& v : OverwrittenVolumes(BuildWritePlan(pending, &scanned), scanned, found))
      names.push_back(DescribeOverwritten(v));
    return names;
  };
  {
    SCOPED_TRACE("a reformat over the exFAT volume");
    MO_MEDIA_INFO pending = scanned;
    ASSERT_EQ(CLayoutEditor(&pending).ReformatPartition(1, Request(50 * kCyl, 50 * kCyl, FS_FAT)), 1);
    EXPECT_EQ(overwritten(pending, kExfatInPartition2), (std::vector<std::string>{"an exFAT volume \"CAMERA\""}));
  }
  {
    SCOPED_TRACE("delete, then create over the former partition's area");
    MO_MEDIA_INFO pending = scanned;
    ASSERT_EQ(CLayoutEditor(&pending).DeletePartition(1), 1);
    EXPECT_TRUE(overwritten(pending, kExfatInPartition2).empty()) << "a delete alone writes only the table";
    // Sectors 122880-143359 lie in the middle of the exFAT volume: a partial overlap is enough to
    // name it.
    ASSERT_EQ(CLayoutEditor(&pending).CreatePartition(0, Request(60 * kCyl, 10 * kCyl, FS_FAT)), 1);
    EXPECT_EQ(overwritten(pending, kExfatInPartition2), (std::vector<std::string>{"an exFAT volume \"CAMERA\""}));
  }
  {
    SCOPED_TRACE("create beside it, a label on the program's own volume: nothing");
    MO_MEDIA_INFO pending = scanned;
    // The new partition's first sector, 204800, is the one right after the volume's last, 204799.
    // Touching ends must not count as an overlap.
    ASSERT_EQ(CLayoutEditor(&pending).CreatePartition(0, Request(100 * kCyl, 20 * kCyl, FS_FAT)), 1);
    ASSERT_EQ(CLayoutEditor(&pending).SetLabel(0, Request(32, 50 * kCyl - 32, FS_FAT, "NEWNAME")), 1);
    EXPECT_TRUE(overwritten(pending, kExfatInPartition2).empty());
  }
  {
    SCOPED_TRACE("a reformat of the program's own FAT volume names it");
    MO_MEDIA_INFO pending = scanned;
    ASSERT_EQ(CLayoutEditor(&pending).ReformatPartition(0, Request(32, 50 * kCyl - 32, FS_NTFS)), 1);
    EXPECT_EQ(overwritten(pending, kExfatInPartition2), (std::vector<std::string>{"a FAT volume \"DATA\""}));
  }
  {
    SCOPED_TRACE("a format of the whole medium loses every volume and table, wherever it writes");
    MO_MEDIA_INFO pending = scanned;
    ASSERT_EQ(CLayoutEditor(&pending).FormatMedium(FT_NSR, 0, 0, ""), 1);
    std::vector<FoundContent> found = kExfatInPartition2;
    // The list gets the table and the exFAT volume only. The FAT volume comes from the scanned
    // record and is expected between them, in order of position on the medium.
    found.insert(found.begin(), Found(FoundContent::Kind::kPartitionTable, "dos", 0, 1));
    EXPECT_EQ(overwritten(pending, found), (std::vector<std::string>{"a PC partition table", "a FAT volume \"DATA\"",
                                                                      "an exFAT volume \"CAMERA\""}));
  }
  {
    SCOPED_TRACE("a convert writes into a foreign volume found over the super-floppy's first sector");
    MO_MEDIA_INFO floppy = SuperFloppyRecord(kTotal, 446304, FT_SFPD_NT, 512, "FLOPPY");
    GiveLetters(floppy, 'E', 1);
    MO_MEDIA_INFO pending = floppy;
    ASSERT_EQ(CLayoutEditor(&pending).ConvertSuperFloppy(), 1);
    // The foreign volume covers sectors 0-999 and so the first sector that the convert updates.
    // The super-floppy's own volume is not named, because the update is in place.
    const std::vector<FoundContent> found = {Found(FoundContent::Kind::kFileSystem, "ext4", 0, 1000, "home")};
    std::vector<std::string> names;
    for (const OVERWRITTEN& v : OverwrittenVolumes(BuildWritePlan(pending, &floppy), floppy, found))
      names.push_back(DescribeOverwritten(v));
    EXPECT_EQ(names, (std::vector<std::string>{"an ext4 volume \"home\""}));
  }
}

// Warning 217 names every volume it concerns, a few by name and then a count, and stays short.
TEST(WritePlanWarning, NamesEveryVolumeInAShortQuestion) {
  // Type "FAT" stands for a volume the program knows itself, anything else for a found one. A
  // found volume is named by its type string, so the FS_FAT set on all of them does not show.
  auto volume = [](const char* type, const char* label, uint64_t first) {
    OVERWRITTEN v;
    v.kind = std::string(type) == "FAT" ? OVERWRITTEN::Kind::kOwnVolume : OVERWRITTEN::Kind::kFoundVolume;
    v.fileSystem = FS_FAT;
    v.type = type;
    v.label = label;
    v.firstSector = first;
    return v;
  };
  const std::vector<OVERWRITTEN> five = {volume("FAT", "BOOT", 1), volume("ext4", "home", 2), volume("ntfs", "WIN", 3),
                                         volume("FAT", "DATA", 4), volume("ext4", "", 5)};
  const std::string text = OverwriteWarningText(five, 1, true);
  // Three volumes are named and the other two counted. The article follows the name ("a FAT", "an
  // ext4") and "ntfs" is written in capitals. Only the first line, up to the carriage return, is
  // compared.
  EXPECT_EQ(text.substr(0, text.find('\r')),
            "This disk holds a FAT volume \"BOOT\", an ext4 volume \"home\", an NTFS volume \"WIN\" and 2 more.");
  EXPECT_NE(text.find("Formatting it erases all of it. To keep a copy first"), std::string::npos);
  EXPECT_NE(text.find("kelvoran-cli backup 1 FILE"), std::string::npos);

  std::vector<OVERWRITTEN> many;
  for (int i = 0; i < 17; ++i)
    many.push_back(volume(i % 2 ? "ntfs" : "ext4", "A VERY LONG LABEL OF THIRTY-TWO", static_cast<uint64_t>(i)));
  // A table is not counted as a volume: it ends the sentence as the place that holds the remaining
  // ones.
  OVERWRITTEN gpt;
  gpt.kind = OVERWRITTEN::Kind::kFoundTable;
  gpt.type = "gpt";
  many.push_back(gpt);
  const std::string longText = OverwriteWarningText(many, 0, false);
  EXPECT_LE(longText.size(), 300u) << longText;
  EXPECT_NE(longText.find(" more in a GPT partition table."), std::string::npos) << longText;
  EXPECT_NE(longText.find("The change overwrites them."), std::string::npos) << longText;

  EXPECT_EQ(OverwriteWarningText({volume("ext4", "x", 0)}, 0, false).find("The change overwrites it."),
            OverwriteWarningText({volume("ext4", "x", 0)}, 0, false).find("The change"));
  // Nothing overwritten gives an empty text, so there is nothing to ask.
  EXPECT_EQ(OverwriteWarningText({}, 0, true), "");
}

MO_MEDIA_INFO NotEditableCase(int which) {
  MO_MEDIA_INFO info = PcAtRecord(kTotal);
  GiveLetters(info, 'E', 4);
  switch (which) {
    case 0:  // a whole-disk layout of another tool: the last partition runs into the partial cylinder
      AddPrimary(info, 2048, 100 * kCyl, 0x83, FS_UNKNOWN);
      // Ends at kTotal, 1909 sectors past the last whole cylinder boundary at 444416.
      AddPrimary(info, 2048 + 100 * kCyl, kTotal - 2048 - 100 * kCyl, 0x83, FS_UNKNOWN);
      break;
    case 1:  // two partitions over each other
      AddPrimary(info, 2048, 100 * kCyl, 0x06, FS_FAT);
      // Starts at 102400 while the first partition runs to 206847. The rule is reported for the
      // later of the two, partition 2.
      AddPrimary(info, 50 * kCyl, 100 * kCyl, 0x06, FS_FAT);
      break;
    case 2:  // a logical drive running out of its extended partition
      AddExtended(info, 100 * kCyl, 50 * kCyl);
      // The 60 cylinders given last do not fit the extended partition's 50. The message calls this
      // drive partition 1, since the extended partition around it is not counted.
      AddLogical(info, 100 * kCyl, 50 * kCyl, 60 * kCyl);
      break;
  }
  return info;
}

TEST(NotEditable, SaysWhichRuleAndWhichPartition) {
  const struct {
    int which;
    uint8_t rule;
    const char* text;
  } cases[] = {
      {0, ER_PAST_LAST_CYLINDER, "partition 2 ends past the last whole cylinder"},
      {1, ER_OVERLAP, "partition 2 overlaps another partition"},
      {2, ER_PAST_EXTENDED, "partition 1 runs past the extended partition that holds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MO_MEDIA_INFO info = NotEditableCase(c.which);
    const MO_EDIT_BLOCK why = WhyNotEditable(info);
    EXPECT_EQ(why.rule, c.rule);
    EXPECT_EQ(EditBlockText(why), c.text);
    MO_LAYOUT_VIEW view;
    BuildView(info, view);
    EXPECT_EQ(view.notEditable, 1);
    // A blocked layout offers no command on any item, free areas included.
    for (uint32_t i = 0; i < view.itemCount; ++i) EXPECT_EQ(view.items[i].commands, 0u) << DescribeView(view);
  }
  EXPECT_EQ(WhyNotEditable(TwoPartitions()).rule, ER_NONE);

  // What the scan found stands first, with its own words.
  MO_MEDIA_INFO scanned = TwoPartitions();
  // The layout itself breaks no rule, as the check above shows, so the answer can only come from
  // what the scan stored.
  scanned.notEditable = 1;
  scanned.editRule = ER_BOOT_INDICATOR;
  scanned.editRuleWhich = 1;
  EXPECT_EQ(EditBlockText(WhyNotEditable(scanned)),
            "the master boot record has an entry whose boot indicator is neither 00 nor 80 or above");
  // Marked as not editable but without a rule: the answer must still be a reason, never ER_NONE,
  // or the layout would pass as editable.
  scanned.editRule = ER_NONE;
  EXPECT_EQ(WhyNotEditable(scanned).rule, ER_IRREGULAR);
}

// A GPT's protective or hybrid master boot record: the GPT's partitions are never free
// space, its entries never deleted, and only a format of the whole medium is taken.
TEST(NotEditable, AGptIsShownAndNeverEdited) {
  for (const bool hybrid : {false, true}) {
    SCOPED_TRACE(hybrid ? "hybrid" : "protective");
    MO_MEDIA_INFO info = PcAtRecord(kTotal);
    GiveLetters(info, 'E', 4);
    if (hybrid) {
      AddPrimary(info, 1, 2047, 0xEE, FS_UNKNOWN);
      AddPrimary(info, 2048, 50 * kCyl, 0x0C, FS_FAT, "EFI");
    } else {
      // Ends at sector 434175, so five whole cylinders lie behind it. They would normally be shown
      // as free space, which the view must not do here.
      AddPrimary(info, 1, 212 * kCyl - 1, 0xEE, FS_UNKNOWN);
    }
    const MO_EDIT_BLOCK why = WhyNotEditable(info);
    EXPECT_EQ(why.rule, ER_GPT);
    EXPECT_EQ(EditBlockText(why), "the medium has a GPT partition table; its master boot record only guards it");
    MO_LAYOUT_VIEW view;
    BuildView(info, view);
    EXPECT_EQ(view.notEditable, 1);
    for (uint32_t i = 0; i < view.itemCount; ++i) {
      EXPECT_NE(view.items[i].fileSystem, FS_FREE) << DescribeView(view);
      EXPECT_EQ(view.items[i].commands, 0u) << DescribeView(view);
    }
    const MO_MEDIA_INFO before = info;
    CLayoutEditor editor(&info);
    // Sector 122880 lies inside the protective entry but behind both entries of the hybrid table,
    // where it looks unused. Both must be refused.
    EXPECT_EQ(editor.CreatePartition(0, Request(60 * kCyl, 10 * kCyl)), 0);
    EXPECT_EQ(editor.DeletePartition(0), 0);
    EXPECT_EQ(editor.DeletePartition(1), 0);
    EXPECT_EQ(editor.CreateExtended(Request(60 * kCyl, 10 * kCyl)), 0);
    EXPECT_EQ(editor.ReformatPartition(0, Request(1, 2047)), 0);
    // Compares the whole record byte by byte: a refused edit must leave no trace. This has to
    // stand before the format below, which does change the record.
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    EXPECT_EQ(editor.FormatMedium(FT_PCAT, 0, 0, ""), 1) << "a format of the whole medium stays possible";
  }
}

}  // namespace
