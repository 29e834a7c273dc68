// The Format, Create, Create Extended, Reformat and Label dialogs: their opening state,
// the rules of their selection changes and what OK accepts, refuses and hands back.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "dialog_fixtures.h"
#include "support/scripted_ui.h"
#include "ui/create_partition_dialog.h"
#include "ui/format_dialog.h"
#include "ui/label_dialog.h"
#include "ui/reformat_dialog.h"
#include "ui_test_main.h"

using dialogtest::Check;
using dialogtest::Choose;
using dialogtest::Click;
using dialogtest::ComboItems;
using dialogtest::Item;
using dialogtest::View;
using platform::kIdCancel;
using platform::kIdOk;

namespace {

constexpr int kPhysical = 1001, kQuick = 1002, kType = 1004, kVolumeId = 1005, kVolumeIdText = 1006;
constexpr int kFileSystem = 1009, kLabel = 1011, kMaximum = 1013, kSize = 1029, kMinimum = 1036;

QString Text(const CResourceDialog& dialog, int id) {
  if (auto* label = qobject_cast<QLabel*>(dialog.Control(id))) return label->text();
  return dialog.Edit(id)->text();
}

// --- Format -------------------------------------------------------------------------

TEST(FormatDialog, UnformattedMediumOffersOnlySuperFloppyWithPhysicalFormatForced) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_UNFORMATTED);
  view.wasUnformatted = 1;
  view.physicalFormat = 0;
  CFormatDlg dialog(ui);
  dialog.SetLayoutView(&view);
  dialog.OnInitDialog();
  EXPECT_EQ(ComboItems(dialog.Combo(kType)), QStringList{"S-FPD"});
  EXPECT_TRUE(Check(dialog, kPhysical)->isChecked());
  EXPECT_FALSE(Check(dialog, kPhysical)->isEnabled());
  EXPECT_TRUE(Check(dialog, kQuick)->isEnabled());
  EXPECT_TRUE(dialog.Edit(kVolumeId)->isEnabled());
  EXPECT_EQ(dialog.Edit(kVolumeId)->maxLength(), 11);
}

TEST(FormatDialog, OpensOnTheMediumsTypeWithTheViewsChoices) {
  struct Case {
    uint32_t formatType;
    const char* selected;
  } cases[] = {{FT_PCAT, "PC-AT"}, {FT_NSR, "NSR"}, {FT_SFPD_DOS, "S-FPD"}, {FT_KZT, "S-FPD"}};
  for (const Case& c : cases) {
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(c.formatType);
    view.physicalFormat = 1;
    view.quickFormat = 1;
    std::strcpy(view.volumeLabel, "DISK");
    CFormatDlg dialog(ui);
    dialog.SetLayoutView(&view);
    dialog.OnInitDialog();
    SCOPED_TRACE(c.formatType);
    EXPECT_EQ(ComboItems(dialog.Combo(kType)), (QStringList{"NSR", "S-FPD", "PC-AT"}));
    EXPECT_EQ(dialog.Combo(kType)->currentText(), c.selected);
    EXPECT_TRUE(Check(dialog, kPhysical)->isChecked());
    EXPECT_TRUE(Check(dialog, kPhysical)->isEnabled());
    // Only a super-floppy keeps its quick format and only PC-AT loses the identifier.
    const bool superFloppy = std::string(c.selected) == "S-FPD";
    EXPECT_EQ(Check(dialog, kQuick)->isChecked(), superFloppy);
    EXPECT_EQ(Check(dialog, kQuick)->isEnabled(), superFloppy);
    const bool pcAt = c.formatType == FT_PCAT;
    EXPECT_EQ(dialog.Edit(kVolumeId)->isEnabled(), !pcAt);
    EXPECT_EQ(dialog.Control(kVolumeIdText)->isEnabled(), !pcAt);
    EXPECT_EQ(Text(dialog, kVolumeId), pcAt ? "" : "DISK");
  }
}

