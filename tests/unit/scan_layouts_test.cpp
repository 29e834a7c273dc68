// Layouts built by the tests' own writers: the four recognisers, their rules and their limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "media/media_engine.h"
#include "support/media_builders.h"

using namespace testsupport;

namespace {

struct Scanned {
  int result = 0;
  MO_MEDIA_INFO info{};
  uint64_t reads = 0;
};

class Medium {
 public:
  Medium(uint32_t bps, uint32_t sectors) { h.AddDrive(MakeMedium(bps, sectors)); }
  SparseImage& img() { return h.image(0); }
  Scanned Scan(int mode = 0) {
    Scanned s;
    CMediaEngine e(h.host(), 0, &s.info, nullptr);
    s.result = e.Scan(mode);
    s.reads = e.readStats().reads;
    return s;
  }
  MemoryHost h;
};

// ---- NSR ----

NsrLayout TwoFatPartitions(uint32_t bps) {
  NsrLayout l;
  l.bytesPerSector = bps;
  l.volumeId = "KELVORAN NSR";
  l.partitions = {{"+FDC01", 1, 0, 1024, 4096}, {"+FDC01", 1, 1, 6144, 2048}};
  l.freeExtents = {{8192, 1000}};
  return l;
}

void WriteFatPartitions(SparseImage& img, uint32_t bps) {
  FatVolume a;
  a.bytesPerSector = bps;
  a.sectors = 4096;
  a.label = "ALPHA";
  WriteFatVolume(img, 1024ull * bps, a);
  FatVolume b = a;
  b.sectors = 2048;
  b.label = "BETA";
  WriteFatVolume(img, 6144ull * bps, b);
}

TEST(ScanNsr, FatPartitionsFieldByField) {
  for (uint32_t bps : {512u, 1024u, 2048u}) {
    SCOPED_TRACE(bps);
    Medium m(bps, 20000);
    WriteNsr(m.img(), TwoFatPartitions(bps));
    WriteFatPartitions(m.img(), bps);
    m.h.SetLetter('H', 0, 2);
    Scanned s = m.Scan();
    ASSERT_EQ(s.result, 1);
    const MO_MEDIA_INFO& i = s.info;
    EXPECT_EQ(i.formatType, FT_NSR);
    EXPECT_EQ(i.notEditable, 0);
    EXPECT_EQ(i.driveLetters[7], 2);
    const MO_NSR& n = i.body.nsr;
    EXPECT_EQ(n.partitionCount, 2);
    EXPECT_EQ(n.freeExtentCount, 1u);
    EXPECT_EQ(n.bytesPerSector, bps);
    EXPECT_EQ(n.areaStart, 0u);
    EXPECT_EQ(n.areaSectors, 0u);
    EXPECT_EQ(n.mainVdsSector, 260u);
    EXPECT_EQ(n.reserveVdsSector, 0u);
    EXPECT_EQ(n.state, ST_PRESENT);
    EXPECT_STREQ(n.volumeId, "KELVORAN NSR");
    const struct {
      uint32_t descriptor, start, sectors;
      uint16_t number;
      const char* label;
    } want[] = {{261, 1024, 4096, 0, "ALPHA"}, {262, 6144, 2048, 1, "BETA"}};
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(n.partitions[p].state, ST_PRESENT);
      EXPECT_EQ(n.partitions[p].contents, 1);
      EXPECT_EQ(n.partitions[p].descriptorSector, want[p].descriptor);
      EXPECT_EQ(n.partitions[p].start, want[p].start);
      EXPECT_EQ(n.partitions[p].sectors, want[p].sectors);
      EXPECT_EQ(n.partitions[p].number, want[p].number);
      EXPECT_EQ(n.partitions[p].fileSystem, FS_FAT);
      EXPECT_STREQ(n.partitions[p].label, want[p].label);
    }
    EXPECT_EQ(n.freeExtents[0].start, 8192u);
    EXPECT_EQ(n.freeExtents[0].sectors, 1000u);
  }
}

