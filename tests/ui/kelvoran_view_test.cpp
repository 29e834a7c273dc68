#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "app/message_helper.h"
#include "support/record_builders.h"
#include "support/scripted_ui.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/kelvoran_view.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui/view_document.h"
#include "ui_test_main.h"

namespace {

// A document over records the test fills: BeginEdit makes the drive the edit drive
// unless told to fail; editChanged is what the test sets.
class FakeDocument : public CViewDocument {
 public:
  explicit FakeDocument(std::vector<MO_MEDIA_INFO> records) : records_(std::move(records)) {
    views_.resize(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) BuildView(records_[i], views_[i]);
  }
  int DriveCount() override { return static_cast<int>(records_.size()); }
  int EditDrive() override { return editDrive; }
  int EditChanged() override { return editChanged; }
  int BackupNtfsPresent() override { return 0; }
  MO_LAYOUT_VIEW* GetLayoutView(int drive, int) override {
    return drive >= 0 && drive < DriveCount() ? &views_[drive] : nullptr;
  }
  bool GetScsiAddress(int, SCSI_ADDRESS*) override { return false; }
  int GetDriveState(int) override { return driveState; }
  int BeginEdit(int drive, int) override {
    begins.push_back(drive);
    if (failBegin) return 0;
    editDrive = drive;
    return 1;
  }
  int CancelEdit() override {
    const int was = editChanged;
    ++cancels;
    editDrive = -1;
    editChanged = 0;
    return was;
  }
  uint32_t GetCommands(int column) override {
    if (editDrive < 0 || column < 0 || column >= static_cast<int>(views_[editDrive].itemCount)) return 0;
    return views_[editDrive].items[column].commands;
  }
  bool CanCloseFrame() override { return true; }
  std::string ContentsText(int drive) override { return drive == 0 ? contents : std::string(); }

  std::string contents;
  int editDrive = -1, editChanged = 0, driveState = 0, cancels = 0;
  bool failBegin = false;
  std::vector<int> begins;

 private:
  std::vector<MO_MEDIA_INFO> records_;
  std::vector<MO_LAYOUT_VIEW> views_;
};

MO_MEDIA_INFO TwoPartitions() {
  MO_MEDIA_INFO info = testsupport::PcAtRecord(446325);
  testsupport::AddPrimary(info, 32, 204800, 0x06, FS_FAT, "DATA");
  testsupport::AddExtended(info, 206848, 200704);
  testsupport::AddLogical(info, 206848, 200704, 120000, 0x07, FS_NTFS, "WORK");
  testsupport::GiveLetters(info, 'E', 2);
  return info;
}

class ViewTest : public testing::Test {
 protected:
  void Open(std::vector<MO_MEDIA_INFO> records, int height = 600) {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    document = std::make_unique<FakeDocument>(std::move(records));
    frame = std::make_unique<CMainFrame>();
    view = new CKELVORANView(*document, ui, frame.get());
    frame->SetView(view, view);
    frame->resize(900, height);
    frame->show();
    view->OnInitialUpdate();
    QApplication::processEvents();
  }
  void TearDown() override {
    frame.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }
  std::pair<int, int> Selection() const { return {view->selectedRow, view->selectedColumn}; }
  int Items(int drive) { return static_cast<int>(document->GetLayoutView(drive, 0)->itemCount); }

  testsupport::ScriptedUserInterface ui;
  std::unique_ptr<FakeDocument> document;
  std::unique_ptr<CMainFrame> frame;
  CKELVORANView* view = nullptr;
};

using Sel = std::pair<int, int>;

TEST_F(ViewTest, TabWalksButtonsAndTheEditDrivesItemsWithWrap) {
  Open({TwoPartitions(), TwoPartitions(), testsupport::BlankRecord(FT_NO_MEDIA, 0, 0)});
  EXPECT_EQ(Selection(), Sel(0, -1));
  view->ClickRow(1);
  ASSERT_EQ(document->editDrive, 1);
  EXPECT_EQ(Selection(), Sel(1, 0));
  const int n = Items(1);
  ASSERT_GE(n, 3);
  std::vector<Sel> walk;
  for (int i = 0; i < n + 2; ++i) {
    QTest::keyClick(view, Qt::Key_Tab);
    walk.push_back(Selection());
  }
  std::vector<Sel> expected;
  for (int k = 1; k < n; ++k) expected.push_back({1, k});
  expected.insert(expected.end(), {{2, -1}, {0, -1}, {1, -1}});
  EXPECT_EQ(walk, expected);

  // Back from the first button: to the last row's button; with the last row edited, to
  // its last item.
  view->Select(0, -1);
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Selection(), Sel(2, -1));
  QTest::keyClick(view, Qt::Key_Left);
  EXPECT_EQ(Selection(), Sel(1, n - 1));
  view->Select(1, 0);
  QTest::keyClick(view, Qt::Key_Left);
  EXPECT_EQ(Selection(), Sel(1, -1));
}

