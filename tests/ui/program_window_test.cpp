// The main window over the real document and drive workers on a machine folder: drive
// buttons that start and end edits, the questions they ask, and a reflect seen from the
// view through the message queue that Qt pumps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/kelvoran_app.h"
#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/machine/machine.h"
#include "platform/message_queue.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/disk_row.h"
#include "ui/document_adapter.h"
#include "ui/drive_button.h"
#include "ui/kelvoran_view.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui/qt_message_pump.h"
#include "ui_test_main.h"

namespace {

std::string Text(uint32_t number) { return std::string(CStringTable::Load(number)); }

// Scripted answers, and something to do while a box is up (the user inserting a medium
// before answering Retry, say).
class HookedUi : public testsupport::ScriptedUserInterface {
 public:
  std::function<void(const std::string&)> onBox;
  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption,
                 uint32_t style) override {
    if (onBox) onBox(std::string(text));
    return ScriptedUserInterface::MessageBox(owner, text, caption, style);
  }
};

class ProgramWindow : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    dir = std::make_unique<testsupport::TempDir>("ui2-window");
    machineDir = *dir / "machine";
    ASSERT_EQ(Tool("init"), 0);
  }
  void TearDown() override {
    // As the program ends: the view leaves the queue, then the workers stop.
    if (adapter) adapter->Detach();
    frame.reset();
    doc.reset();
    adapter.reset();
    app.reset();
    pump.reset();
    machine.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }

  int Tool(const std::string& args) {
    return testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machineDir + " " + args +
                                   " >/dev/null 2>&1");
  }

  // Drive 0 as PC-AT: one FAT primary partition and free space after it.
  void MakePcAt() {
    if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk or mkfs.fat missing";
    const std::string image = machineDir + "/media/disk1.img";
    ASSERT_EQ(testsupport::RunCommand("printf 'start=32, size=204800, type=6\\n' | sfdisk -q " + image +
                                      " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat --offset=32 -S 512 -h 32 -F 16 -n DATA " + image +
                                      " 102400 >/dev/null 2>&1"),
              0);
  }

  void Open() {
    std::string error;
    machine = machine::Machine::OpenExisting(machineDir, &error);
    ASSERT_TRUE(machine) << error;
    machine->host().ui = &ui;
    machine->host().windows = &queue;
    pump = std::make_unique<CQtMessagePump>(queue);
    app = std::make_unique<CKELVORANApp>(machine->host());
    doc = std::make_unique<CKELVORANDoc>(machine->host(), *app);
    ASSERT_EQ(doc->OnNewDocument(), 1);
    adapter = std::make_unique<CDocumentAdapter>(*doc, queue);
    frame = std::make_unique<CMainFrame>();
    view = new CKELVORANView(*adapter, ui, frame.get());
    frame->SetView(view, view);
    ASSERT_TRUE(adapter->Attach(view, frame.get()));
    frame->resize(900, 520);
    frame->show();
    view->OnInitialUpdate();
    QApplication::processEvents();
  }

  std::pair<int, int> Selection() const { return {view->selectedRow, view->selectedColumn}; }
  MO_LAYOUT_VIEW& Layout(int drive) { return *doc->GetLayoutView(drive, 1); }
  int FindItem(int drive, uint16_t fileSystem) {
    const MO_LAYOUT_VIEW& v = Layout(drive);
    for (uint32_t i = 0; i < v.itemCount; ++i)
      if (v.items[i].fileSystem == fileSystem) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<testsupport::TempDir> dir;
  std::string machineDir;
  HookedUi ui;
  platform::MessageQueue queue;
  std::unique_ptr<CQtMessagePump> pump;
  std::unique_ptr<machine::Machine> machine;
  std::unique_ptr<CKELVORANApp> app;
  std::unique_ptr<CKELVORANDoc> doc;
  std::unique_ptr<CDocumentAdapter> adapter;
  std::unique_ptr<CMainFrame> frame;
  CKELVORANView* view = nullptr;
};

using Sel = std::pair<int, int>;