TEST(ScanNsr, RecognisedButNotEditable) {
  struct Case {
    const char* name;
    std::function<void(NsrLayout&)> change;
    int partitions;
    uint16_t lastFileSystem;
  } cases[] = {
      {"second unallocated descriptor", [](NsrLayout& l) { l.unallocatedDescriptors = 2; }, 2, FS_FAT},
      {"+NSR02 contents", [](NsrLayout& l) { l.partitions.push_back({"+NSR02", 1, 2, 9000, 500}); }, 3, FS_OTHER},
      {"other contents", [](NsrLayout& l) { l.partitions.push_back({"+CD001", 1, 2, 9000, 500}); }, 3, FS_UNKNOWN},
      {"17 free extents",
       [](NsrLayout& l) {
         l.freeExtents.clear();
         for (uint32_t k = 0; k < 17; ++k) l.freeExtents.push_back({9000 + 10 * k, 5});
       },
       2, FS_FAT},
      {"11 partitions",
       [](NsrLayout& l) {
         for (uint16_t k = 2; k < 11; ++k) l.partitions.push_back({"+FDC01", 1, k, 9000u + 10 * k, 5});
       },
       11, FS_UNFORMATTED},
      {"partition flags 0", [](NsrLayout& l) { l.partitions.push_back({"+FDC01", 0, 2, 9000, 500}); }, 2, FS_FAT},
      {"no terminating descriptor", [](NsrLayout& l) { l.terminate = false; }, 2, FS_FAT},
      {"no primary descriptor", [](NsrLayout& l) { l.primary = false; }, 2, FS_FAT},
      {"implementation use descriptor", [](NsrLayout& l) { l.extraTags = {4}; }, 2, FS_FAT},
      {"second primary descriptor", [](NsrLayout& l) { l.extraTags = {1}; }, 2, FS_FAT},
      {"partition past the end", [](NsrLayout& l) { l.partitions[1].sectors = 20000; }, 2, FS_FAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium m(512, 20000);
    NsrLayout l = TwoFatPartitions(512);
    c.change(l);
    WriteNsr(m.img(), l);
    WriteFatPartitions(m.img(), 512);
    Scanned s = m.Scan();
    ASSERT_EQ(s.info.formatType, FT_NSR);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.info.notEditable, 1);
    ASSERT_EQ(s.info.body.nsr.partitionCount, c.partitions);
    EXPECT_EQ(s.info.body.nsr.partitions[c.partitions - 1].fileSystem, c.lastFileSystem);
  }
}

TEST(ScanNsr, WalkRulesInsideTheMainSequence) {
  // A descriptor with a wrong checksum is passed over without making the layout irregular.
  Medium m(2048, 20000);
  WriteNsr(m.img(), TwoFatPartitions(2048));
  m.img().PutByte(261ull * 2048 + 4, 0x77);
  Scanned s = m.Scan();
  ASSERT_EQ(s.info.formatType, FT_NSR);
  EXPECT_EQ(s.info.notEditable, 0);
  EXPECT_EQ(s.info.body.nsr.partitionCount, 1);
  EXPECT_EQ(s.info.body.nsr.partitions[0].number, 1);

  // The walk stops at the extent's length: descriptors past it are not seen.
  Medium shortWalk(2048, 20000);
  NsrLayout l = TwoFatPartitions(2048);
  l.mainVdsSectors = 2;
  WriteNsr(shortWalk.img(), l);
  s = shortWalk.Scan();
  EXPECT_EQ(s.info.body.nsr.partitionCount, 1);
  EXPECT_EQ(s.info.notEditable, 1);

  // A reserve sequence is recorded when its extent has a length.
  Medium reserve(2048, 20000);
  l = TwoFatPartitions(2048);
  l.reserveVdsSector = 300;
  l.reserveVdsSectors = 16;
  WriteNsr(reserve.img(), l);
  EXPECT_EQ(reserve.Scan().info.body.nsr.reserveVdsSector, 300u);

  // A main sequence that cannot be read still gives an NSR record, not editable.
  Medium unreadable(2048, 20000);
  l = TwoFatPartitions(2048);
  l.mainVdsSector = 30000;
  WriteNsr(unreadable.img(), l);
  s = unreadable.Scan();
  EXPECT_EQ(s.info.formatType, FT_NSR);
  EXPECT_EQ(s.info.notEditable, 1);
  EXPECT_EQ(s.info.body.nsr.partitionCount, 0);
}

TEST(ScanNsr, RecognitionSequenceLimits) {
  // The descriptors lie at byte 32768 + 2048 k whatever the sector size; the last sector
  // looked at is 251.
  struct Case {
    uint32_t bps;
    std::vector<std::string> sequence;
    bool nsr;
  } cases[] = {
      {512, {"BEA01", "NSR02"}, true},
      {512, {"BEA01", "TEA01", "NSR02"}, false},
      {2048, {"BEA01", "CD001", "TEA01", "NSR02"}, false},
      {2048, {"BEA01", "BOOT2", "NSR02", "TEA01"}, true},
      {2048, {"BEA02", "NSR02", "TEA01"}, false},
      {512, {"NSR02", "BEA01"}, false},
  };
  for (const Case& c : cases) {
    Medium m(c.bps, 20000);
    NsrLayout l = TwoFatPartitions(c.bps);
    l.recognition = c.sequence;
    WriteNsr(m.img(), l);
    EXPECT_EQ(m.Scan().info.formatType, c.nsr ? FT_NSR : FT_UNKNOWN) << c.bps << " " << c.sequence[1];
  }
  struct Edge {
    uint32_t bps;
    size_t k;  // position of "NSR02"
    bool nsr;
  } edges[] = {{512, 46, true}, {512, 47, false}, {1024, 109, true}, {1024, 110, false}, {2048, 235, true},
               {2048, 236, false}};
  for (const Edge& e : edges) {
    Medium m(e.bps, 20000);
    NsrLayout l = TwoFatPartitions(e.bps);
    l.recognition.assign(e.k, "BOOT2");
    l.recognition[0] = "BEA01";
    l.recognition.push_back("NSR02");
    WriteNsr(m.img(), l);
    Scanned s = m.Scan();
    EXPECT_EQ(s.info.formatType, e.nsr ? FT_NSR : FT_UNKNOWN) << e.bps << " k=" << e.k;
  }
}