TEST(FormatDialog, TypeChangesSwitchIdentifierAndQuickFormat) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_SFPD_NT);
  CFormatDlg dialog(ui);
  dialog.SetLayoutView(&view);
  dialog.OnInitDialog();
  Check(dialog, kQuick)->setChecked(true);
  dialog.Edit(kVolumeId)->setText("ABCDEFGHIJK");

  Choose(dialog.Combo(kType), "NSR");
  EXPECT_TRUE(dialog.Edit(kVolumeId)->isEnabled());
  EXPECT_EQ(dialog.Edit(kVolumeId)->maxLength(), 31);
  EXPECT_FALSE(Check(dialog, kQuick)->isEnabled());
  EXPECT_FALSE(Check(dialog, kQuick)->isChecked());
  dialog.Edit(kVolumeId)->setText("NSR_VOLUME_ID_OF_20");  // 19
  dialog.Edit(kVolumeId)->setText("NSR_VOLUME_ID_OF_20C");
  ASSERT_EQ(Text(dialog, kVolumeId).size(), 20);

  Choose(dialog.Combo(kType), "S-FPD");
  EXPECT_EQ(Text(dialog, kVolumeId), "NSR_VOLUME_");
  EXPECT_TRUE(Check(dialog, kQuick)->isEnabled());
  EXPECT_FALSE(Check(dialog, kQuick)->isChecked());

  Check(dialog, kQuick)->setChecked(true);
  Choose(dialog.Combo(kType), "PC-AT");
  EXPECT_EQ(Text(dialog, kVolumeId), "");
  EXPECT_FALSE(dialog.Edit(kVolumeId)->isEnabled());
  EXPECT_FALSE(dialog.Control(kVolumeIdText)->isEnabled());
  EXPECT_FALSE(Check(dialog, kQuick)->isChecked());
  EXPECT_FALSE(Check(dialog, kQuick)->isEnabled());

  // PC-AT takes no identifier, so OK asks nothing.
  Click(dialog, kIdOk);
  EXPECT_EQ(dialog.result(), kIdOk);
  EXPECT_EQ(dialog.FormatType(), FT_PCAT);
  EXPECT_EQ(dialog.VolumeId(), "");
  EXPECT_EQ(dialog.QuickFormat(), 0);
  EXPECT_EQ(ui.BoxCount(), 0u);
}