TEST_F(ViewTest, ShiftTabFromTheFirstButtonReachesTheLastItemOfAnEditedLastRow) {
  Open({TwoPartitions(), TwoPartitions()});
  view->ClickRow(1);
  view->Select(0, -1);
  view->PreviousSelection();
  EXPECT_EQ(Selection(), Sel(1, Items(1) - 1));
}

TEST_F(ViewTest, TenDrivesInThreeRowsScrollTheSelectionIntoView) {
  std::vector<MO_MEDIA_INFO> records(10, TwoPartitions());
  Open(records, 100);
  const int h = view->charHeight;
  frame->resize(900, frame->height() - view->height() + h + 3 * view->rowHeight + 5);
  QApplication::processEvents();
  EXPECT_EQ(view->PageRows(), 3);
  EXPECT_TRUE(view->Scrolling());
  EXPECT_TRUE(view->VerticalBar()->isVisible());
  view->ClickRow(2);
  view->Select(2, Items(2) - 1);
  EXPECT_EQ(view->FirstVisible(), 0);
  view->NextSelection();
  EXPECT_EQ(Selection(), Sel(3, -1));
  EXPECT_EQ(view->FirstVisible(), 1);
  // The fourth row's button is inside the view now.
  const QPoint top = view->Row(3)->Button()->mapTo(view, QPoint(0, 0));
  EXPECT_GE(top.y(), 0);
  EXPECT_LE(top.y() + view->Row(3)->Button()->height(), view->height());

  // All rows fit: back at the top, no scroll bar.
  frame->resize(900, 2000);
  QApplication::processEvents();
  EXPECT_FALSE(view->Scrolling());
  EXPECT_FALSE(view->VerticalBar()->isVisible());
  EXPECT_EQ(view->FirstVisible(), 0);
  EXPECT_EQ(view->Row(0)->Button()->mapTo(view, QPoint(0, 0)).y(), h);

  // Too low for one row: still one page row.
  frame->resize(900, 60);
  QApplication::processEvents();
  EXPECT_EQ(view->PageRows(), 1);
  view->Select(9, -1);
  EXPECT_EQ(view->FirstVisible(), 9);
}

TEST_F(ViewTest, OneDriveHasNoScrollBar) {
  Open({TwoPartitions()}, 120);
  EXPECT_FALSE(view->VerticalBar()->isVisible());
}

TEST_F(ViewTest, DriveButtonsStartSwitchAndEndEdits) {
  Open({TwoPartitions(), TwoPartitions()});
  view->ClickRow(0);
  EXPECT_EQ(view->editRow, 0);
  EXPECT_EQ(view->Row(0)->Button()->Current(), 1);
  EXPECT_EQ(view->Row(0)->Map()->Active(), 1);

  // Nothing changed: switching asks nothing.
  view->ClickRow(1);
  EXPECT_EQ(ui.BoxCount(), 0u);
  EXPECT_EQ(document->editDrive, 1);
  EXPECT_EQ(view->Row(0)->Button()->Current(), 0);
  EXPECT_EQ(view->Row(0)->Map()->Active(), 0);
  EXPECT_EQ(Selection(), Sel(1, 0));

  // Something changed: 180; No keeps the edit and the selected item.
  document->editChanged = 1;
  view->Select(1, 1);
  ui.QueueAnswer(platform::kIdNo);
  view->ClickRow(0);
  ASSERT_EQ(ui.BoxCount(), 1u);
  EXPECT_NE(ui.Boxes()[0].text.find("All setting cancel ?"), std::string::npos);
  EXPECT_EQ(document->editDrive, 1);
  EXPECT_EQ(Selection(), Sel(1, 1));
  EXPECT_EQ(view->Row(0)->Button()->Current(), 0);

  // Yes on the edit drive's own button ends the edit.
  ui.QueueAnswer(platform::kIdYes);
  view->ClickRow(1);
  EXPECT_EQ(document->editDrive, -1);
  EXPECT_EQ(view->editRow, -1);
  EXPECT_EQ(Selection(), Sel(1, -1));
  EXPECT_EQ(document->begins, (std::vector<int>{0, 1}));

  // A refused open shows the button raised again.
  document->failBegin = true;
  view->ClickRow(0);
  EXPECT_EQ(view->Row(0)->Button()->Current(), 0);
  EXPECT_EQ(Selection(), Sel(0, -1));
}

TEST_F(ViewTest, InformationBarTexts) {
  MO_MEDIA_INFO info = TwoPartitions();
  Open({info});
  view->ClickRow(0);
  const MO_LAYOUT_VIEW& lv = *document->GetLayoutView(0, 0);
  auto panes = [&] {
    QStringList texts;
    for (int i = 0; i < 5; ++i) texts << frame->InformationPane(i)->text();
    return texts;
  };
  int primary = -1, logical = -1, freeArea = -1;
  for (int i = 0; i < static_cast<int>(lv.itemCount); ++i) {
    const MO_LAYOUT_ITEM& it = lv.items[i];
    if (it.fileSystem == FS_FAT) primary = i;
    if (it.fileSystem == FS_NTFS) logical = i;
    if (it.fileSystem == FS_FREE && freeArea < 0) freeArea = i;
  }
  ASSERT_TRUE(primary >= 0 && logical >= 0 && freeArea >= 0) << testsupport::DescribeView(lv);
  view->Select(0, primary);
  EXPECT_EQ(panes(), QStringList({"Primary partition", "100 MB", "FAT", "E:", "DATA"}));
  view->Select(0, logical);
  EXPECT_EQ(panes(), QStringList({"Logical drive", "58 MB", "NTFS", "F:", "WORK"}));
  view->Select(0, freeArea);
  EXPECT_EQ(panes()[2], "FREE");
  EXPECT_EQ(panes()[3], "");
  view->Select(0, -1);
  EXPECT_EQ(panes(), QStringList({"", "", "", "", ""}));
}