TEST(ScanNsr, AnchorMustBeTag2) {
  Medium m(2048, 20000);
  WriteNsr(m.img(), TwoFatPartitions(2048));
  m.img().PutByte(256ull * 2048, 3);
  EXPECT_EQ(m.Scan().info.formatType, FT_UNKNOWN);
}

// ---- super-floppy ----

TEST(ScanSuperFloppy, FlavourAndFields) {
  struct Case {
    uint32_t mediaBps, volumeBps, volumeSectorsField;
    int firstFatByte;
    uint32_t formatType, volumeSectors;
  } cases[] = {
      {512, 512, 100000, -1, FT_SFPD_NT, 100000},
      {512, 512, 100000, 0xF0, FT_SFPD_DOS, 100000},
      {2048, 2048, 30000, -1, FT_SFPD_NT, 30000},
      {2048, 512, 120000, -1, FT_SFPD_NT, 30000},  // smaller volume sectors: divided
      {512, 2048, 25000, 0xF8 ^ 1, FT_SFPD_DOS, 100000},  // larger: multiplied
      {1024, 1024, 50000, -1, FT_SFPD_NT, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mediaBps << "/" << c.volumeBps);
    Medium m(c.mediaBps, 100000);
    FatVolume v;
    v.bytesPerSector = c.volumeBps;
    v.sectors = c.volumeSectorsField;
    v.firstFatByte = c.firstFatByte;
    v.label = "SUPER";
    WriteFatVolume(m.img(), 0, v);
    Scanned s = m.Scan();
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.info.formatType, c.formatType);
    EXPECT_EQ(s.info.notEditable, 0);
    const MO_SUPER_FLOPPY& f = s.info.body.superFloppy;
    EXPECT_EQ(f.mediaBytesPerSector, c.mediaBps);
    EXPECT_EQ(f.volumeBytesPerSector, c.volumeBps);
    EXPECT_EQ(f.mediaSectors, 100000u);
    EXPECT_EQ(f.volumeSectors, c.volumeSectors);
    EXPECT_EQ(f.state, ST_PRESENT);
    EXPECT_EQ(f.mediaDescriptor, 0xF8);
    EXPECT_EQ(f.firstFatByte, c.firstFatByte < 0 ? 0xF8 : c.firstFatByte);
    EXPECT_STREQ(f.label, "SUPER");
  }
}