TEST_F(ProgramWindow, DriveButtonStartsAnEditAndSwitchesWithoutAQuestionWhenNothingChanged) {
  MakePcAt();
  Open();
  view->Row(0)->Button()->click();
  EXPECT_EQ(ui.BoxCount(), 0u);
  EXPECT_EQ(doc->editDrive(), 0);
  EXPECT_EQ(view->editRow, 0);
  EXPECT_EQ(Selection(), Sel(0, 0));
  EXPECT_EQ(view->Row(0)->Button()->Current(), 1);
  EXPECT_EQ(view->Row(0)->Map()->Active(), 1);
  ASSERT_GE(FindItem(0, FS_FAT), 0);
  // The information bar shows the first item.
  view->Select(0, FindItem(0, FS_FAT));
  EXPECT_EQ(frame->InformationPane(2)->text(), QStringLiteral("FAT"));
  EXPECT_EQ(frame->InformationPane(4)->text(), QStringLiteral("DATA"));

  // Drive 1 has no physical format: the edit moves there with only that question.
  ui.QueueAnswer(platform::kIdNo);
  view->Row(1)->Button()->click();
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{Text(211)});
  EXPECT_EQ(doc->editDrive(), 1);
  EXPECT_EQ(view->Row(0)->Button()->Current(), 0);
  EXPECT_EQ(view->Row(0)->Map()->Active(), 0);

  // Clicking the edit drive's own button ends the edit.
  view->Row(1)->Button()->click();
  EXPECT_EQ(doc->editDrive(), -1);
  EXPECT_EQ(view->editRow, -1);
  EXPECT_EQ(Selection(), Sel(1, -1));
}

TEST_F(ProgramWindow, ChangesAreGuardedByQuestion180) {
  MakePcAt();
  Open();
  view->ClickRow(0);
  ASSERT_EQ(doc->editDrive(), 0);
  const int fat = FindItem(0, FS_FAT);
  ASSERT_GE(fat, 0);
  const uint32_t itemsBefore = Layout(0).itemCount;
  ASSERT_EQ(doc->DeletePartition(fat), 1);
  view->RefreshEditRow();
  ASSERT_EQ(doc->editChanged(), 1);
  EXPECT_EQ(FindItem(0, FS_FAT), -1);
  view->Select(0, 0);

  // No: everything stays as it was, the selected item included.
  ui.QueueAnswer(platform::kIdNo);
  view->ClickRow(2);
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{Text(180)});
  EXPECT_EQ(doc->editDrive(), 0);
  EXPECT_EQ(Selection(), Sel(0, 0));
  EXPECT_EQ(view->Row(2)->Button()->Current(), 0);
  EXPECT_EQ(doc->editChanged(), 1);

  // Yes: drive 0's record comes back as read, then drive 1 is opened (and asks 211).
  ui.Clear();
  ui.QueueAnswers({platform::kIdYes, platform::kIdNo});
  view->ClickRow(1);
  EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{Text(180), Text(211)}));
  EXPECT_EQ(doc->editDrive(), 1);
  EXPECT_EQ(Layout(0).itemCount, itemsBefore);
  EXPECT_GE(FindItem(0, FS_FAT), 0);
}

TEST_F(ProgramWindow, UnformattedMediumAsks211AndYesPostsTheFormatCommandToTheView) {
  Open();
  ui.QueueAnswer(platform::kIdYes);
  view->ClickRow(1);
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{Text(211)});
  EXPECT_EQ(doc->editDrive(), 1);
  EXPECT_EQ(Selection(), Sel(1, 0));
  // The command waits in the queue for the view's window until the event loop runs it.
  EXPECT_EQ(queue.QueuedCount(), 1u);
  EXPECT_TRUE(view->IsCommandEnabled(32778));
  // Whatever the Format command opens is closed, so that the loop can go on.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  closer.start(50);
  EXPECT_TRUE(WaitFor([&] { return queue.QueuedCount() == 0; }));
}

TEST_F(ProgramWindow, NoMediumAsks166AndRetryAfterInsertingOpensTheDrive) {
  Open();
  ui.QueueAnswer(platform::kIdCancel);
  view->ClickRow(2);
  ASSERT_EQ(ui.BoxTexts(), std::vector<std::string>{Text(166)});
  EXPECT_EQ(ui.Boxes()[0].style & platform::kMbButtonMask, platform::kMbRetryCancel);
  EXPECT_EQ(doc->editDrive(), -1);
  EXPECT_EQ(view->Row(2)->Button()->Current(), 0);

  ui.Clear();
  ui.onBox = [this](const std::string& text) {
    if (text == Text(166)) Tool("insert 2 --new 128MB");
  };
  ui.QueueAnswer(platform::kIdRetry);
  view->ClickRow(2);
  ui.onBox = nullptr;
  ASSERT_GE(ui.BoxCount(), 1u);
  EXPECT_EQ(ui.BoxTexts()[0], Text(166));
  EXPECT_EQ(doc->editDrive(), 2);
  EXPECT_EQ(doc->drive(2)->mediaInfo.totalSectors, 248826u);
}

