// The PC-AT writer over an in-memory medium: table bytes, CHS fields, what is left
// unwritten, the volume step and its failures. The format utility is a fake process here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/layout_editor.h"
#include "media/media_engine.h"
#include "support/media_builders.h"
#include "support/fake_processes.h"
#include "support/memory_host.h"
#include "support/record_builders.h"

using namespace testsupport;

namespace {

uint32_t Get32(const std::vector<uint8_t>& s, size_t at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

struct Rig {
  void SetUpMedium(uint32_t bps, uint32_t sectors, int letters = 4) {
    host.AddDrive(MakeMedium(bps, sectors));
    for (int k = 0; k < letters; ++k) {
      host.SetLetter(static_cast<char>('E' + k), 0, k + 1);
      host.SetVolumeInfo(std::string(1, static_cast<char>('E' + k)) + ":\\", "", "FAT");
    }
    info = PcAtRecord(sectors, bps);
    GiveLetters(info, 'E', 4);
  }
  platform::Host Host() {
    platform::Host h = host.host();
    processes.volumes = &host;
    h.processes = &processes;
    return h;
  }
  int Reflect() {
    platform::Host h = Host();
    CMediaEngine engine(h, 0, &info, &drive);
    if (!engine.Open(1)) return -1;
    engine.LockVolumes();
    if (afterOpen) afterOpen();
    int r = engine.Reflect();
    written = engine.sectorsWritten();
    return r;
  }
  std::vector<uint8_t> Sector(uint32_t n, uint32_t bps = 512) {
    std::vector<uint8_t> s(bps);
    host.image(0).Read(static_cast<uint64_t>(n) * bps, s.data(), bps);
    return s;
  }
  // A fresh layout with one quick FAT primary over the first 100 cylinders.
  void NewLayoutWithPrimary() {
    CLayoutEditor ed(&info);
    ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
    ASSERT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 1)), 1);
  }

  MemoryHost host;
  FakeProcesses processes;
  FakeEngineDrive drive;
  MO_MEDIA_INFO info{};
  uint32_t written = 0;
  std::function<void()> afterOpen;
};

class PcAtWriter : public ::testing::Test, public Rig {};

TEST_F(PcAtWriter, NewMasterBootRecordByteForByte) {
  SetUpMedium(512, 446325);
  // Old structures in the three cleared places, and one beyond them that must stay.
  host.image(0).PutText(64 * 512 + 1, "CD001");
  host.image(0).PutText(256 * 512, "anchor");
  host.image(0).PutText(300 * 512, "keep");
  NewLayoutWithPrimary();
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(Reflect(), 1);
  std::vector<uint8_t> mbr = Sector(0);
  const uint8_t head[8] = {0xFA, 0x33, 0xC0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(mbr.data(), head, 8), 0);
  for (size_t i = 8; i < 440; ++i) ASSERT_EQ(mbr[i], 0) << i;
  const uint32_t signature = Get32(mbr, 440);
  EXPECT_EQ(signature >> 16, 0x1234u);
  const uint32_t now =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE((signature - now) & 0xFFFF, 2u);
  EXPECT_EQ(mbr[444], 0);
  EXPECT_EQ(mbr[445], 0);
  // The primary starts one track in (the editor moves it off sector 0) and ends on cylinder 99.
  const uint8_t entry[16] = {0x00, 1, 1, 0, 0x06, 63, 32, 99, 32, 0, 0, 0, 0xE0, 0x1F, 0x03, 0};
  EXPECT_EQ(std::memcmp(mbr.data() + 446, entry, 16), 0);
  for (size_t i = 462; i < 510; ++i) ASSERT_EQ(mbr[i], 0) << i;
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  EXPECT_EQ(Sector(64)[1], 0);
  EXPECT_EQ(Sector(256)[0], 0);
  EXPECT_EQ(Sector(300)[0], 'k');
  EXPECT_EQ(written, 3u * 16 + 1);
  ASSERT_EQ(processes.lines.size(), 1u);
  EXPECT_EQ(processes.lines[0], "C:\\WINNT\\system32\\format.com E: /fs:FAT /v:DATA /q ");
}