TEST(ScanSuperFloppy, BootSectorTest) {
  // Each broken field makes sector 0 something other than a FAT boot sector.
  struct Case {
    const char* name;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no jump", 0, {0x90}},          {"no signature", 510, {0x55, 0xAB}}, {"bytes per sector 256", 11, {0, 1}},
      {"bytes per sector 700", 11, {0xBC, 2}}, {"no reserved sectors", 14, {0, 0}}, {"three FATs", 16, {3}},
      {"no FAT", 16, {0}},             {"no size", 19, {0, 0}},             {"no root entries", 17, {0, 0}},
  };
  for (const Case& c : cases) {
    Medium m(512, 100000);
    FatVolume v;
    v.sectors = 60000;
    WriteFatVolume(m.img(), 0, v);
    m.img().Put(c.offset, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(m.Scan().info.formatType, FT_UNKNOWN) << c.name;
  }
  // 0xE9 is a jump too, and the large size field stands in for a zero small one.
  Medium m(512, 100000);
  FatVolume v;
  v.sectors = 90000;
  WriteFatVolume(m.img(), 0, v);
  m.img().PutByte(0, 0xE9);
  Scanned s = m.Scan();
  EXPECT_EQ(s.info.formatType, FT_SFPD_NT);
  EXPECT_EQ(s.info.body.superFloppy.volumeSectors, 90000u);
  // A volume as large as the medium is one; a sector more and it reaches past the medium.
  for (uint32_t sectors : {100000u, 100001u}) {
    Medium whole(512, 100000);
    v.sectors = sectors;
    WriteFatVolume(whole.img(), 0, v);
    EXPECT_EQ(whole.Scan().info.formatType, sectors <= 100000 ? FT_SFPD_NT : FT_UNKNOWN) << sectors;
  }
}

TEST(ScanFatLabel, RootDirectoryRules) {
  struct Case {
    const char* name;
    std::vector<DirEntry> before;
    std::string label;
    uint8_t labelAttributes;
    std::string expected;
  } cases[] = {
      {"plain", {}, "MO DISK", 0x08, "MO"},  // the label ends at its first space
      {"eleven characters", {}, "ABCDEFGHIJK", 0x08, "ABCDEFGHIJK"},
      {"archive bit", {}, "ARCHIVED", 0x28, "ARCHIVED"},
      {"other attributes", {}, "NOTLABEL", 0x18, ""},
      {"after files", {{"FILE1   TXT"}, {"FILE2   TXT"}}, "LATE", 0x08, "LATE"},
      {"deleted label first", {{"\xE5OLD", 0x08}}, "NEW", 0x08, "NEW"},
      {"after end of directory, same buffer", {{"FILE1   TXT"}, {"", 0}}, "HIDDEN", 0x08, "HIDDEN"},
      {"after end of directory, next buffer",
       [] {
         std::vector<DirEntry> e{{"FILE1   TXT"}, {"", 0}};
         e.resize(70, {"FILLER  BIN"});
         return e;
       }(),
       "TOOFAR", 0x08, ""},
      {"next buffer without end mark", std::vector<DirEntry>(70, {"FILLER  BIN"}), "FOUND", 0x08, "FOUND"},
  };
  for (const Case& c : cases) {
    Medium m(512, 100000);
    FatVolume v;
    v.sectors = 60000;
    v.entries = c.before;
    v.entries.push_back({c.label, c.labelAttributes});
    WriteFatVolume(m.img(), 0, v);
    Scanned s = m.Scan();
    ASSERT_EQ(s.info.formatType, FT_SFPD_NT) << c.name;
    EXPECT_EQ(std::string(s.info.body.superFloppy.label), c.expected) << c.name;
  }
}

TEST(ScanFatLabel, RootDirectoryBoundedByItsEntryCount) {
  // 16 root entries: a label at entry 20 is outside the directory.
  Medium m(512, 100000);
  FatVolume v;
  v.sectors = 60000;
  v.rootEntries = 16;
  v.entries.assign(20, {"FILLER  BIN"});
  v.label = "OUTSIDE";
  WriteFatVolume(m.img(), 0, v);
  EXPECT_STREQ(m.Scan().info.body.superFloppy.label, "");
}

// ---- PC-AT ----

TEST(ScanPcAt, ChainOfSixteenTablesFieldByField) {
  Medium m(512, 446325);
  const auto logical = WriteExtendedChain(m.img(), 512, 16);
  FatVolume v;
  v.sectors = 64;
  v.sectorsPerFat = 1;
  v.rootEntries = 16;
  v.label = "LAST";
  WriteFatVolume(m.img(), static_cast<uint64_t>(logical.back()) * 512, v);
  m.h.SetLetter('Z', 0, 16);  // partition 16: the last logical drive
  Scanned s = m.Scan();
  ASSERT_EQ(s.info.formatType, FT_PCAT);
  EXPECT_EQ(s.info.notEditable, 0);
  const MO_PC_AT& pc = s.info.body.pcAt;
  ASSERT_EQ(pc.tableCount, 16);
  EXPECT_EQ(pc.bytesPerSector, 512u);
  EXPECT_EQ(pc.unitSectors, 32u);
  EXPECT_EQ(pc.usableSectors, 446304u);
  EXPECT_EQ(pc.extendedStart, 2048u);
  EXPECT_EQ(pc.extendedSectors, 15u * 96);
  EXPECT_EQ(pc.tables[0].sector, 0u);
  EXPECT_EQ(pc.tables[0].regionSectors, 446325u - 446325u % 2048);
  EXPECT_EQ(pc.tables[0].entries[1].systemId, 5);
  EXPECT_EQ(pc.tables[0].entries[1].fileSystem, 0);
  for (int t = 1; t < 16; ++t) {
    EXPECT_EQ(pc.tables[t].state, ST_PRESENT);
    EXPECT_EQ(pc.tables[t].sector, 2048u + 96u * (t - 1));
    EXPECT_EQ(pc.tables[t].regionSectors, t == 1 ? 15u * 96 : 96u);
    EXPECT_EQ(pc.tables[t].entries[0].start, 32u);
    EXPECT_EQ(pc.tables[t].entries[0].fileSystem, t == 15 ? FS_FAT : FS_UNFORMATTED);
  }
  EXPECT_STREQ(pc.tables[15].entries[0].label, "LAST");
  EXPECT_EQ(pc.tables[15].entries[1].systemId, 0);
}

TEST(ScanPcAt, TableRules) {
  using Slots = std::array<PcSlot, 4>;
  struct Case {
    const char* name;
    std::function<void(SparseImage&)> build;
    uint32_t formatType;
    int notEditable;
  } cases[] = {
      {"17 tables", [](SparseImage& i) { WriteExtendedChain(i, 512, 17); }, FT_UNKNOWN, 0},
      {"boot 0x80", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0x80, 6, 32, 1000}}); }, FT_PCAT, 0},
      {"boot 0x01 in the MBR", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0x01, 6, 32, 1000}}); },
       FT_UNKNOWN, 0},
      {"boot 0x7F in an empty MBR slot",
       [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 6, 32, 1000}, PcSlot{0x7F, 0, 0, 0}}); },
       FT_UNKNOWN, 0},
      {"boot 0x01 in an EBR",
       [](SparseImage& i) {
         WriteExtendedChain(i, 512, 3);
         WritePcTable(i, 512, 2048, Slots{PcSlot{0x01, 6, 32, 64}, PcSlot{0, 5, 96, 96}});
       },
       FT_PCAT, 1},
      {"two logical drives in one EBR",
       [](SparseImage& i) {
         WriteExtendedChain(i, 512, 2);
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 32, 30}, PcSlot{0, 6, 62, 30}});
       },
       FT_PCAT, 1},
      {"empty MBR with signature", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{}, 0xCAFE); }, FT_PCAT, 0},
      {"empty MBR without signature", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{}); }, FT_UNKNOWN, 0},
      {"empty MBR, table area not zero",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{}, 0xCAFE);
         i.PutByte(500, 1);
       },
       FT_UNKNOWN, 0},
      {"type 0x40 in the MBR", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 0x40, 32, 100}}); },
       FT_UNKNOWN, 0},
      {"type 0x40 in an EBR",
       [](SparseImage& i) {
         WriteExtendedChain(i, 512, 2);
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 0x40, 32, 30}});
       },
       FT_PCAT, 1},
      {"link below 32", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 16, 1000}}); }, FT_UNKNOWN,
       0},
      // A link of 31 sectors to an extended boot record that is otherwise sound.
      {"link shorter than 32",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 31}});
         WritePcTable(i, 512, 2048, Slots{});
       },
       FT_UNKNOWN, 0},
      {"link shorter than 32 in an EBR",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 8192}});
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 32, 64}, PcSlot{0, 5, 2048, 31}});
         WritePcTable(i, 512, 4096, Slots{});
       },
       FT_UNKNOWN, 0},
      {"two links in the MBR",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 1000}, PcSlot{0, 0x85, 4096, 1000}});
         WritePcTable(i, 512, 2048, Slots{});
         WritePcTable(i, 512, 4096, Slots{});
       },
       FT_UNKNOWN, 0},
      {"link to an unsigned sector", [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 1000}}); },
       FT_UNKNOWN, 0},
      {"link beyond the medium",
       [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 500000, 1000}}); }, FT_UNKNOWN, 0},
      {"link past 32 bits",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 8192}});
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 32, 64}, PcSlot{0, 5, 0xFFFFFF00u, 100}});
         // where the link would land if the sum wrapped around
         WritePcTable(i, 512, static_cast<uint32_t>(2048u + 0xFFFFFF00u), Slots{PcSlot{0, 6, 32, 64}});
       },
       FT_UNKNOWN, 0},
      {"chain that loops back",
       [](SparseImage& i) {
         WritePcTable(i, 512, 0, Slots{PcSlot{0, 5, 2048, 4096}});
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 32, 64}, PcSlot{0, 5, 0, 4096}});
       },
       FT_UNKNOWN, 0},
      {"partition beyond the medium",
       [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 6, 32, 446325}}); }, FT_PCAT, 1},
      {"partition start past 32 bits",
       [](SparseImage& i) {
         WriteExtendedChain(i, 512, 2);
         WritePcTable(i, 512, 2048, Slots{PcSlot{0, 6, 0xFFFFFFF0u, 64}});
       },
       FT_PCAT, 1},
      {"LBA extended type is an ordinary partition",
       [](SparseImage& i) { WritePcTable(i, 512, 0, Slots{PcSlot{0, 0x0F, 2048, 1000}}); }, FT_PCAT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium m(512, 446325);
    c.build(m.img());
    Scanned s = m.Scan();
    EXPECT_EQ(s.info.formatType, c.formatType);
    EXPECT_EQ(s.info.notEditable, c.notEditable);
    EXPECT_LT(s.reads, 100u);
    if (c.formatType == FT_UNKNOWN) {
      static const MO_MEDIA_INFO zero{};
      EXPECT_EQ(std::memcmp(&s.info.body, &zero.body, sizeof s.info.body), 0);
    } else {
      EXPECT_GE(s.info.body.pcAt.tableCount, 1);
      EXPECT_EQ(s.info.body.pcAt.tables[0].sector, 0u);
    }
  }
}