TEST_F(ProgramWindow, FailedReflectEndsWithFormatFailedOnTheRowAndMessage170) {
  MakePcAt();
  // Every write fails: the reflect cannot succeed, whatever it writes first.
  ASSERT_EQ(Tool("fault 0 fail-write 1"), 0);
  Open();
  view->ClickRow(0);
  ASSERT_EQ(doc->editDrive(), 0);
  ASSERT_EQ(doc->DeletePartition(FindItem(0, FS_FAT)), 1);
  view->RefreshEditRow();

  // What the Reflect command does once the document has accepted.
  ASSERT_EQ(doc->Reflect(adapter->ViewWindow()), 1);
  CDiskRow* row = view->Row(0);
  view->editRow = -1;
  row->BeginBusy();
  view->StartProgress();
  EXPECT_NE(view->TimerId(), 0);
  EXPECT_EQ(row->enabled, 0);

  ASSERT_TRUE(WaitFor([&] { return row->busy == 0; }));
  EXPECT_EQ(row->Map()->Message(), QString::fromLatin1(CStringTable::Load(IDS_MAP_FORMAT_FAILED).data()));
  EXPECT_EQ(view->TimerId(), 0);
  const auto boxes = ui.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, Text(170));
  EXPECT_EQ(boxes.back().caption, "KELVORAN");
  EXPECT_EQ(boxes.back().style & platform::kMbIconMask, platform::kMbIconStop);
  EXPECT_EQ(row->enabled, 1);
}

TEST_F(ProgramWindow, PhysicalFormatThenFormattingThenTheNewLayoutAndNoExitMeanwhile) {
  ASSERT_EQ(Tool("config format_tracks_ms 3000"), 0);
  Open();
  view->ClickRow(0);
  ui.Clear();
  ASSERT_EQ(doc->editDrive(), 0);
  ASSERT_EQ(doc->FormatMedium(FT_PCAT, 1, 1, ""), 1);
  view->RefreshEditRow();
  ASSERT_EQ(doc->Reflect(adapter->ViewWindow()), 1);
  CDiskRow* row = view->Row(0);
  view->editRow = -1;
  row->BeginBusy();
  view->StartProgress();
  const QString physical = QString::fromLatin1(CStringTable::Load(IDS_IN_PHYSICAL_FORMATTING).data());
  const QString formatting = QString::fromLatin1(CStringTable::Load(IDS_IN_FORMATTING).data());
  EXPECT_EQ(row->Map()->Message(), physical);

  // Exit is refused outright while the physical format runs.
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{Text(MSG_EXIT_DENIED)});
  EXPECT_TRUE(frame->isVisible());
  view->ClickRow(0);
  EXPECT_EQ(doc->editDrive(), -1);

  // Its end comes as a send from the worker, then the reflect's end as a post.
  ASSERT_TRUE(WaitFor([&] { return row->busy == 0 || row->Map()->Message() == formatting; }));
  EXPECT_EQ(row->Map()->Message(), formatting);
  ASSERT_TRUE(WaitFor([&] { return row->busy == 0; }));
  EXPECT_EQ(row->messageShown, 0);
  EXPECT_EQ(row->enabled, 1);
  EXPECT_EQ(view->TimerId(), 0);
  EXPECT_EQ(ui.BoxCount(), 1u);  // no 170
  EXPECT_EQ(Layout(0).formatType, FT_PCAT);
  EXPECT_EQ(row->FormatText()->text(), QStringLiteral("PC-AT"));
}

