// Records that no well-behaved scan would produce: counts out of range, entries that overlap
// or run off the medium, zero geometry. The view builder and the editor must stay inside
// the record, keep their limits, and leave a record untouched whenever they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/layout_editor.h"
#include "support/record_builders.h"

namespace {

class Garbage {
 public:
  explicit Garbage(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  uint32_t Sector(uint32_t total) {
    switch (Below(4)) {
      case 0: return Below(total + 1);
      case 1: return (Below(total / 2048 + 1)) * 2048;
      case 2: return 0xFFFFFFFFu - Below(4096);
      default: return Below(64);
    }
  }

  MO_MEDIA_INFO Record() {
    const uint32_t formats[] = {FT_SFPD_NT, FT_SFPD_DOS, FT_PCAT, FT_NSR, FT_KZT, FT_UNKNOWN, 0};
    const uint32_t total = Below(3) == 0 ? Below(5000) : 446325;
    const uint32_t bps = (uint32_t[]){512, 2048, 0, 3}[Below(4)];
    MO_MEDIA_INFO info = testsupport::BlankRecord(formats[Below(7)], total, bps, Below(4) ? 32 : 0, Below(4) ? 64 : 1);
    for (uint8_t& letter : info.driveLetters) letter = static_cast<uint8_t>(Below(3) ? Below(6) : 0xFF);
    auto& pc = info.body.pcAt;
    switch (info.formatType) {
      case FT_PCAT: {
        pc.tableCount = static_cast<int32_t>(Below(20)) - 2;
        pc.extendedStart = Sector(total);
        pc.extendedSectors = Sector(total);
        for (MO_PC_TABLE& t : pc.tables) {
          t.state = static_cast<uint16_t>(Below(2) ? ST_PRESENT : ST_NEW);
          t.sector = Sector(total);
          t.regionSectors = Sector(total);
          for (MO_PC_ENTRY& e : t.entries) {
            const uint8_t types[] = {0, 5, 6, 7, 1, 4, 0x83, 0x45};
            e.systemId = types[Below(8)];
            e.start = Sector(total);
            e.sectors = Sector(total);
            e.state = ST_PRESENT;
            e.fileSystem = static_cast<uint16_t>(140 + Below(7));
            std::memset(e.label, 'L', sizeof e.label);  // no terminator
          }
        }
        break;
      }
      case FT_NSR: {
        auto& nsr = info.body.nsr;
        nsr.partitionCount = static_cast<int32_t>(Below(40)) - 4;
        nsr.freeExtentCount = Below(40);
        std::memset(nsr.volumeId, 'V', sizeof nsr.volumeId);
        for (auto& p : nsr.partitions) {
          p = {static_cast<uint16_t>(ST_PRESENT), static_cast<uint16_t>(Below(3)), 0, Sector(total), Sector(total),
               FS_FAT, 0, {}};
          std::memset(p.label, 'P', sizeof p.label);
        }
        for (auto& x : nsr.freeExtents) x = {Sector(total), Sector(total)};
        break;
      }
      case FT_KZT: {
        auto& kzt = info.body.kzt;
        kzt.entryCount = static_cast<int32_t>(Below(14)) - 2;
        kzt.areaStart = Sector(total);
        kzt.areaSectors = Sector(total);
        for (auto& e : kzt.entries) {
          e.systemId = static_cast<uint8_t>(Below(8));
          e.start = Sector(total);
          e.sectors = Sector(total);
          std::memset(e.label, 'K', sizeof e.label);
        }
        break;
      }
      default:
        info.body.superFloppy.volumeSectors = Sector(total);
        std::memset(info.body.superFloppy.label, 'S', sizeof info.body.superFloppy.label);
        break;
    }
    return info;
  }

 private:
  std::mt19937 rng_;
};

void ExpectSoundView(const MO_LAYOUT_VIEW& view) {
  ASSERT_LE(view.itemCount, MO_MAX_LAYOUT_ITEMS);
  EXPECT_EQ(view.volumeLabel[sizeof view.volumeLabel - 1], '\0');
  for (uint32_t i = 0; i < view.itemCount; ++i) {
    EXPECT_EQ(view.items[i].label[sizeof view.items[i].label - 1], '\0');
    EXPECT_EQ(view.items[i].width, 0u);
    if (i > 0 && (view.formatType == FT_PCAT || view.formatType == FT_NSR)) {
      EXPECT_LE(view.items[i - 1].firstSector, view.items[i].firstSector) << testsupport::DescribeView(view);
    }
  }
}

TEST(EditorRandomRecords, ViewAndEditsStayInsideTheRecord) {
  Garbage garbage(20240601);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    MO_MEDIA_INFO info = garbage.Record();
    MO_LAYOUT_VIEW view;
    BuildView(info, view);
    ExpectSoundView(view);

    const uint32_t slot = garbage.Below(80);
    MO_LAYOUT_ITEM request = testsupport::Request(garbage.Sector(info.totalSectors), garbage.Sector(info.totalSectors),
                                                  garbage.Below(2) ? FS_FAT : FS_NTFS);
    std::memset(request.label, 'R', sizeof request.label);  // no terminator
    if (view.itemCount > 0 && garbage.Below(2)) request = view.items[garbage.Below(view.itemCount)];

    const MO_MEDIA_INFO before = info;
    CLayoutEditor editor(&info);
    int done = 0;
    switch (garbage.Below(9)) {
      case 0: done = editor.CreatePartition(slot, request); break;
      case 1: done = editor.DeletePartition(slot); break;
      case 2: done = editor.ReformatPartition(slot, request); break;
      case 3: done = editor.SetLabel(slot, request); break;
      case 4: done = editor.CreateExtended(request); break;
      case 5: done = editor.InsertLink(static_cast<int>(garbage.Below(20)) - 2, static_cast<int>(garbage.Below(6)) - 1,
                                       request.firstSector, request.sectors); break;
      case 6: done = editor.UpdateFreeExtents(request.firstSector, request.sectors, garbage.Below(2)); break;
      case 7: done = editor.ConvertSuperFloppy(); break;
      default: done = editor.FormatMedium(150 + garbage.Below(5), 1, 1, "ID"); break;
    }
    if (!done) {
      EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    } else if (info.formatType == FT_PCAT) {
      EXPECT_LE(info.body.pcAt.tableCount, 16);
    } else if (info.formatType == FT_NSR) {
      EXPECT_LE(info.body.nsr.partitionCount, 32);
      EXPECT_LE(info.body.nsr.freeExtentCount, 32u);
      // Free extents the editor wrote itself always leave room for one more.
      if (before.formatType == FT_NSR && (info.body.nsr.freeExtentCount != before.body.nsr.freeExtentCount ||
                                          std::memcmp(info.body.nsr.freeExtents, before.body.nsr.freeExtents,
                                                      sizeof info.body.nsr.freeExtents) != 0)) {
        EXPECT_LT(info.body.nsr.freeExtentCount, 32u);
      }
    }
    BuildView(info, view);
    ExpectSoundView(view);
  }
}

}  // namespace