TEST(ScanPcAt, ZeroGeometryIsShownNotEdited) {
  Medium m(512, 446325);
  m.h.medium(0).sectorsPerTrack = 0;
  WriteExtendedChain(m.img(), 512, 2);
  Scanned s = m.Scan();
  ASSERT_EQ(s.info.formatType, FT_PCAT);
  EXPECT_EQ(s.info.notEditable, 1);
  EXPECT_EQ(s.info.body.pcAt.tables[0].regionSectors, 446325u);
}

TEST(ScanPcAt, VolumesNumberedAndLabelled) {
  // MBR: FAT primary, link, HPFS primary; EBR 1: NTFS logical; EBR 2: FAT in a type 7 slot.
  Medium m(1024, 300000);
  using Slots = std::array<PcSlot, 4>;
  auto& img = m.img();
  WritePcTable(img, 1024, 0, Slots{PcSlot{0x80, 0x06, 32, 1000}, PcSlot{0, 5, 4096, 8192}, PcSlot{0, 0x47, 2048, 512}},
               7);
  WritePcTable(img, 1024, 4096, Slots{PcSlot{0, 7, 32, 2000}, PcSlot{0, 5, 4096, 4096}});
  WritePcTable(img, 1024, 8192, Slots{PcSlot{0, 7, 32, 2000}});
  FatVolume fat;
  fat.bytesPerSector = 1024;
  fat.sectors = 1000;
  fat.label = "PRIMARY";
  WriteFatVolume(img, 32ull * 1024, fat);
  uint8_t boot[512] = {0xEB, 0x52, 0x90};
  boot[510] = 0x55;
  boot[511] = 0xAA;
  std::memcpy(boot + 54, "HPFS", 4);
  img.Put(2048ull * 1024, boot, 512);
  std::memcpy(boot + 3, "NTFS    ", 8);
  img.Put((4096ull + 32) * 1024, boot, 512);
  WriteFatVolume(img, (8192ull + 32) * 1024, fat);

  m.h.SetLetter('E', 0, 1);
  m.h.SetLetter('F', 0, 3);  // the NTFS logical drive is partition 3
  m.h.SetLetter('G', 0, 4);
  m.h.SetVolumeInfo("F:\\", std::string(40, 'N'), "NTFS");
  m.h.SetVolumeInfo("G:\\", "IGNORED", "FAT");
  Scanned s = m.Scan();
  ASSERT_EQ(s.info.formatType, FT_PCAT);
  const MO_PC_AT& pc = s.info.body.pcAt;
  ASSERT_EQ(pc.tableCount, 3);
  EXPECT_EQ(pc.tables[0].entries[0].fileSystem, FS_FAT);
  EXPECT_STREQ(pc.tables[0].entries[0].label, "PRIMARY");
  EXPECT_EQ(pc.tables[0].entries[0].bootIndicator, 0x80);
  EXPECT_EQ(pc.tables[0].entries[2].systemId, 0x47);
  EXPECT_EQ(pc.tables[0].entries[2].fileSystem, FS_HPFS);  // no letter: from the boot sector
  EXPECT_STREQ(pc.tables[0].entries[2].label, "");
  EXPECT_EQ(pc.tables[1].sector, 4096u);
  EXPECT_EQ(pc.tables[1].entries[0].fileSystem, FS_NTFS);
  EXPECT_EQ(std::string(pc.tables[1].entries[0].label), std::string(31, 'N') + "?");
  EXPECT_EQ(pc.tables[2].sector, 8192u);
  EXPECT_EQ(pc.tables[2].entries[0].fileSystem, FS_UNFORMATTED);  // a FAT boot sector is no NTFS/HPFS one
  EXPECT_EQ(s.info.ntfsPresent, 1);
  ASSERT_EQ(m.h.volumeQueries.size(), 1u);
  EXPECT_EQ(m.h.volumeQueries[0], "F:\\");
}