TEST(FormatDialog, OkChecksTheIdentifierForItsType) {
  struct Case {
    const char* type;
    const char* typed;
    bool accepted;
    const char* returned;
    uint32_t code;
  } cases[] = {
      {"S-FPD", "vol_1", true, "VOL_1", FT_SFPD_NT},
      {"S-FPD", "   ", true, "", FT_SFPD_NT},
      {"S-FPD", "vol 1", false, "", 0},
      {"S-FPD", "vol-1", false, "", 0},
      {"NSR", "nsr_disk_2", true, "NSR_DISK_2", FT_NSR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(FT_SFPD_NT);
    CFormatDlg dialog(ui);
    dialog.SetLayoutView(&view);
    dialog.OnInitDialog();
    Choose(dialog.Combo(kType), c.type);
    dialog.Edit(kVolumeId)->setText(c.typed);
    Click(dialog, kIdOk);
    if (c.accepted) {
      EXPECT_EQ(dialog.result(), kIdOk);
      EXPECT_EQ(dialog.FormatType(), c.code);
      EXPECT_EQ(dialog.VolumeId(), c.returned);
      EXPECT_EQ(Text(dialog, kVolumeId), c.returned);
      EXPECT_EQ(ui.BoxCount(), 0u);
    } else {
      EXPECT_EQ(dialog.result(), 0);
      ASSERT_EQ(ui.BoxCount(), 1u);
      EXPECT_EQ(ui.BoxTexts()[0], "Volume ID syntax error.");
      EXPECT_EQ(dialog.focusWidget(), dialog.Edit(kVolumeId));
    }
  }
}

// --- Create Primary Partition / Create Logical Drive -----------------------------------

TEST(CreatePartitionDialog, SizeRangeFromTheItemAndTheMedium) {
  struct Case {
    uint32_t formatType, bytesPerSector, sectors;
    uint32_t minimum, maximum, maximumSectors;
    QStringList fileSystems;
  } cases[] = {
      // C = 2048 sectors of 512 bytes: nine whole cylinders of 20000 sectors.
      {FT_PCAT, 512, 20000, 2, 9, 9 * 2048, {"FAT", "NTFS"}},
      // 2048-byte sectors: a cylinder is 4 MB, and the minimum with it.
      {FT_PCAT, 2048, 310352 - 2048, 4, 600, 150 * 2048, {"FAT", "NTFS"}},
      // Off PC-AT nothing is rounded to cylinders and only FAT is offered.
      {FT_NSR, 512, 20000, 2, 9, 20000, {"FAT"}},
      {FT_SFPD_NT, 2048, 310352, 2, 606, 310352, {"FAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.formatType << " " << c.bytesPerSector << " " << c.sectors);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(c.formatType, c.bytesPerSector);
    MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, c.sectors);
    CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.MinimumMegabytes(), c.minimum);
    EXPECT_EQ(dialog.MaximumMegabytes(), c.maximum);
    EXPECT_EQ(dialog.MaximumSectors(), c.maximumSectors);
    EXPECT_EQ(Text(dialog, kMinimum), QString("%1 MB").arg(c.minimum));
    EXPECT_EQ(Text(dialog, kMaximum), QString("%1 MB").arg(c.maximum));
    EXPECT_EQ(Text(dialog, kSize), QString::number(c.maximum));
    EXPECT_EQ(ComboItems(dialog.Combo(kFileSystem)), c.fileSystems);
    EXPECT_EQ(dialog.Combo(kFileSystem)->currentText(), "FAT");
    EXPECT_TRUE(Check(dialog, kQuick)->isChecked());
    EXPECT_EQ(dialog.Edit(kLabel)->maxLength(), 11);
  }
}

TEST(CreatePartitionDialog, TypedSizesBecomeSectorsAndBadOnesAreRefused) {
  struct Case {
    const char* typed;
    bool accepted;
    uint32_t sectors;
  } cases[] = {
      {"9", true, 9 * 2048},   {"8", true, 8 * 2048}, {" 2 ", true, 2 * 2048}, {"1", false, 0},
      {"10", false, 0},        {"", false, 0},        {"5a", false, 0},        {"-3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(FT_PCAT);
    MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 20000);
    CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    Check(dialog, kQuick)->setChecked(false);
    dialog.Edit(kSize)->setText(c.typed);
    Click(dialog, kIdOk);
    if (c.accepted) {
      EXPECT_EQ(dialog.result(), kIdOk);
      EXPECT_EQ(item.sectors, c.sectors);
      EXPECT_EQ(item.fileSystem, FS_FAT);
      EXPECT_EQ(item.quick, 0u);
    } else {
      EXPECT_EQ(dialog.result(), 0);
      EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Invalid size."});
      EXPECT_EQ(dialog.focusWidget(), dialog.Edit(kSize));
    }
  }
}

TEST(CreatePartitionDialog, SizeFieldTakesFourCharacters) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 400000);
  CCreatePartitionDlg dialog(IDD_CREATE_LOGICAL, ui);
  dialog.SetLayoutView(&view);
  dialog.SetItem(&item);
  dialog.OnInitDialog();
  dialog.Edit(kSize)->clear();
  QTest::keyClicks(dialog.Edit(kSize), "12345");
  EXPECT_EQ(Text(dialog, kSize), "1234");
  EXPECT_EQ(dialog.windowTitle(), "Create Logical Drive");
}