TEST(SetChs, Fields) {
  struct Case {
    uint32_t first, length, s, h;
    uint8_t chs[6];
  } cases[] = {
      {25, 25, 25, 1, {0, 1, 1, 0, 25, 1}},                  // the first sector of cylinder 1
      {32, 2048 * 300 - 32, 32, 64, {1, 1, 0, 63, 32 | 0x40, 43}},  // cylinder 299: bit 8 in the sector byte
      {2048 * 1023, 2048, 32, 64, {0, 1 | 0xC0, 0xFF, 63, 32 | 0xC0, 0xFF}},  // last addressable cylinder
      {2048 * 1000, 2048 * 25, 32, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // starts below, ends beyond
      {2048 * 1100, 2048, 32, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    uint8_t e[16];
    std::memset(e, 0xAB, sizeof e);
    CMediaEngine::SetChs(c.first, c.length, e, c.s, c.h);
    const uint8_t got[6] = {e[1], e[2], e[3], e[5], e[6], e[7]};
    EXPECT_EQ(std::memcmp(got, c.chs, 6), 0)
        << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " " << int(got[3]) << " " << int(got[4])
        << " " << int(got[5]);
    EXPECT_EQ(e[0], 0xAB);
    EXPECT_EQ(e[4], 0xAB);
  }
}

TEST_F(PcAtWriter, ExtendedChainLinksAndLogicalDrives) {
  SetUpMedium(2048, 310352);
  CLayoutEditor ed(&info);
  ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 1, ""), 1);
  ASSERT_EQ(ed.CreatePartition(0, Request(0, 50 * 2048, FS_FAT, "", 1)), 1);
  ASSERT_EQ(ed.CreateExtended(Request(50 * 2048, 100 * 2048)), 1);
  ASSERT_EQ(ed.CreatePartition(4, Request(50 * 2048, 40 * 2048, FS_NTFS, "", 1)), 1);
  ASSERT_EQ(ed.CreatePartition(4, Request(90 * 2048, 30 * 2048, FS_FAT, "", 1)), 1);
  ASSERT_EQ(ed.CreatePartition(4, Request(120 * 2048, 30 * 2048, FS_FAT, "", 1)), 1);
  ASSERT_EQ(Reflect(), 1);
  std::vector<uint8_t> mbr = Sector(0, 2048), ebr1 = Sector(50 * 2048, 2048), ebr2 = Sector(90 * 2048, 2048),
                       ebr3 = Sector(120 * 2048, 2048);
  EXPECT_EQ(mbr[446 + 16 + 4], 0x05);
  EXPECT_EQ(Get32(mbr, 446 + 16 + 8), 50u * 2048);
  // Extended boot records: zero boot code, no signature, the partition relative to the
  // table, the link relative to the extended partition.
  for (size_t i = 0; i < 446; ++i) ASSERT_EQ(ebr1[i], 0) << i;
  EXPECT_EQ(ebr1[446 + 4], 0x07);
  EXPECT_EQ(Get32(ebr1, 446 + 8), 32u);
  EXPECT_EQ(ebr1[446 + 16 + 4], 0x05);
  EXPECT_EQ(Get32(ebr1, 446 + 16 + 8), 40u * 2048);
  EXPECT_EQ(ebr1[446 + 16 + 1], 0);  // the link's CHS: cylinder 90, head 0, sector 1
  EXPECT_EQ(ebr1[446 + 16 + 2], 1);
  EXPECT_EQ(ebr1[446 + 16 + 3], 90);
  // The second record's link counts from the extended partition too, not from its own
  // table: its CHS addresses cylinders 120 to 149.
  EXPECT_EQ(ebr2[446 + 4], 0x06);
  EXPECT_EQ(ebr2[446 + 16 + 4], 0x05);
  EXPECT_EQ(Get32(ebr2, 446 + 16 + 8), 70u * 2048);
  EXPECT_EQ(std::vector<uint8_t>(ebr2.begin() + 446 + 16 + 1, ebr2.begin() + 446 + 16 + 4),
            (std::vector<uint8_t>{0, 1, 120}));
  EXPECT_EQ(std::vector<uint8_t>(ebr2.begin() + 446 + 16 + 5, ebr2.begin() + 446 + 16 + 8),
            (std::vector<uint8_t>{63, 32, 149}));
  EXPECT_EQ(ebr3[446 + 4], 0x06);
  EXPECT_EQ(ebr3[446 + 16 + 4], 0);
  EXPECT_EQ(ebr3[510], 0x55);
  EXPECT_EQ(ebr3[511], 0xAA);
  // Partition numbers 1 to 4 in chain order are E to H.
  ASSERT_EQ(processes.lines.size(), 4u);
  EXPECT_NE(processes.lines[0].find(" E: /fs:FAT"), std::string::npos);
  EXPECT_NE(processes.lines[1].find(" F: /fs:NTFS"), std::string::npos);
  EXPECT_NE(processes.lines[2].find(" G: /fs:FAT"), std::string::npos);
  EXPECT_NE(processes.lines[3].find(" H: /fs:FAT"), std::string::npos);
}