TEST(ScanPcAt, NtfsVolumeInformationCases) {
  struct Case {
    const char* name;
    bool letter;
    std::string label, fileSystem;
    platform::Error error;
    uint16_t expectedFs;
    std::string expectedLabel;
    int ntfsPresent;
  } cases[] = {
      {"no letter", false, "", "", platform::Error::kSuccess, FS_NTFS, "", 0},
      {"label of 32", true, std::string(32, 'L'), "NTFS", platform::Error::kSuccess, FS_NTFS, std::string(32, 'L'), 1},
      {"label of 33", true, std::string(33, 'L'), "NTFS", platform::Error::kSuccess, FS_NTFS,
       std::string(31, 'L') + "?", 1},
      {"service fails", true, "", "", platform::Error::kNotReady, FS_NTFS, "", 1},
      {"reported as FAT", true, "FATVOL", "FAT", platform::Error::kSuccess, FS_FAT, "FATVOL", 1},
      {"unknown name", true, "X", "EXT4", platform::Error::kSuccess, FS_UNFORMATTED, "X", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium m(512, 446325);
    WritePcTable(m.img(), 512, 0, {PcSlot{0, 7, 2048, 100000}, PcSlot{}, PcSlot{}, PcSlot{}}, 9);
    uint8_t boot[512] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' '};
    boot[510] = 0x55;
    boot[511] = 0xAA;
    m.img().Put(2048ull * 512, boot, 512);
    if (c.letter) {
      m.h.SetLetter('K', 0, 1);
      m.h.SetVolumeInfo("K:\\", c.label, c.fileSystem, c.error);
    }
    Scanned s = m.Scan();
    const MO_PC_ENTRY& e = s.info.body.pcAt.tables[0].entries[0];
    EXPECT_EQ(e.fileSystem, c.expectedFs);
    EXPECT_EQ(std::string(e.label), c.expectedLabel);
    EXPECT_EQ(s.info.ntfsPresent, c.ntfsPresent);
  }
}