TEST(CreatePartitionDialog, LabelIsCheckedBeforeTheSizeAndStoredForItsFileSystem) {
  struct Case {
    const char* fileSystem;
    const char* typed;
    const char* size;
    std::vector<std::string> boxes;
    const char* stored;
  } cases[] = {
      {"FAT", "fat_disk", "4", {}, "FAT_DISK"},
      {"NTFS", "fat_disk", "4", {}, "fat_disk"},
      {"NTFS", "  ", "4", {}, ""},
      // Both wrong: only the label is reported.
      {"FAT", "bad label", "99", {"Volume label syntax error."}, nullptr},
      {"FAT", "GOOD", "99", {"Invalid size."}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(FT_PCAT);
    MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 20000);
    CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    Choose(dialog.Combo(kFileSystem), c.fileSystem);
    dialog.Edit(kLabel)->setText(c.typed);
    dialog.Edit(kSize)->setText(c.size);
    Click(dialog, kIdOk);
    EXPECT_EQ(ui.BoxTexts(), c.boxes);
    if (c.stored) {
      EXPECT_EQ(dialog.result(), kIdOk);
      EXPECT_STREQ(item.label, c.stored);
      EXPECT_EQ(item.fileSystem, std::string(c.fileSystem) == "NTFS" ? FS_NTFS : FS_FAT);
    } else {
      EXPECT_EQ(dialog.result(), 0);
      EXPECT_EQ(dialog.focusWidget(), dialog.Edit(c.boxes[0] == "Invalid size." ? kSize : kLabel));
    }
  }
}

TEST(CreatePartitionDialog, LongNtfsLabelIsCutWhenFatIsChosen) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 20000);
  CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
  dialog.SetLayoutView(&view);
  dialog.SetItem(&item);
  dialog.OnInitDialog();
  Choose(dialog.Combo(kFileSystem), "NTFS");
  EXPECT_EQ(dialog.Edit(kLabel)->maxLength(), 32);
  dialog.Edit(kLabel)->setText("Twenty_characters_ab");
  Choose(dialog.Combo(kFileSystem), "FAT");
  EXPECT_EQ(Text(dialog, kLabel), "Twenty_char");
  EXPECT_EQ(dialog.Edit(kLabel)->maxLength(), 11);
}

TEST(CreatePartitionDialog, AreaBelowTheMinimumAcceptsNoSize) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 3000);  // one cylinder and a bit: 1 MB
  CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
  dialog.SetLayoutView(&view);
  dialog.SetItem(&item);
  dialog.OnInitDialog();
  for (const char* size : {"0", "1", "2"}) {
    dialog.Edit(kSize)->setText(size);
    Click(dialog, kIdOk);
    EXPECT_EQ(dialog.result(), 0) << size;
  }
  EXPECT_EQ(ui.BoxCount(), 3u);
}