// A record as the medium holds it: the tables present and unchanged.
void MarkPresent(MO_MEDIA_INFO& info) {
  MO_PC_AT& pc = info.body.pcAt;
  info.newLayout = 0;
  for (int t = 0; t < pc.tableCount; ++t) {
    pc.tables[t].state = ST_PRESENT;
    for (MO_PC_ENTRY& e : pc.tables[t].entries) e.state = e.systemId ? ST_PRESENT : 0;
  }
}

TEST_F(PcAtWriter, UnchangedTablesAreNotWritten) {
  SetUpMedium(512, 446325);
  NewLayoutWithPrimary();
  ASSERT_EQ(Reflect(), 1);
  const std::vector<uint8_t> mbr = Sector(0);
  MarkPresent(info);
  CLayoutEditor(&info).SetLabel(0, Request(0, 0, FS_FAT, "NEW"));
  const uint64_t writesBefore = host.writeCalls;
  processes.lines.clear();
  ASSERT_EQ(Reflect(), 1);
  EXPECT_EQ(host.writeCalls, writesBefore);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Sector(0), mbr);
  EXPECT_TRUE(processes.lines.empty());
  std::string label, fs;
  host.GetVolumeInformation("E:\\", &label, &fs);
  EXPECT_EQ(label, "NEW");
}

TEST_F(PcAtWriter, ChangedEntryRewritesOnlyItsTableAndKeepsTheRest) {
  SetUpMedium(512, 446325);
  // An existing table with boot code, a signature and CHS bytes of another tool's making.
  WritePcTable(host.image(0), 512, 0, {{{0x80, 0x06, 2048, 100 * 2048}, {0, 0x07, 102 * 2048, 2048 * 50}}},
               0xCAFEF00D);
  host.image(0).PutText(0, "boot code");
  info = PcAtRecord(446325);
  GiveLetters(info, 'E', 4);
  AddPrimary(info, 2048, 100 * 2048, 0x06);
  AddPrimary(info, 102 * 2048, 2048 * 50, 0x07, FS_NTFS);
  info.body.pcAt.tables[0].entries[0].bootIndicator = 0x80;
  MarkPresent(info);
  const std::vector<uint8_t> before = Sector(0);
  ASSERT_EQ(CLayoutEditor(&info).DeletePartition(1), 1);
  ASSERT_EQ(Reflect(), 1);
  std::vector<uint8_t> after = Sector(0);
  EXPECT_EQ(written, 1u);
  for (size_t i = 0; i < 446 + 16; ++i) ASSERT_EQ(after[i], before[i]) << i;  // code, signature, entry 0
  for (size_t i = 462; i < 478; ++i) ASSERT_EQ(after[i], 0) << i;

  // The active partition deleted and made again at the same place, type and size: only its
  // boot indicator differs, and a new partition is not active.
  MarkPresent(info);
  CLayoutEditor ed(&info);
  ASSERT_EQ(ed.DeletePartition(0), 1);
  ASSERT_EQ(ed.CreatePartition(0, Request(2048, 100 * 2048, FS_FAT, "", 1)), 1);
  ASSERT_EQ(info.body.pcAt.tables[0].entries[0].systemId, 0x06);
  ASSERT_EQ(Reflect(), 1);
  after = Sector(0);
  EXPECT_EQ(after[446], 0);
  EXPECT_EQ(Get32(after, 446 + 8), 2048u);
  EXPECT_EQ(Get32(after, 446 + 12), 100u * 2048);
}