// What the rows show follows the new scan: the information bar after a reassignment, the
// capacity after a physical format, the address of a drive that had no medium at start.
TEST_F(ProgramWindow, TextsFollowTheNewScan) {
  MakePcAt();
  Open();
  view->ClickRow(0);
  ASSERT_EQ(doc->editDrive(), 0);
  const int fat = FindItem(0, FS_FAT);
  view->Select(0, fat);
  EXPECT_EQ(frame->InformationPane(3)->text(), QStringLiteral("E:"));
  // What Assign Drive does after the dialog and the question: E becomes M.
  uint8_t map[32];
  ASSERT_EQ(doc->GetLetterMap(map), 1);
  map['M' - 'A'] = map['E' - 'A'];
  map['E' - 'A'] = 0xFF;
  ASSERT_EQ(doc->AssignLetters(map), 1);
  ASSERT_EQ(doc->BeginEdit(0, 0), 1);
  view->editRow = 0;
  view->UpdateRow(0, 1);
  view->Select(0, fat);
  EXPECT_EQ(frame->InformationPane(3)->text(), QStringLiteral("M:"));

  ASSERT_EQ(Tool("insert 2 --new 128MB"), 0);
  EXPECT_EQ(view->Row(2)->scsiAddress.portNumber, 0xFFFF);
  view->ClickRow(2);
  ASSERT_EQ(doc->editDrive(), 2);
  EXPECT_NE(view->Row(2)->scsiAddress.portNumber, 0xFFFF);

  ui.QueueAnswer(platform::kIdNo);  // 211: MO 1 has no physical format
  view->ClickRow(1);
  ASSERT_EQ(doc->editDrive(), 1);
  EXPECT_EQ(view->Row(1)->CapacityText()->text(), QString());
  ASSERT_EQ(doc->FormatMedium(FT_SFPD_NT, 1, 1, ""), 1);
  view->RefreshEditRow();
  ASSERT_EQ(doc->Reflect(adapter->ViewWindow()), 1);
  CDiskRow* row = view->Row(1);
  view->editRow = -1;
  row->BeginBusy();
  view->StartProgress();
  ASSERT_TRUE(WaitFor([&] { return row->busy == 0; }));
  EXPECT_EQ(row->CapacityText()->text(), QStringLiteral("606 MB"));
  EXPECT_EQ(row->FormatText()->text(), QStringLiteral("S-FPD-NT"));
}

// The wheel over the rows scrolls them, one row a notch, within the same limits. (A real
// wheel event over a row's button or map comes up to the view; one sent by a test does not,
// so it is given to the view at a point over the rows.)
TEST_F(ProgramWindow, TheWheelOverTheRowsScrollsThem) {
  Open();
  frame->resize(900, frame->height() - view->height() + view->charHeight + view->rowHeight + 4);
  ASSERT_TRUE(WaitFor([&] { return view->Scrolling(); }, 3000));
  const int first = view->FirstVisible();
  auto turn = [&](QWidget* over, int delta) {
    QWheelEvent wheel(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &wheel);
  };
  turn(view, -120);
  EXPECT_EQ(view->FirstVisible(), first + 1);
  turn(view, 60);  // half a notch: nothing yet
  EXPECT_EQ(view->FirstVisible(), first + 1);
  turn(view, 60);
  EXPECT_EQ(view->FirstVisible(), first);
  turn(view, 120);  // already at the top
  EXPECT_EQ(view->FirstVisible(), first);
}

TEST_F(ProgramWindow, BusyRowRefusesClicksWhileItBlinks) {
  Open();
  CDiskRow* row = view->Row(0);
  row->BeginBusy();
  view->StartProgress();
  view->ClickRow(0);
  EXPECT_EQ(doc->editDrive(), -1);
  EXPECT_EQ(ui.BoxCount(), 0u);
  EXPECT_EQ(row->Button()->Current(), 0);
  // The blink timer toggles the status message.
  const bool shown = row->Map()->MessageVisible();
  EXPECT_TRUE(WaitFor([&] { return row->Map()->MessageVisible() != shown; }, 3000));
  // The workers' messages reach the view through the queue: the physical format's end is
  // a send, the end of the reflect a post.
  platform::CancelToken cancel;
  int64_t result = 99;
  bool sent = false;
  std::thread worker([&] {
    sent = queue.Send(adapter->ViewWindow(), WM_MO_REFLECT, 0, MO_REFLECT_PHYSICAL_FORMAT_ENDED, &cancel, &result);
  });
  ASSERT_TRUE(WaitFor([&] { return sent; }, 5000));
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(row->Map()->Message(), QString::fromLatin1(CStringTable::Load(IDS_IN_FORMATTING).data()));
  ASSERT_TRUE(queue.PostMessage(adapter->ViewWindow(), WM_MO_REFLECT, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return row->busy == 0; }, 5000));
  EXPECT_EQ(row->enabled, 1);
  EXPECT_EQ(view->TimerId(), 0);
  EXPECT_EQ(ui.BoxCount(), 0u);
  // A message for a row that is not busy is refused.
  EXPECT_EQ(adapter->HandleMessage(WM_MO_REFLECT, 0, MO_REFLECT_PHYSICAL_FORMAT_ENDED), -1);
}

}  // namespace

KELVORAN_UI_TEST_MAIN