// A boot sector left from a larger file system reaches into what follows the partition; it
// is no file system of its kind there.
TEST(ScanPcAt, VolumeLargerThanItsPartitionIsNone) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t volumeBps;
    uint64_t volumeSectors;  // in volumeBps units
    uint16_t expected;
  } cases[] = {
      {"FAT as large as its partition", 6, 512, 20000, FS_FAT},
      {"FAT a sector larger", 6, 512, 20001, FS_UNFORMATTED},
      {"FAT of 2048-byte sectors that fits", 6, 2048, 5000, FS_FAT},
      {"FAT of 2048-byte sectors a sector larger", 6, 2048, 5001, FS_UNFORMATTED},
      {"FAT in a type 01 partition", 1, 512, 40000, FS_UNFORMATTED},
      {"NTFS without its backup sector", 7, 512, 19999, FS_NTFS},
      {"NTFS as large as its partition", 7, 512, 20000, FS_NTFS},
      {"NTFS larger", 7, 512, 20001, FS_UNFORMATTED},
      {"NTFS beyond 32 bits", 7, 512, 1ull << 32, FS_UNFORMATTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium m(512, 446325);
    WritePcTable(m.img(), 512, 0, {PcSlot{0, c.type, 2048, 20000}, PcSlot{0, 6, 22048, 20000}, PcSlot{}, PcSlot{}},
                 9);
    if (c.type == 7) {
      uint8_t boot[512] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' '};
      boot[11] = static_cast<uint8_t>(c.volumeBps);
      boot[12] = static_cast<uint8_t>(c.volumeBps >> 8);
      for (int i = 0; i < 8; ++i) boot[40 + i] = static_cast<uint8_t>(c.volumeSectors >> (8 * i));
      boot[510] = 0x55;
      boot[511] = 0xAA;
      m.img().Put(2048ull * 512, boot, 512);
    } else {
      FatVolume v;
      v.bytesPerSector = c.volumeBps;
      v.sectors = static_cast<uint32_t>(c.volumeSectors);
      v.label = "OLD";
      WriteFatVolume(m.img(), 2048ull * 512, v);
    }
    Scanned s = m.Scan();
    ASSERT_EQ(s.info.formatType, FT_PCAT);
    EXPECT_EQ(s.info.body.pcAt.tables[0].entries[0].fileSystem, c.expected);
    if (c.expected == FS_UNFORMATTED) {
      EXPECT_STREQ(s.info.body.pcAt.tables[0].entries[0].label, "");
    }
  }
}

// ---- KZT ----