TEST(CreatePartitionDialog, ModalRunAnsweredFromTheKeyboard) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_FREE, 2048, 20000);
  CCreatePartitionDlg dialog(IDD_CREATE_PRIMARY, ui);
  dialog.SetLayoutView(&view);
  dialog.SetItem(&item);
  const int result = dialogtest::RunModal<CCreatePartitionDlg>(dialog, [](CCreatePartitionDlg& d) {
    d.Edit(kSize)->selectAll();
    QTest::keyClicks(d.Edit(kSize), "8");
    QTest::keyClicks(d.Edit(kLabel), "data");
    QTest::keyClick(d.Edit(kLabel), Qt::Key_Return);  // the default button
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(item.sectors, 8u * 2048);
  EXPECT_STREQ(item.label, "DATA");
  EXPECT_EQ(item.quick, 1u);
}

// --- Create Extended Partition -------------------------------------------------------

TEST(CreateExtendedDialog, StartMovesToACylinderAndSizesAreWholeCylinders) {
  struct Case {
    uint32_t first, sectors, spt, tpc;
    uint32_t movedFirst, maximumSectors, maximum, minimum;
  } cases[] = {
      // The first cylinder holds the master boot record.
      {0, 20000, 32, 64, 2048, 8 * 2048, 8, 3},
      {3000, 20000, 32, 64, 4096, 9 * 2048, 9, 3},
      {4096, 20000, 32, 64, 4096, 9 * 2048, 9, 3},
      // Large cylinders: the minimum of two cylinders is above 3 MB.
      {0, 200000, 63, 255, 16065, 11 * 16065, 86, 16},
      // Less than one cylinder after the move.
      {100, 2000, 32, 64, 2048, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.sectors);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(FT_PCAT, 512, c.spt, c.tpc);
    MO_LAYOUT_ITEM item = Item(FS_FREE, c.first, c.sectors);
    CCreateExtendedDlg dialog(ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    EXPECT_EQ(item.firstSector, c.movedFirst);
    EXPECT_EQ(dialog.MaximumSectors(), c.maximumSectors);
    EXPECT_EQ(dialog.MaximumMegabytes(), c.maximum);
    EXPECT_EQ(dialog.MinimumMegabytes(), c.minimum);
    EXPECT_EQ(Text(dialog, kMaximum), QString("%1 MB").arg(c.maximum));
    EXPECT_EQ(Text(dialog, kMinimum), QString("%1 MB").arg(c.minimum));
    EXPECT_EQ(dialog.Edit(kSize)->maxLength(), 4);
  }
}

TEST(CreateExtendedDialog, OkRoundsTheSizeDownToCylinders) {
  struct Case {
    uint32_t spt, tpc;
    const char* typed;
    bool accepted;
    uint32_t sectors;
  } cases[] = {
      {32, 64, "5", true, 5 * 2048},
      {32, 32, "5", true, 10 * 1024},
      {63, 32, "5", true, 5 * 2016},      // 10240 sectors hold five cylinders of 2016
      {63, 32, "47", true, 48 * 2016},    // within a megabyte of the maximum: all of it
      {32, 64, "2", false, 0},            // below the minimum of 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spt << "x" << c.tpc << " " << c.typed);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(FT_PCAT, 512, c.spt, c.tpc);
    const uint32_t cylinder = c.spt * c.tpc;
    MO_LAYOUT_ITEM item = Item(FS_FREE, cylinder, 48 * 2016 + 100);
    CCreateExtendedDlg dialog(ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    dialog.Edit(kSize)->setText(c.typed);
    Click(dialog, kIdOk);
    if (c.accepted) {
      EXPECT_EQ(dialog.result(), kIdOk);
      EXPECT_EQ(item.sectors, c.sectors);
      EXPECT_EQ(item.sectors % cylinder, 0u);
    } else {
      EXPECT_EQ(dialog.result(), 0);
      EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Invalid size."});
    }
  }
}

// --- Reformat ------------------------------------------------------------------------

TEST(ReformatDialog, OpensWithTheItemsFileSystemAndLabel) {
  struct Case {
    uint32_t formatType, fileSystem;
    const char* label;
    QStringList offered;
    const char* selected;
    const char* shownLabel;
    int limit;
  } cases[] = {
      {FT_PCAT, FS_NTFS, "Ntfs_Volume", {"FAT", "NTFS"}, "NTFS", "Ntfs_Volume", 32},
      {FT_PCAT, FS_FAT, "DATA", {"FAT", "NTFS"}, "FAT", "DATA", 11},
      {FT_PCAT, FS_HPFS, "HPFS_VOL", {"FAT", "NTFS"}, "FAT", "", 11},
      {FT_PCAT, FS_UNKNOWN, "X", {"FAT", "NTFS"}, "FAT", "", 11},
      {FT_NSR, FS_FAT, "NSR_FAT", {"FAT"}, "FAT", "NSR_FAT", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.formatType << " " << c.fileSystem);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_VIEW view = View(c.formatType);
    MO_LAYOUT_ITEM item = Item(c.fileSystem, 2048, 40960, c.label);
    item.quick = 1;
    CReformatDlg dialog(ui);
    dialog.SetLayoutView(&view);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    EXPECT_EQ(ComboItems(dialog.Combo(kFileSystem)), c.offered);
    EXPECT_EQ(dialog.Combo(kFileSystem)->currentText(), c.selected);
    EXPECT_EQ(Text(dialog, kLabel), c.shownLabel);
    EXPECT_EQ(dialog.Edit(kLabel)->maxLength(), c.limit);
    EXPECT_TRUE(Check(dialog, kQuick)->isChecked());
  }
}

TEST(ReformatDialog, FatCutsALongNtfsLabelAndOkFillsTheItem) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_NTFS, 2048, 40960, "A_rather_long_ntfs_label");
  CReformatDlg dialog(ui);
  dialog.SetLayoutView(&view);
  dialog.SetItem(&item);
  dialog.OnInitDialog();
  Choose(dialog.Combo(kFileSystem), "FAT");
  EXPECT_EQ(Text(dialog, kLabel), "A_rather_lo");
  Check(dialog, kQuick)->setChecked(true);
  Click(dialog, kIdOk);
  EXPECT_EQ(dialog.result(), kIdOk);
  EXPECT_EQ(item.fileSystem, FS_FAT);
  EXPECT_STREQ(item.label, "A_RATHER_LO");
  EXPECT_EQ(item.quick, 1u);

  MO_LAYOUT_ITEM other = Item(FS_FAT, 2048, 40960, "OLD");
  CReformatDlg refused(ui);
  refused.SetLayoutView(&view);
  refused.SetItem(&other);
  refused.OnInitDialog();
  refused.Edit(kLabel)->setText("two words");
  Click(refused, kIdOk);
  EXPECT_EQ(refused.result(), 0);
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Volume label syntax error."});
  EXPECT_EQ(refused.focusWidget(), refused.Edit(kLabel));
  EXPECT_STREQ(other.label, "OLD");
}

// --- Label ---------------------------------------------------------------------------

TEST(LabelDialog, TitleLimitAndCheckedLabelByFileSystem) {
  struct Case {
    uint32_t fileSystem;
    uint32_t letter;
    const char* typed;
    int limit;
    bool accepted;
    const char* result;
  } cases[] = {
      {FS_FAT, 4, "data_1", 11, true, "DATA_1"},
      {FS_NTFS, 5, "data_1", 32, true, "data_1"},
      {FS_HPFS, 6, "hpfs", 32, true, "HPFS"},
      {FS_FAT, 7, "    ", 11, true, ""},
      {FS_FAT, 4, "da ta", 11, false, nullptr},
      {FS_NTFS, 4, "d.1", 32, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_ITEM item = Item(c.fileSystem, 2048, 40960, "OLD", c.letter);
    CLabelDlg dialog(ui);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.windowTitle(), QString("Label for Volume %1: ").arg(QChar('A' + c.letter)));
    EXPECT_EQ(Text(dialog, kLabel), "OLD");
    EXPECT_EQ(dialog.Edit(kLabel)->maxLength(), c.limit);
    dialog.Edit(kLabel)->setText(c.typed);
    Click(dialog, kIdOk);
    if (c.accepted) {
      EXPECT_EQ(dialog.result(), kIdOk);
      EXPECT_EQ(dialog.Label(), c.result);
      EXPECT_EQ(ui.BoxCount(), 0u);
    } else {
      EXPECT_EQ(dialog.result(), 0);
      EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Volume label syntax error."});
      EXPECT_EQ(dialog.focusWidget(), dialog.Edit(kLabel));
    }
  }
}

// Labels other systems wrote, as the scan keeps them (UTF-8): the dialog shows each as it
// reads (controls escaped), and OK on it unchanged is accepted as the volume has it, where
// the same text typed anew would be refused. Reformat opens only with a label it may write.
TEST(LabelDialog, AVolumesOwnLabelLeftUnchangedIsAcceptedAsItIs) {
  std::string cyrillic19, cyrillic31;
  for (int i = 0; i < 19; ++i) cyrillic19 += "Ж";
  for (int i = 0; i < 31; ++i) cyrillic31 += "Ж";
  struct Case {
    uint32_t fileSystem;
    std::string label;
    QString shown;
  } cases[] = {
      {FS_FAT, "ÄRZTE", QString::fromUtf8("ÄRZTE")},
      {FS_NTFS, "Ärzte", QString::fromUtf8("Ärzte")},
      {FS_NTFS, cyrillic19, QString::fromStdString(cyrillic19)},
      {FS_NTFS, cyrillic31 + "?", QString::fromStdString(cyrillic31 + "?")},
      {FS_NTFS, "A\x1b[2JB\nC", QStringLiteral("A\\x1b[2JB\\x0aC")},
      {FS_FAT, "MY DISK", QStringLiteral("MY DISK")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScriptedUserInterface ui;
    MO_LAYOUT_ITEM item = Item(c.fileSystem, 2048, 40960, c.label.c_str(), 4);
    CLabelDlg dialog(ui);
    dialog.SetItem(&item);
    dialog.OnInitDialog();
    EXPECT_EQ(Text(dialog, kLabel), c.shown);
    Click(dialog, kIdOk);
    EXPECT_EQ(dialog.result(), kIdOk);
    EXPECT_EQ(ui.BoxCount(), 0u) << "refused its own label";
    EXPECT_EQ(dialog.Label().toStdString(), c.label);  // the caller sees no change

    // The same text typed anew is a new label, and is checked.
    CLabelDlg typed(ui);
    MO_LAYOUT_ITEM other = Item(c.fileSystem, 2048, 40960, "OLD", 4);
    typed.SetItem(&other);
    typed.OnInitDialog();
    typed.Edit(kLabel)->setText(c.shown);
    Click(typed, kIdOk);
    EXPECT_EQ(typed.result(), 0);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Volume label syntax error."});

    MO_LAYOUT_VIEW view = View(FT_PCAT);
    CReformatDlg reformat(ui);
    reformat.SetLayoutView(&view);
    reformat.SetItem(&item);
    reformat.OnInitDialog();
    EXPECT_EQ(Text(reformat, kLabel), QString()) << "offered a label the format could not write";
  }
}

// --- Every dialog --------------------------------------------------------------------

TEST(EditDialogs, HelpButtonsOpenTheirDialogsTopicsAndCancelReturnsCancel) {
  testsupport::ScriptedUserInterface ui;
  MO_LAYOUT_VIEW view = View(FT_PCAT);
  MO_LAYOUT_ITEM item = Item(FS_FAT, 2048, 40960, "X", 4);
  CFormatDlg format(ui);
  CCreatePartitionDlg primary(IDD_CREATE_PRIMARY, ui);
  CCreateExtendedDlg extended(ui);
  CReformatDlg reformat(ui);
  CLabelDlg label(ui);
  CCreatePartitionDlg logical(IDD_CREATE_LOGICAL, ui);
  std::vector<CResourceDialog*> dialogs = {&format, &primary, &extended, &reformat, &label, &logical};
  format.SetLayoutView(&view);
  primary.SetLayoutView(&view);
  primary.SetItem(&item);
  extended.SetLayoutView(&view);
  extended.SetItem(&item);
  reformat.SetLayoutView(&view);
  reformat.SetItem(&item);
  label.SetItem(&item);
  logical.SetLayoutView(&view);
  logical.SetItem(&item);
  for (CResourceDialog* d : dialogs) Click(*d, 1000);
  EXPECT_EQ(ui.HelpTopics(), (std::vector<uint32_t>{131202, 131203, 131204, 131205, 131206, 131208}));

  MO_LAYOUT_ITEM before = item;
  const int result = dialogtest::RunModal<CCreatePartitionDlg>(primary, [](CCreatePartitionDlg& d) {
    d.Edit(kSize)->setText("3");
    Click(d, kIdCancel);
  });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_EQ(std::memcmp(&before, &item, sizeof item), 0);
}

}  // namespace

KELVORAN_UI_TEST_MAIN