// An unused entry is sixteen zero bytes, whatever another tool left in it: CHS bytes kept in
// an empty entry would make the table irregular once no partition is left.
TEST_F(PcAtWriter, AnUnusedEntryIsWrittenAsZeros) {
  SetUpMedium(512, 446325);
  WritePcTable(host.image(0), 512, 0, {{{0, 0x06, 2048, 100 * 2048}, {}, {}, {}}});
  const uint8_t chs[16] = {0, 0xFE, 0xFF, 0xFF, 0, 0xFE, 0xFF, 0xFF};
  host.image(0).Put(446 + 16, chs, sizeof chs);
  info = PcAtRecord(446325);
  GiveLetters(info, 'E', 4);
  AddPrimary(info, 2048, 100 * 2048, 0x06);
  MarkPresent(info);
  ASSERT_EQ(CLayoutEditor(&info).DeletePartition(0), 1);
  ASSERT_EQ(Reflect(), 1);
  const std::vector<uint8_t> mbr = Sector(0);
  for (size_t i = 446; i < 510; ++i) EXPECT_EQ(mbr[i], 0) << "byte " << i;
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
}

TEST(PcAtWriterFailures, EachEndsTheReflectWithZero) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    int tablesWritten;  // -1: either
    bool utilityStarted;
  };
  const Case cases[] = {
      {"utility fails", [](Rig& r) { r.processes.exitCode = 1; }, 1, true},
      {"stop before the volume", [](Rig& r) { r.drive.stop = true; }, 1, false},
      {"write protected", [](Rig& r) { r.host.medium(0).writeProtected = true; }, 0, false},
      {"medium gone", [](Rig& r) { r.afterOpen = [&r] { r.host.medium(0).vanishAfter = 1; }; }, -1, false},
      {"KZT has no writer", [](Rig& r) { r.info.formatType = FT_KZT; }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.SetUpMedium(512, 446325);
    CLayoutEditor ed(&r.info);
    ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
    ASSERT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 1)), 1);
    c.arrange(r);
    EXPECT_EQ(r.Reflect(), 0);
    if (c.tablesWritten >= 0) {
      EXPECT_EQ(r.Sector(0)[510] == 0x55, c.tablesWritten == 1);
    }
    EXPECT_EQ(!r.processes.lines.empty(), c.utilityStarted);
  }
}

TEST(PcAtWriterFailures, VolumeWithoutLetterFailsAfterTheTables) {
  Rig r;
  r.SetUpMedium(512, 446325, 0);
  CLayoutEditor ed(&r.info);
  ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
  ASSERT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 1)), 1);
  EXPECT_EQ(r.Reflect(), 0);
  EXPECT_EQ(r.Sector(0)[446 + 4], 0x06);
  EXPECT_TRUE(r.processes.lines.empty());
}