TEST(ScanKzt, HeaderEntriesAndIplVolumes) {
  Medium m(512, 446325);
  WriteKztHeader(m.img(), 512, 64, 400000,
                 {{0x80, 6, 1000, 50000}, {0, 0, 0, 0}, {0x11, 1, 60000, 4000}, {0, 7, 70000, 1000}, {0, 6, 80000, 500}});
  FatVolume v;
  v.ipl1 = true;
  v.sectors = 50000;
  v.label = "KZTVOL";
  WriteFatVolume(m.img(), 1000ull * 512, v);
  v.sectors = 4000;
  v.label = "SMALL";
  WriteFatVolume(m.img(), 60000ull * 512, v);
  v.ipl1 = false;  // an ordinary jump is not what a KZT volume starts with
  WriteFatVolume(m.img(), 80000ull * 512, v);
  Scanned s = m.Scan();
  ASSERT_EQ(s.info.formatType, FT_KZT);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.info.notEditable, 0);
  const MO_KZT& k = s.info.body.kzt;
  EXPECT_EQ(k.bytesPerSector, 512u);
  EXPECT_EQ(k.areaStart, 64u);
  EXPECT_EQ(k.areaSectors, 400000u);
  EXPECT_EQ(k.state, ST_PRESENT);
  ASSERT_EQ(k.entryCount, 4);
  const struct {
    uint8_t first, type;
    uint32_t start, sectors;
    uint16_t fs;
    const char* label;
  } want[] = {{0x80, 6, 1000, 50000, FS_FAT, "KZTVOL"},
              {0x11, 1, 60000, 4000, FS_FAT, "SMALL"},
              {0, 7, 70000, 1000, FS_UNKNOWN, ""},
              {0, 6, 80000, 500, FS_UNFORMATTED, ""}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(k.entries[i].state, ST_PRESENT);
    EXPECT_EQ(k.entries[i].bootIndicator, want[i].first);
    EXPECT_EQ(k.entries[i].systemId, want[i].type);
    EXPECT_EQ(k.entries[i].start, want[i].start);
    EXPECT_EQ(k.entries[i].sectors, want[i].sectors);
    EXPECT_EQ(k.entries[i].fileSystem, want[i].fs);
    EXPECT_STREQ(k.entries[i].label, want[i].label);
  }
}

TEST(ScanOrder, FirstRecogniserWins) {
  // A medium carrying both an NSR sequence and an MBR is NSR; an MBR beside a KZT header is PC-AT.
  Medium both(2048, 20000);
  WriteNsr(both.img(), TwoFatPartitions(2048));
  WritePcTable(both.img(), 2048, 0, {PcSlot{0, 6, 32, 100}, PcSlot{}, PcSlot{}, PcSlot{}});
  EXPECT_EQ(both.Scan().info.formatType, FT_NSR);
  Medium pcKzt(512, 20000);
  WritePcTable(pcKzt.img(), 512, 0, {PcSlot{0, 6, 32, 100}, PcSlot{}, PcSlot{}, PcSlot{}});
  WriteKztHeader(pcKzt.img(), 512, 0, 100, {});
  EXPECT_EQ(pcKzt.Scan().info.formatType, FT_PCAT);
  Medium blank(512, 20000);
  Scanned s = blank.Scan();
  EXPECT_EQ(s.info.formatType, FT_UNKNOWN);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.info.notEditable, 0);
}

TEST(ScanBadInput, FatFieldsOfAnySizeStayBounded) {
  struct Case {
    const char* name;
    uint16_t sectorsPerFat, rootEntries, reserved, bytesPerSector;
    int fillers;  // non-empty directory entries, so that the whole directory is read
    uint64_t maxReads;
  } cases[] = {
      {"no sectors per FAT", 0, 512, 1, 512, 600, 20},
      {"largest root directory", 4, 0xFFFF, 1, 512, 0xFFFF, 1100},
      {"root far past the medium", 0xFFFF, 0xFFFF, 0xFFFF, 0xFE00, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Medium m(512, 446325);
    WritePcTable(m.img(), 512, 0, {PcSlot{0, 6, 32, 1000}, PcSlot{}, PcSlot{}, PcSlot{}}, 5);
    FatVolume v;
    v.sectors = static_cast<uint32_t>(1000 * 512 / c.bytesPerSector);  // within its partition
    v.sectorsPerFat = c.sectorsPerFat;
    v.rootEntries = c.rootEntries;
    v.reservedSectors = c.reserved;
    v.bytesPerSector = c.bytesPerSector;
    v.entries.assign(static_cast<size_t>(c.fillers), {"FILLER  BIN"});
    WriteFatVolume(m.img(), 32 * 512, v);
    Scanned s = m.Scan();
    ASSERT_EQ(s.info.formatType, FT_PCAT);
    EXPECT_EQ(s.info.body.pcAt.tables[0].entries[0].fileSystem, FS_FAT);
    EXPECT_STREQ(s.info.body.pcAt.tables[0].entries[0].label, "");
    EXPECT_LE(s.reads, c.maxReads);
  }
}

}  // namespace