// A medium of another system has no items: with its row selected the bar says in one line
// what was identified on it.
TEST_F(ViewTest, InformationBarNamesWhatAnUnknownMediumHolds) {
  MO_MEDIA_INFO unknown{};
  unknown.formatType = FT_UNKNOWN;
  unknown.bytesPerSector = 512;
  unknown.totalSectors = 131072;
  unknown.notEditable = 1;
  Open({unknown});
  document->contents = "Holds an ext4 volume \"LINUXDATA\"";
  view->Select(-1, -1);
  view->Select(0, -1);
  EXPECT_EQ(frame->InformationPane(4)->text().toStdString(), document->contents);
  EXPECT_EQ(frame->InformationPane(0)->text(), QString());
  view->Select(-1, -1);
  EXPECT_EQ(frame->InformationPane(4)->text(), QString());
}

TEST_F(ViewTest, EnablingRulesFollowTheSelection) {
  Open({TwoPartitions()});
  for (uint32_t id = 32771; id <= 32781; ++id) EXPECT_FALSE(view->IsCommandEnabled(id)) << id;
  view->ClickRow(0);
  EXPECT_TRUE(view->IsCommandEnabled(32778));  // Format: an item is selected
  EXPECT_TRUE(view->IsCommandEnabled(32781));
  EXPECT_FALSE(view->IsCommandEnabled(32771));
  document->editChanged = 1;
  EXPECT_TRUE(view->IsCommandEnabled(32771));
  EXPECT_TRUE(view->IsCommandEnabled(32772));
  EXPECT_FALSE(view->IsCommandEnabled(32781));
}

TEST_F(ViewTest, ReflectBlinksRefusesClicksAndEnds) {
  Open({TwoPartitions(), TwoPartitions()});
  view->ClickRow(0);
  // What an accepted reflect does to the view.
  view->editRow = -1;
  document->editDrive = -1;
  document->driveState = 3;
  view->StartProgress();
  view->Row(0)->BeginBusy();
  view->Select(-1, -1);
  EXPECT_NE(view->TimerId(), 0);
  EXPECT_EQ(view->Row(0)->Map()->Message(), "In physical formatting.");
  view->ClickRow(0);
  EXPECT_EQ(document->begins, (std::vector<int>{0}));
  // Tab skips the busy row.
  view->Select(1, -1);
  view->NextSelection();
  EXPECT_EQ(Selection(), Sel(1, -1));

  EXPECT_EQ(view->OnReflectMessage(5, 1), -1);
  EXPECT_EQ(view->OnReflectMessage(1, 1), -1);  // not busy
  EXPECT_EQ(view->OnReflectMessage(0, 0x80), 0);
  EXPECT_EQ(view->Row(0)->Map()->Message(), "In formatting.");
  EXPECT_EQ(view->OnReflectMessage(0, 0), 0);
  EXPECT_EQ(view->Row(0)->Map()->Message(), "Format failed.");
  ASSERT_EQ(ui.BoxCount(), 1u);
  EXPECT_EQ(ui.Boxes()[0].text, "Format failed.");
  EXPECT_EQ(ui.Boxes()[0].caption, "KELVORAN");
  EXPECT_EQ(ui.Boxes()[0].style & platform::kMbIconMask, platform::kMbIconStop);
  EXPECT_EQ(view->TimerId(), 0);
  EXPECT_EQ(view->Row(0)->enabled, 1);
}

TEST_F(ViewTest, TimerStopsWithTheLastReflect) {
  Open({TwoPartitions(), TwoPartitions()});
  for (int i = 0; i < 2; ++i) {
    view->StartProgress();
    view->Row(i)->BeginBusy();
  }
  view->OnReflectMessage(0, 1);
  EXPECT_NE(view->TimerId(), 0);
  view->OnReflectMessage(1, 1);
  EXPECT_EQ(view->TimerId(), 0);
  EXPECT_EQ(view->ActiveReflects(), 0);
  EXPECT_EQ(ui.BoxCount(), 0u);
}

TEST_F(ViewTest, EnterOnAButtonClicksItAndF1AsksForTheHelpContext) {
  Open({TwoPartitions()});
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(document->editDrive, 0);
  CMessageHelper::SetCurrentHelpContext(98307);
  EXPECT_EQ(view->HelpContext(), 98307);
}

}  // namespace

KELVORAN_UI_TEST_MAIN