TEST_F(PcAtWriter, PhysicalFormatLeavesNoClearingAndFormatsQuick) {
  SetUpMedium(512, 446325);
  CLayoutEditor ed(&info);
  ASSERT_EQ(ed.FormatMedium(FT_PCAT, 1, 0, ""), 1);
  ASSERT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 0)), 1);
  ASSERT_EQ(Reflect(), 1);
  EXPECT_EQ(drive.physicalEnds, 1);
  EXPECT_EQ(written, 1u);  // the master boot record alone
  ASSERT_EQ(processes.lines.size(), 1u);
  EXPECT_EQ(processes.lines[0], "C:\\WINNT\\system32\\format.com E: /fs:FAT /v:DATA /q ");
}

}  // namespace

namespace {

// A failed reflect says which step of its plan failed and the host's cause.
TEST(PcAtWriterFailures, TheFailureNamesItsStepAndTheHostsCause) {
  const struct {
    const char* name;
    std::function<void(Rig&)> arrange;
    int letters;
    const char* text;
  } cases[] = {
      {"write protected", [](Rig& r) { r.host.medium(0).writeProtected = true; }, 4,
       "Old layout cleared: zeros at sectors 0-15, 64-79, 256-271: the write of sectors 0-15 failed: "
       "write protected (19)"},
      {"utility fails", [](Rig& r) { r.processes.exitCode = 3; }, 4,
       "Partition 1: FAT volume 'DATA' (quick format), sectors 32-204799 (99 MB): the format utility ended with exit "
       "code 3"},
      {"no letter", [](Rig&) {}, 0,
       "Partition 1: FAT volume 'DATA' (quick format), sectors 32-204799 (99 MB): the volume has no drive letter"},
      {"stop", [](Rig& r) { r.drive.stop = true; }, 4,
       "Partition 1: FAT volume 'DATA' (quick format), sectors 32-204799 (99 MB): stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.SetUpMedium(512, 446325, c.letters);
    if (c.letters == 0) std::memset(r.info.driveLetters + 4, DL_FREE, 22);
    CLayoutEditor ed(&r.info);
    ASSERT_EQ(ed.FormatMedium(FT_PCAT, 0, 0, ""), 1);
    ASSERT_EQ(ed.CreatePartition(0, Request(0, 100 * 2048, FS_FAT, "DATA", 1)), 1);
    c.arrange(r);
    platform::Host h = r.Host();
    CMediaEngine engine(h, 0, &r.info, &r.drive);
    ASSERT_TRUE(engine.Open(1));
    engine.LockVolumes();
    EXPECT_EQ(engine.Reflect(), 0);
    EXPECT_EQ(ReflectFailureText(engine.reflectFailure()), c.text);
  }
  {
    SCOPED_TRACE("refused before any step");
    Rig r;
    r.SetUpMedium(512, 446325);
    r.info.formatType = FT_KZT;
    platform::Host h = r.Host();
    CMediaEngine engine(h, 0, &r.info, &r.drive);
    ASSERT_TRUE(engine.Open(1));
    EXPECT_EQ(engine.Reflect(), 0);
    EXPECT_EQ(ReflectFailureText(engine.reflectFailure()),
              "Before the first step: this program writes no layout of this format type");
  }
  // A reflect that ends well, after one that failed, reports nothing.
  Rig r;
  r.SetUpMedium(512, 446325);
  r.NewLayoutWithPrimary();
  platform::Host h = r.Host();
  CMediaEngine engine(h, 0, &r.info, &r.drive);
  ASSERT_TRUE(engine.Open(1));
  engine.LockVolumes();
  r.processes.exitCode = 1;
  EXPECT_EQ(engine.Reflect(), 0);
  EXPECT_NE(ReflectFailureText(engine.reflectFailure()), "");
  r.processes.exitCode = 0;
  EXPECT_EQ(engine.Reflect(), 1);
  EXPECT_EQ(engine.reflectFailure().step, -1);
  EXPECT_EQ(ReflectFailureText(engine.reflectFailure()), "");
}

}  // namespace
