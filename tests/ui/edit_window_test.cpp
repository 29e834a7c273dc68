// The edit commands end to end: the program's window on a machine folder, its menu,
// toolbar and keys, its real dialogs and message boxes answered from a timer as a person
// would, and afterwards what the medium holds, read by the scan and by the disk tools.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/mo_drive.h"
#include "app/string_table.h"
#include "dialog_fixtures.h"
#include "platform/machine/machine.h"
#include "platform/message_queue.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "app/resource_ids.h"
#include "ui/disk_row.h"
#include "ui/document_adapter.h"
#include "ui/drive_button.h"
#include "ui/help_window.h"
#include "ui/kelvoran_view.h"
#include "ui/kelvoran_win_app.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui/qt_user_interface.h"
#include "ui/resource_dialog.h"
#include "program_window_fixture.h"
#include "ui_test_main.h"

using testsupport::RunCommand;

namespace {

// F1 reaches a dialog's or box's shortcut only once that window is active; under load the
// offscreen platform activates it a little after it shows.
void PressF1(QWidget& window) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
  QTest::keyClick(&window, Qt::Key_F1);
}

// Control ids of the dialog templates.
constexpr int kFormatType = 1004, kVolumeId = 1005, kPhysical = 1001;
constexpr int kSize = 1029, kFileSystem = 1009, kLabel = 1011;
constexpr int kAssigned = 1024, kFree = 1025, kAdd = 1026, kRemove = 1027;

QString Message(uint32_t number) { return CQtUserInterface::BoxText(CStringTable::Load(number)); }

// Answers the program's modal windows one step per window, as each comes up. A window
// nobody expected is recorded and closed, and one left open by its step is cancelled
// after a while, so that a wrong turn fails the test instead of hanging it.
class Modals {
 public:
  Modals() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }

  // A box with this message and, while it is up, this help topic; answered with button.
  void Box(uint32_t number, int32_t topic, QMessageBox::StandardButton button,
           std::function<void(QMessageBox&)> meanwhile = nullptr) {
    steps_.push_back([=](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      EXPECT_EQ(box->text(), Message(number));
      if (topic != 0) {
        EXPECT_EQ(CMessageHelper::CurrentHelpContext(), topic) << "box " << number;
      }
      if (meanwhile) meanwhile(*box);
      box->button(button)->click();
    });
  }
  // A box of a message whose template is filled in (217 naming what a step overwrites),
  // ended with OK; what it says goes to *text when given.
  void Notice(uint32_t number, int32_t topic, std::string* text = nullptr) {
    steps_.push_back([=](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      EXPECT_TRUE(box->text().startsWith(Message(number).section(QLatin1Char('%'), 0, 0))) << box->text().toStdString();
      if (topic != 0) EXPECT_EQ(CMessageHelper::CurrentHelpContext(), topic) << "box " << number;
      if (text) *text = box->text().toStdString();
      box->button(QMessageBox::Ok)->click();
    });
  }
  // The dialog of this resource, filled in and ended with OK (or with Cancel).
  void Dialog(uint32_t resource, std::function<void(CResourceDialog&)> fill, bool ok = true) {
    steps_.push_back([=](QWidget* modal) {
      auto* dialog = qobject_cast<CResourceDialog*>(modal);
      if (!dialog) return;
      EXPECT_EQ(dialog->Resource(), resource);
      if (fill) fill(*dialog);
      dialogtest::Click(*dialog, ok ? platform::kIdOk : platform::kIdCancel);
    });
  }

  bool Done() const { return steps_.empty() && !QApplication::activeModalWidget(); }
  // For a test that answers the windows its own way.
  void Stop() { timer_.stop(); }
  // What came up, in order: "box N" for messages of the table, "dialog N" for dialogs.
  std::vector<std::string> seen;

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (modal == last_.data()) {
      if (since_.elapsed() > 5000) modal->close();
      return;
    }
    last_ = modal;
    since_.start();
    seen.push_back(Describe(modal));
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected " << seen.back();
      modal->close();
      return;
    }
    const auto step = steps_.front();
    steps_.pop_front();
    step(modal);
  }
  static std::string Describe(QWidget* modal) {
    if (auto* dialog = qobject_cast<CResourceDialog*>(modal)) return "dialog " + std::to_string(dialog->Resource());
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      for (uint32_t n = 160; n <= 216; ++n)
        if (!CStringTable::Load(n).empty() && box->text() == Message(n)) return "box " + std::to_string(n);
      if (box->text().startsWith(Message(217).section(QLatin1Char('%'), 0, 0))) return "box 217";
      return "box '" + box->text().toStdString() + "'";
    }
    return modal->metaObject()->className();
  }

  QTimer timer_;
  std::deque<std::function<void(QWidget*)>> steps_;
  QPointer<QWidget> last_;
  QElapsedTimer since_;
};

// A partition as the scan gives it.
struct PART {
  uint32_t first, sectors, fileSystem, logical, letter;
  std::string label;
};

class EditWindow : public ProgramWindowFixture {
 protected:
  EditWindow() : ProgramWindowFixture("ui3-edit") {}
  void SetUp() override {
    ProgramWindowFixture::SetUp();
    if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("mkfs.fat") || !testsupport::HaveTool("fsck.fat") ||
        !testsupport::HaveTool("mlabel"))
      GTEST_SKIP() << "sfdisk, mkfs.fat, fsck.fat or mlabel missing";
    ASSERT_EQ(Tool("init"), 0);
    // The format utility lies beside the program, and the tests run from elsewhere.
    ASSERT_EQ(Tool("config program.format.com " + testsupport::BinPath("kelvoran-format")), 0);
  }
  nlohmann::json Show() {
    std::string out;
    EXPECT_EQ(RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machineDir + " show --json", &out),
              0);
    return nlohmann::json::parse(out);
  }
  std::string Image(int drive) const { return machineDir + "/media/disk" + std::to_string(drive + 1) + ".img"; }

  // MO 0 as PC-AT by the tools: a FAT primary partition KEEP and an extended partition with
  // one FAT logical drive GONE.
  void MakePcAtWithLogicalDrive() {
    ASSERT_EQ(RunCommand("printf 'label: dos\\nstart=2048, size=102400, type=6\\nstart=104448, size=204800, "
                         "type=5\\nstart=106496, size=100000, type=6\\n' | sfdisk -q " +
                         Image(0) + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(RunCommand("mkfs.fat --offset=2048 -S 512 -h 2048 -F 16 -n KEEP " + Image(0) + " 51200 >/dev/null 2>&1"),
              0);
    ASSERT_EQ(RunCommand("mkfs.fat --offset=106496 -S 512 -h 2048 -F 16 -n GONE " + Image(0) +
                         " 50000 >/dev/null 2>&1"),
              0);
  }

  // The same through its toolbar button.
  bool ToolButton(uint32_t id) {
    frame->UpdateCommands();
    auto* button = qobject_cast<QToolButton*>(frame->ToolBar()->widgetForAction(frame->Action(id)));
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
  }
  // Runs what a step started until every expected window has been answered.
  void Settle() {
    EXPECT_TRUE(WaitFor([&] { return modals.Done(); }, 20000)) << "steps left unanswered";
    QApplication::processEvents();
  }
  void WaitForReflect(int drive) {
    CDiskRow* row = view->Row(drive);
    ASSERT_TRUE(WaitFor([&] { return row->busy == 0; }, 60000)) << "reflect did not end";
    QApplication::processEvents();
  }

  MO_LAYOUT_VIEW& Layout(int drive) { return *doc->GetLayoutView(drive, 1); }
  int FindItem(int drive, const std::function<bool(const MO_LAYOUT_ITEM&)>& match) {
    const MO_LAYOUT_VIEW& v = Layout(drive);
    for (uint32_t i = 0; i < v.itemCount; ++i)
      if (match(v.items[i])) return static_cast<int>(i);
    return -1;
  }
  std::vector<PART> Partitions(int drive) {
    std::vector<PART> parts;
    const MO_LAYOUT_VIEW& v = Layout(drive);
    for (uint32_t i = 0; i < v.itemCount; ++i) {
      const MO_LAYOUT_ITEM& it = v.items[i];
      if (it.fileSystem != FS_FREE)
        parts.push_back({it.firstSector, it.sectors, it.fileSystem, it.logical, it.letter,
                         std::string(it.label, strnlen(it.label, sizeof it.label))});
    }
    return parts;
  }
  // The data partitions of MO 0 as sfdisk reads the tables: start and size in sectors.
  std::vector<std::pair<uint32_t, uint32_t>> SfdiskPartitions() {
    std::string out;
    EXPECT_EQ(RunCommand("sfdisk --json " + Image(0) + " 2>/dev/null", &out), 0);
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    if (out.empty()) return parts;
    const nlohmann::json table = nlohmann::json::parse(out);
    for (const auto& p : table["partitiontable"]["partitions"]) {
      const std::string type = p["type"];
      if (type != "5" && type != "f" && type != "85") parts.push_back({p["start"], p["size"]});
    }
    return parts;
  }
  // fsck.fat on the file system of a partition of MO 0, and its label as mtools reads it.
  void CheckFat(const PART& part, const std::string& label) {
    SCOPED_TRACE("partition at " + std::to_string(part.first));
    const std::string copy = dir / ("part" + std::to_string(part.first) + ".img");
    ASSERT_EQ(RunCommand("dd if=" + Image(0) + " of=" + copy + " bs=512 skip=" + std::to_string(part.first) +
                         " count=" + std::to_string(part.sectors) + " conv=sparse status=none"),
              0);
    EXPECT_EQ(RunCommand("fsck.fat -n " + copy + " >/dev/null 2>&1"), 0);
    std::string out;
    EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + Image(0) + "@@" + std::to_string(uint64_t(part.first) * 512) +
                             " ::",
                         &out),
              0);
    EXPECT_NE(out.find("Volume label is " + label), std::string::npos) << out;
  }

  // MO 0 as a super-floppy: the media byte of its boot sector and the first byte of its
  // FAT (equal for the NT flavour, different for DOS), fsck.fat and the label by mtools.
  void CheckSuperFloppy(uint8_t mediaByte, uint8_t firstFatByte) {
    std::ifstream image(Image(0), std::ios::binary);
    uint8_t boot[512] = {};
    ASSERT_TRUE(image.read(reinterpret_cast<char*>(boot), sizeof boot));
    const uint32_t reserved = boot[14] | boot[15] << 8;
    image.seekg(reserved * 512);
    char fat = 0;
    ASSERT_TRUE(image.get(fat));
    EXPECT_EQ(boot[21], mediaByte);
    EXPECT_EQ(static_cast<uint8_t>(fat), firstFatByte);
    // The boot sector's label field says "NO NAME" after every reflect, by design; the
    // label lives in the root directory, and fsck.fat's notice of that is all it may say.
    std::string out;
    const int rc = RunCommand("fsck.fat -n " + Image(0) + " 2>&1", &out);
    EXPECT_TRUE(rc == 0 || (rc == 1 && out.find("no label in boot sector") != std::string::npos &&
                            out.find("Leaving filesystem unchanged") != std::string::npos))
        << out;
    for (const char* trouble : {"FATs differ", "Orphan", "Bad", "Dirty", "wrong"})
      EXPECT_EQ(out.find(trouble), std::string::npos) << out;
    EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + Image(0) + " ::", &out), 0);
    EXPECT_NE(out.find("Volume label is FLOPPY"), std::string::npos) << out;
  }

  Modals modals;
};

using Sel = std::pair<int, int>;

TEST_F(EditWindow, FormatPcAtCreatePrimaryAndLogicalDriveThenReflect) {
  // A physical format that takes long enough to see the row blink through it.
  ASSERT_EQ(Tool("config format_tracks_ms 2500"), 0);
  Start();
  // MO 0 is blank: Yes to 212 opens the Format dialog by itself.
  modals.Box(QST_UNSUPPORTED_LAYOUT, 0, QMessageBox::Yes);
  modals.Dialog(130, [](CResourceDialog& d) {
    dialogtest::Choose(d.Combo(kFormatType), QStringLiteral("PC-AT"));
    EXPECT_FALSE(d.Edit(kVolumeId)->isEnabled());
    dialogtest::Check(d, kPhysical)->setChecked(true);
  });
  view->Row(0)->Button()->click();
  Settle();
  ASSERT_EQ(doc->editDrive(), 0);
  ASSERT_EQ(Layout(0).formatType, FT_PCAT);
  ASSERT_EQ(Layout(0).itemCount, 1u);
  EXPECT_EQ(doc->editChanged(), 1);

  // Create from the toolbar; F1 in the dialog opens its topic.
  view->Select(0, 0);
  modals.Dialog(131, [this](CResourceDialog& d) {
    PressF1(d);
    ASSERT_NE(program->helpWindow(), nullptr);
    EXPECT_EQ(program->helpWindow()->Topic(), 131203u);
    d.Edit(kSize)->setText(QStringLiteral("100"));
    dialogtest::Choose(d.Combo(kFileSystem), QStringLiteral("FAT"));
    d.Edit(kLabel)->setText(QStringLiteral("alpha"));
  });
  ASSERT_TRUE(ToolButton(ID_PARTITION_CREATE));
  Settle();
  // 100 MB asked gives 99: the status bar says why.
  EXPECT_EQ(frame->statusBar()->currentMessage(),
            QStringLiteral("MO 0: 100 MB asked, 99 MB: the partition table keeps the first track (16 KB) before it"));
  const int rest = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE; });
  ASSERT_GE(rest, 0);

  // Create Extended over the rest from the menu, then Enter on the free area inside it
  // opens Create Logical Drive.
  view->Select(0, rest);
  modals.Dialog(132, nullptr);
  ASSERT_TRUE(Menu(ID_PARTITION_CREATE_EXTENDED));
  Settle();
  const int inside =
      FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE && it.logical == 1; });
  ASSERT_GE(inside, 0);
  view->Select(0, inside);
  modals.Dialog(136, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("Beta")); });
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Return);
  Settle();
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"box 212", "dialog 130", "dialog 131", "dialog 132", "dialog 136"}));
  ASSERT_EQ(Partitions(0).size(), 2u);

  // Reflect asks 186 after a whole-medium format; the row blinks through the physical
  // format, then formats, then shows what the scan found.
  modals.Box(186, 98307, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  CDiskRow* row = view->Row(0);
  EXPECT_EQ(row->busy, 1);
  EXPECT_EQ(doc->editDrive(), -1);
  EXPECT_EQ(Sel(view->selectedRow, view->selectedColumn), Sel(-1, -1));
  EXPECT_EQ(row->Map()->Message(), QString::fromLatin1(CStringTable::Load(IDS_IN_PHYSICAL_FORMATTING).data()));
  const bool shown = row->Map()->MessageVisible();
  EXPECT_TRUE(WaitFor([&] { return row->busy == 0 || row->Map()->MessageVisible() != shown; }, 3000));
  EXPECT_FALSE(Menu(ID_EXECUTE_REFLECT));
  WaitForReflect(0);
  EXPECT_EQ(row->messageShown, 0);
  EXPECT_EQ(row->FormatText()->text(), QStringLiteral("PC-AT"));
  EXPECT_EQ(modals.seen.back(), "box 186");  // no 170
  // A reflect that ended well says so in the status bar, with its time.
  const QString written = frame->statusBar()->currentMessage();
  EXPECT_TRUE(written.startsWith(QStringLiteral("MO 0: the new layout was written in "))) << written.toStdString();
  EXPECT_TRUE(written.endsWith(QStringLiteral(" seconds."))) << written.toStdString();

  const std::vector<PART> parts = Partitions(0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].fileSystem, FS_FAT);
  EXPECT_EQ(parts[0].logical, 0u);
  EXPECT_EQ(parts[0].label, "ALPHA");
  EXPECT_EQ((parts[0].sectors + 2047) / 2048, 100u);
  EXPECT_EQ(parts[1].fileSystem, FS_FAT);
  EXPECT_EQ(parts[1].logical, 1u);
  EXPECT_EQ(parts[1].label, "BETA");
  EXPECT_EQ(parts[0].letter, 4u);  // E:
  EXPECT_EQ(parts[1].letter, 5u);  // F:
  const std::vector<std::pair<uint32_t, uint32_t>> tables = SfdiskPartitions();
  ASSERT_EQ(tables.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tables[i].first, parts[i].first) << i;
    EXPECT_EQ(tables[i].second, parts[i].sectors) << i;
  }
  CheckFat(parts[0], "ALPHA");
  CheckFat(parts[1], "BETA");
  EXPECT_TRUE(Show()["media"][0]["physicallyFormatted"].get<bool>());
}

TEST_F(EditWindow, DeleteALogicalDriveThenTheFreeAreaOfTheEmptyExtendedPartitionAndReflect) {
  MakePcAtWithLogicalDrive();
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  ASSERT_EQ(Partitions(0).size(), 2u);
  const int logical = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && it.logical; });
  ASSERT_GE(logical, 0);

  // No keeps the logical drive; Yes deletes it.
  view->Select(0, logical);
  modals.Box(190, 98369, QMessageBox::No);
  ASSERT_TRUE(ToolButton(ID_PARTITION_DELETE));
  Settle();
  EXPECT_EQ(Partitions(0).size(), 2u);
  EXPECT_EQ(doc->editChanged(), 0);
  modals.Box(190, 98369, QMessageBox::Yes);
  ASSERT_TRUE(ToolButton(ID_PARTITION_DELETE));
  Settle();
  ASSERT_EQ(Partitions(0).size(), 1u);

  // The free area left in the extended partition goes without a question.
  const int empty = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE && it.logical; });
  ASSERT_GE(empty, 0);
  view->Select(0, empty);
  const size_t before = modals.seen.size();
  ASSERT_TRUE(Menu(ID_PARTITION_DELETE));
  Settle();
  EXPECT_EQ(modals.seen.size(), before);
  EXPECT_EQ(FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.logical == 1; }), -1);

  // A partition edit asks 187; F1 while it is up opens the Reflect topic.
  modals.Box(187, 98307, QMessageBox::Yes, [this](QMessageBox& box) {
    PressF1(box);
    ASSERT_NE(program->helpWindow(), nullptr);
    EXPECT_EQ(program->helpWindow()->Topic(), 98307u);
  });
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  EXPECT_EQ(modals.seen.back(), "box 187");

  const std::vector<PART> parts = Partitions(0);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].first, 2048u);
  EXPECT_EQ(parts[0].label, "KEEP");
  EXPECT_EQ(SfdiskPartitions(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 102400}}));
  // The partition that stayed was not touched.
  CheckFat(parts[0], "KEEP");
}

TEST_F(EditWindow, ConvertASuperFloppyBothWays) {
  // A FAT file system over the whole medium, as the NT flavour writes it.
  ASSERT_EQ(RunCommand("mkfs.fat -S 512 -F 16 -n FLOPPY " + Image(0) + " >/dev/null 2>&1"), 0);
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  ASSERT_EQ(Layout(0).formatType, FT_SFPD_NT);
  view->Select(0, 0);

  modals.Box(181, 98315, QMessageBox::No);
  ASSERT_TRUE(Menu(ID_VOLUME_CONVERT));
  Settle();
  EXPECT_EQ(Layout(0).formatType, FT_SFPD_NT);
  modals.Box(181, 98315, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_VOLUME_CONVERT));
  Settle();
  EXPECT_EQ(Layout(0).formatType, FT_SFPD_DOS);
  EXPECT_EQ(view->Row(0)->FormatText()->text(), QStringLiteral("S-FPD-DOS"));
  // And back, which asks the other question.
  modals.Box(182, 98315, QMessageBox::Yes);
  ASSERT_TRUE(ToolButton(ID_VOLUME_CONVERT));
  Settle();
  EXPECT_EQ(Layout(0).formatType, FT_SFPD_NT);
  modals.Box(181, 98315, QMessageBox::Yes);
  ASSERT_TRUE(ToolButton(ID_VOLUME_CONVERT));
  Settle();
  ASSERT_EQ(Layout(0).formatType, FT_SFPD_DOS);

  modals.Box(187, 98307, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  Settle();
  EXPECT_EQ(modals.seen.back(), "box 187");  // no 170
  EXPECT_EQ(Layout(0).formatType, FT_SFPD_DOS);
  CheckSuperFloppy(0xF0, 0xF8);

  view->Row(0)->Button()->click();
  view->Select(0, 0);
  modals.Box(182, 98315, QMessageBox::Yes);
  modals.Box(187, 98307, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_VOLUME_CONVERT));
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  EXPECT_EQ(Layout(0).formatType, FT_SFPD_NT);
  CheckSuperFloppy(0xF0, 0xF0);
}

TEST_F(EditWindow, EjectAsks183WithoutChangesAnd184WithThemAndWritesNothing) {
  MakePcAtWithLogicalDrive();
  Start();
  // MO 1 without a physical format: No to 211 leaves it edited, unchanged.
  modals.Box(211, 0, QMessageBox::No);
  view->Row(1)->Button()->click();
  Settle();
  ASSERT_EQ(doc->editDrive(), 1);
  ASSERT_EQ(doc->editChanged(), 0);
  view->Select(1, 0);
  modals.Box(183, 98316, QMessageBox::No);
  ASSERT_TRUE(Menu(ID_VOLUME_EJECT));
  Settle();
  EXPECT_FALSE(Show()["drives"][1]["medium"].is_null());
  modals.Box(183, 98316, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_VOLUME_EJECT));
  Settle();
  EXPECT_TRUE(Show()["drives"][1]["medium"].is_null());
  EXPECT_EQ(doc->editDrive(), -1);
  EXPECT_EQ(Sel(view->selectedRow, view->selectedColumn), Sel(1, -1));
  EXPECT_EQ(view->Row(1)->Button()->Current(), 0);
  EXPECT_EQ(view->Row(1)->FormatText()->text(), QStringLiteral("NON INSERT"));

  // MO 0 with a deleted partition that is never reflected.
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  view->Select(0, FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; }));
  modals.Box(189, 98310, QMessageBox::Yes);
  modals.Box(184, 98316, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_PARTITION_DELETE));
  ASSERT_EQ(doc->editChanged(), 1);
  ASSERT_TRUE(ToolButton(ID_VOLUME_EJECT));
  Settle();
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"box 211", "box 183", "box 183", "box 189", "box 184"}));
  EXPECT_TRUE(Show()["drives"][0]["medium"].is_null());
  EXPECT_EQ(doc->editDrive(), -1);
  // The ejected medium still holds both partitions.
  EXPECT_EQ(SfdiskPartitions(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 102400}, {106496, 100000}}));
}

TEST_F(EditWindow, AssignLettersAsks188AndTheDriveIsEditedAgainWithItsFirstItemSelected) {
  MakePcAtWithLogicalDrive();
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  view->Select(0, 1);
  // E goes back to the free letters; P takes its place in front of F.
  modals.Dialog(135, [](CResourceDialog& d) {
    QListWidget* assigned = d.List(kAssigned);
    QListWidget* free = d.List(kFree);
    ASSERT_GE(assigned->count(), 3);
    EXPECT_EQ(assigned->item(0)->text(), QStringLiteral(" E:"));
    EXPECT_EQ(assigned->item(1)->text(), QStringLiteral(" F:"));
    assigned->setCurrentRow(0);
    dialogtest::Click(d, kRemove);
    const QList<QListWidgetItem*> p = free->findItems(QStringLiteral(" P:"), Qt::MatchExactly);
    ASSERT_EQ(p.size(), 1);
    free->setCurrentItem(p[0]);
    assigned->setCurrentRow(0);
    dialogtest::Click(d, kAdd);
    EXPECT_EQ(assigned->item(0)->text(), QStringLiteral(" P:"));
  });
  modals.Box(188, 131207, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_VOLUME_ASSIGN));
  Settle();
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"dialog 135", "box 188"}));

  EXPECT_EQ(doc->editDrive(), 0);
  EXPECT_EQ(doc->editChanged(), 0);
  EXPECT_EQ(view->editRow, 0);
  EXPECT_EQ(Sel(view->selectedRow, view->selectedColumn), Sel(0, 0));
  EXPECT_EQ(view->Row(0)->Button()->Current(), 1);
  EXPECT_EQ(view->Row(0)->Map()->Active(), 1);
  const std::vector<PART> parts = Partitions(0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].letter, static_cast<uint32_t>('P' - 'A'));
  EXPECT_EQ(parts[1].letter, static_cast<uint32_t>('F' - 'A'));
  // The information bar names the new letter once the partition is selected.
  view->Select(0, FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; }));
  EXPECT_EQ(frame->InformationPane(3)->text(), QStringLiteral("P:"));

  // The running system's table and the driver's settings both say so.
  const nlohmann::json machineState = Show();
  std::map<std::string, std::string> targets;
  for (const auto& d : machineState["dosDevices"]) targets[d["name"]] = d["targets"][0];
  EXPECT_EQ(targets["P:"], "\\Device\\MoDisk0\\Partition1");
  EXPECT_EQ(targets["F:"], "\\Device\\MoDisk0\\Partition2");
  EXPECT_EQ(targets.count("E:"), 0u);
  const std::string letters = machineState["driver"]["letters"][0]["driveLetter"];
  EXPECT_EQ(letters.substr(0, 2), "PF");
}

TEST_F(EditWindow, Yes211OpensTheFormatDialogByItselfAndAPostedFormatIsIgnoredWhenDisabled) {
  Start();
  modals.Box(211, 0, QMessageBox::Yes);
  modals.Dialog(
      130,
      [this](CResourceDialog& d) {
        EXPECT_EQ(dialogtest::ComboItems(d.Combo(kFormatType)), QStringList{QStringLiteral("S-FPD")});
        EXPECT_TRUE(dialogtest::Check(d, kPhysical)->isChecked());
        EXPECT_FALSE(dialogtest::Check(d, kPhysical)->isEnabled());
        PressF1(d);
        ASSERT_NE(program->helpWindow(), nullptr);
        EXPECT_EQ(program->helpWindow()->Topic(), 131202u);
      },
      false);
  view->Row(1)->Button()->click();
  Settle();
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"box 211", "dialog 130"}));
  EXPECT_EQ(doc->editDrive(), 1);
  EXPECT_EQ(doc->editChanged(), 0);
  EXPECT_FALSE(Show()["media"][1]["physicallyFormatted"].get<bool>());

  // With only a drive button selected Format is disabled: the same posted command does
  // nothing.
  view->Select(1, -1);
  ASSERT_FALSE(view->IsCommandEnabled(ID_VOLUME_FORMAT));
  ASSERT_TRUE(program->queue().PostMessage(program->adapter()->ViewWindow(), WM_COMMAND, ID_VOLUME_FORMAT, 0));
  EXPECT_TRUE(WaitFor([&] { return program->queue().QueuedCount() == 0; }, 5000));
  QTest::qWait(200);
  EXPECT_EQ(modals.seen.size(), 2u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}


TEST_F(EditWindow, LabelAndReformatThenReflect) {
  if (!testsupport::HaveTool("ntfslabel")) GTEST_SKIP() << "ntfslabel missing";
  MakePcAtWithLogicalDrive();
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  const int logical = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && it.logical; });
  const int primary = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; });
  ASSERT_GE(logical, 0);
  ASSERT_GE(primary, 0);

  // The same label again changes nothing, so Reflect stays disabled; a new one is folded
  // to upper case for FAT.
  view->Select(0, logical);
  modals.Dialog(134, nullptr);
  ASSERT_TRUE(Menu(ID_PARTITION_LABEL));
  Settle();
  EXPECT_EQ(doc->editChanged(), 0);
  frame->UpdateCommands();
  EXPECT_FALSE(frame->Action(ID_EXECUTE_REFLECT)->isEnabled());
  modals.Dialog(134, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("renamed")); });
  ASSERT_TRUE(ToolButton(ID_PARTITION_LABEL));
  Settle();
  EXPECT_EQ(doc->editChanged(), 1);

  view->Select(0, primary);
  modals.Dialog(133, [](CResourceDialog& d) {
    dialogtest::Choose(d.Combo(kFileSystem), QStringLiteral("NTFS"));
    d.Edit(kLabel)->setText(QStringLiteral("Fresh"));
  });
  // The reformat writes over the FAT volume KEEP: 217 names it, with the command's topic.
  std::string named;
  modals.Notice(217, HELP_COMMAND_BASE + ID_PARTITION_REFORMAT, &named);
  ASSERT_TRUE(Menu(ID_PARTITION_REFORMAT));
  Settle();
  EXPECT_NE(named.find("KEEP"), std::string::npos) << named;
  modals.Box(187, 98307, QMessageBox::Yes);
  ASSERT_TRUE(ToolButton(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"dialog 134", "dialog 134", "dialog 133", "box 217", "box 187"}));

  const std::vector<PART> parts = Partitions(0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].fileSystem, FS_NTFS);
  EXPECT_EQ(parts[0].label, "Fresh");
  EXPECT_EQ(parts[1].label, "RENAMED");
  EXPECT_EQ(SfdiskPartitions(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 102400}, {106496, 100000}}));
  const std::string copy = dir / "primary.img";
  ASSERT_EQ(RunCommand("dd if=" + Image(0) + " of=" + copy + " bs=512 skip=2048 count=102400 conv=sparse status=none"),
            0);
  std::string out;
  EXPECT_EQ(RunCommand("ntfslabel --force " + copy + " 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "Fresh\n");
  CheckFat(parts[1], "RENAMED");
}

// The window as the README shows it: MO 0 laid out and reflected through the program,
// edited again with its NTFS partition selected; MO 1 unformatted; MO 2 without medium.
TEST_F(EditWindow, ScreenshotOfAPcAtLayoutMadeByTheProgram) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  Start();
  ASSERT_EQ(doc->BeginEdit(0, 0), 1);
  view->editRow = 0;
  ASSERT_EQ(doc->FormatMedium(FT_PCAT, 0, 1, ""), 1);
  // Each new volume goes into the last free area.
  auto create = [this](uint32_t megabytes, uint16_t fileSystem, const char* label) {
    const int free = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE; });
    ASSERT_GE(free, 0);
    MO_LAYOUT_ITEM item = Layout(0).items[free];
    item.sectors = megabytes * 2048;
    item.fileSystem = fileSystem;
    std::strncpy(item.label, label, sizeof item.label - 1);
    item.quick = 1;
    ASSERT_EQ(doc->CreatePartition(free, item), 1) << label;
  };
  create(48, FS_FAT, "SYSTEM");
  create(72, FS_NTFS, "Projects");
  const int rest = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE; });
  ASSERT_GE(rest, 0);
  ASSERT_EQ(doc->CreateExtended(rest, Layout(0).items[rest]), 1);
  create(40, FS_FAT, "BACKUP");
  create(30, FS_FAT, "ARCHIVE");
  view->RefreshEditRow();
  view->Select(0, 0);
  modals.Box(186, 98307, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  EXPECT_EQ(modals.seen.back(), "box 186");
  ASSERT_EQ(Partitions(0).size(), 4u);

  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  const int ntfs = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_NTFS; });
  ASSERT_GE(ntfs, 0);
  view->Select(0, ntfs);
  QApplication::processEvents();
  EXPECT_EQ(frame->InformationPane(2)->text(), QStringLiteral("NTFS"));
  EXPECT_EQ(frame->InformationPane(4)->text(), QStringLiteral("Projects"));
  EXPECT_EQ(view->Row(1)->FormatText()->text(), QStringLiteral("UNFORMATED"));
  EXPECT_EQ(view->Row(2)->FormatText()->text(), QStringLiteral("NON INSERT"));

  const QImage shot = frame->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const std::string path = std::string(KELVORAN_BIN_DIR) + "/../screenshots/window-edited.png";
  QDir().mkpath(QString::fromStdString(std::string(KELVORAN_BIN_DIR) + "/../screenshots"));
  EXPECT_TRUE(shot.save(QString::fromStdString(path)));
  // Every row's format text carries ink, none of it cut at the edges of its label.
  for (int i = 0; i < 3; ++i) {
    QLabel* text = view->Row(i)->FormatText();
    const QImage face = text->grab().toImage();
    int ink = 0, edge = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x)
        if (qGray(face.pixel(x, y)) < 96) {
          ++ink;
          edge += x == 0 || x == face.width() - 1;
        }
    EXPECT_GT(ink, 20) << "row " << i;
    EXPECT_EQ(edge, 0) << "row " << i;
  }
}

}  // namespace

KELVORAN_UI_TEST_MAIN

// Undo after each kind of step, through Ctrl+Z and the Partition menu: the pending record
// is again, byte for byte, what it was before that step; several undos go back one step
// each; a greyed Undo says why; after a reflect nothing is left to take back.
TEST_F(EditWindow, UndoAfterEachKindOfStepGivesBackTheRecordBeforeIt) {
  MakePcAtWithLogicalDrive();
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  frame->UpdateCommands();
  EXPECT_FALSE(frame->Action(ID_EDIT_UNDO)->isEnabled());
  EXPECT_NE(frame->Action(ID_EDIT_UNDO)->statusTip().indexOf(QString::fromLatin1(CStringTable::Find(238))), -1)
      << frame->Action(ID_EDIT_UNDO)->statusTip().toStdString();

  const auto record = [&] {
    MO_MEDIA_INFO r;
    EXPECT_EQ(doc->SaveRecord(&r), 1);
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
  };
  const auto isPrimary = [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; };
  const auto isLogical = [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && it.logical; };
  const auto isFree = [](const MO_LAYOUT_ITEM& it) {
    return it.fileSystem == FS_FREE && !it.logical && it.sectors > 100000;
  };
  struct Case {
    const char* what;
    uint32_t command;
    std::function<bool(const MO_LAYOUT_ITEM&)> item;
    std::function<void()> answer;
  } cases[] = {
      {"delete a partition", ID_PARTITION_DELETE, isPrimary, [&] { modals.Box(189, 98310, QMessageBox::Yes); }},
      {"delete a logical drive", ID_PARTITION_DELETE, isLogical, [&] { modals.Box(190, 98369, QMessageBox::Yes); }},
      {"create", ID_PARTITION_CREATE, isFree,
       [&] { modals.Dialog(131, [](CResourceDialog& d) { d.Edit(kSize)->setText(QStringLiteral("10")); }); }},
      {"reformat", ID_PARTITION_REFORMAT, isPrimary,
       [&] {
         modals.Dialog(133, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("AGAIN")); });
         modals.Notice(217, 0);
       }},
      {"label", ID_PARTITION_LABEL, isLogical,
       [&] { modals.Dialog(134, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("OTHER")); }); }},
      {"format", ID_VOLUME_FORMAT, isPrimary, [&] {
         // A format of the whole medium names what it erases at the reflect, before 186.
         modals.Dialog(130, [](CResourceDialog& d) { dialogtest::Choose(d.Combo(kFormatType), QStringLiteral("NSR")); });
       }},
  };
  const std::vector<uint8_t> read = record();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int column = FindItem(0, c.item);
    ASSERT_GE(column, 0);
    view->Select(0, column);
    const std::vector<uint8_t> before = record();
    c.answer();
    ASSERT_TRUE(Menu(c.command));
    Settle();
    ASSERT_NE(record(), before) << "the step changed nothing";
    EXPECT_EQ(doc->editChanged(), 1);
    // The key reaches the window's shortcut once the window is active.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(record(), before);
    EXPECT_EQ(doc->editChanged(), 0);
  }
  EXPECT_EQ(record(), read);

  // Two steps, then Undo from the menu twice: one step back each time.
  view->Select(0, FindItem(0, isLogical));
  modals.Dialog(134, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("FIRST")); });
  ASSERT_TRUE(Menu(ID_PARTITION_LABEL));
  Settle();
  const std::vector<uint8_t> afterFirst = record();
  view->Select(0, FindItem(0, isPrimary));
  modals.Box(189, 98310, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_PARTITION_DELETE));
  Settle();
  ASSERT_TRUE(Menu(ID_EDIT_UNDO));
  EXPECT_EQ(record(), afterFirst);
  ASSERT_TRUE(Menu(ID_EDIT_UNDO));
  EXPECT_EQ(record(), read);
  EXPECT_FALSE(Menu(ID_EDIT_UNDO));

  // A reflect writes: the edit that follows has nothing to undo.
  modals.Dialog(134, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("KEPT")); });
  view->Select(0, FindItem(0, isLogical));
  ASSERT_TRUE(Menu(ID_PARTITION_LABEL));
  Settle();
  modals.Box(187, 98307, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  Settle();
  WaitForReflect(0);
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  view->Select(0, 0);
  EXPECT_FALSE(Menu(ID_EDIT_UNDO));
}

namespace {

// The program's boxes answered Yes or No as they come (OK where that is all they offer),
// and each dialog filled in and ended with OK; a dialog still up after its OK (a box said
// why it refused) is cancelled. What came up is kept by message number.
class Answerer {
 public:
  Answerer() {
    timer_.setInterval(15);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }
  void Expect(bool yes, std::function<void(CResourceDialog&)> fill) {
    yes_ = yes;
    fill_ = std::move(fill);
    dialog_ = nullptr;
    numbers.clear();
  }
  std::vector<uint32_t> numbers;

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      numbers.push_back(Number(box->text()));
      QAbstractButton* button = box->button(yes_ ? QMessageBox::Yes : QMessageBox::No);
      if (!button) button = box->button(QMessageBox::Ok);
      if (!button) button = box->button(QMessageBox::Cancel);
      if (button) button->click();
      return;
    }
    if (auto* dialog = qobject_cast<CResourceDialog*>(modal)) {
      if (dialog == dialog_) {
        dialogtest::Click(*dialog, platform::kIdCancel);
        return;
      }
      dialog_ = dialog;
      if (fill_) fill_(*dialog);
      // Clicked after this tick: a box that OK brings up runs its own loop, in which this
      // timer does not fire again until its tick has returned.
      QPointer<CResourceDialog> d = dialog;
      QTimer::singleShot(0, dialog, [d] {
        if (d) dialogtest::Click(*d, platform::kIdOk);
      });
    }
  }
  static uint32_t Number(const QString& text) {
    if (text.startsWith(Message(217).section(QLatin1Char('%'), 0, 0))) return 217;
    uint32_t best = 0;
    qsizetype length = 0;
    for (uint32_t n = 160; n <= 217; ++n) {
      const QString t = Message(n);
      if (t.isEmpty()) continue;
      if (text == t) return n;
      if (text.startsWith(t) && t.size() > length) best = n, length = t.size();
    }
    return best;
  }

  QTimer timer_;
  bool yes_ = true;
  std::function<void(CResourceDialog&)> fill_;
  QPointer<CResourceDialog> dialog_;
};

// The text after a prompt's "Name: " or a refusal's "... for item N: ".
std::string ReasonOf(const std::string& text) {
  const size_t colon = text.find(": ");
  return colon == std::string::npos ? std::string() : text.substr(colon + 2);
}

std::vector<std::string> ItemsOf(const MO_LAYOUT_VIEW& view) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < view.itemCount; ++i) {
    const MO_LAYOUT_ITEM& it = view.items[i];
    out.push_back(std::to_string(it.firstSector) + "+" + std::to_string(it.sectors) + " fs " +
                  std::to_string(it.fileSystem) + " '" + std::string(it.label, strnlen(it.label, sizeof it.label)) +
                  "' cmd " + std::to_string(it.commands));
  }
  return out;
}

std::vector<std::string> ItemsOf(const nlohmann::json& view) {
  std::vector<std::string> out;
  for (const auto& it : view["items"])
    out.push_back(std::to_string(it["firstSector"].get<uint32_t>()) + "+" + std::to_string(it["sectors"].get<uint32_t>()) +
                  " fs " + std::to_string(it["fileSystem"].get<uint32_t>()) + " '" + it["label"].get<std::string>() +
                  "' cmd " + std::to_string(it["commands"].get<uint32_t>()));
  return out;
}

}  // namespace

// One table of commands through both faces: the window's menu commands on the program and
// kelvoran-cli edit on a copy of the same machine ask the same questions in the same order,
// show the same messages, give the same reason for a greyed command and leave the same
// pending layout.
TEST_F(EditWindow, TheWindowAndTheCommandLineAskAndSayTheSame) {
  MakePcAtWithLogicalDrive();
  const std::string cliMachine = dir / "cli-machine";
  ASSERT_EQ(RunCommand("cp -a --sparse=always " + machineDir + " " + cliMachine), 0);
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  const int keep = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; });
  const int gone = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && it.logical; });
  const int free = FindItem(0, [](const MO_LAYOUT_ITEM& it) {
    return it.fileSystem == FS_FREE && !it.logical && it.sectors > 100000;
  });
  const int small = FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FREE && it.sectors < 4096; });
  ASSERT_TRUE(keep >= 0 && gone >= 0 && free >= 0);
  const auto size = [](const char* mb) {
    return [=](CResourceDialog& d) { d.Edit(kSize)->setText(QString::fromLatin1(mb)); };
  };
  const auto nsr = [](CResourceDialog& d) { dialogtest::Choose(d.Combo(kFormatType), QStringLiteral("NSR")); };
  const std::string K = std::to_string(keep), G = std::to_string(gone), F = std::to_string(free);
  struct Case {
    std::string what;
    std::string steps;  // kelvoran-cli's words for the command
    bool yes;
    uint32_t command;
    int column;
    std::function<void(CResourceDialog&)> fill;
  } cases[] = {
      {"delete a partition, No", "delete " + K, false, ID_PARTITION_DELETE, keep, nullptr},
      {"delete a partition, Yes", "delete " + K, true, ID_PARTITION_DELETE, keep, nullptr},
      {"delete a logical drive", "delete " + G, true, ID_PARTITION_DELETE, gone, nullptr},
      {"create", "create " + F + " --size 10", true, ID_PARTITION_CREATE, free, size("10")},
      {"create too large", "create " + F + " --size 9999", true, ID_PARTITION_CREATE, free, size("9999")},
      {"create over a partition (greyed)", "create " + K + " --size 10", true, ID_PARTITION_CREATE, keep, nullptr},
      {"create in a too small area (greyed)", "create " + std::to_string(small) + " --size 10", true,
       ID_PARTITION_CREATE, small, nullptr},
      {"convert a PC-AT medium (greyed)", "convert", true, ID_VOLUME_CONVERT, 0, nullptr},
      {"undo with nothing done (greyed)", "undo", true, ID_EDIT_UNDO, 0, nullptr},
      {"reflect with nothing changed (greyed)", "reflect", true, ID_EXECUTE_REFLECT, 0, nullptr},
      {"label unchanged", "label " + K + " KEEP", true, ID_PARTITION_LABEL, keep, nullptr},
      {"reformat", "reformat " + K + " --fs FAT", true, ID_PARTITION_REFORMAT, keep, nullptr},
      {"format NSR", "format nsr", true, ID_VOLUME_FORMAT, keep, nsr},
  };
  modals.Stop();
  Answerer answerer;
  for (const Case& c : cases) {
    if (c.column < 0) continue;
    SCOPED_TRACE(c.what);
    std::string out;
    RunCommand(testsupport::BinPath("kelvoran-cli") + " --machine " + cliMachine + (c.yes ? " --yes" : " --no") +
                   " --json edit 0 " + c.steps + " </dev/null 2>/dev/null",
               &out);
    nlohmann::json cli;
    ASSERT_NO_THROW(cli = nlohmann::json::parse(out)) << out;
    std::vector<uint32_t> cliNumbers;
    for (size_t i = 1; i < cli["steps"].size(); ++i)
      for (const auto& m : cli["steps"][i]["messages"]) cliNumbers.push_back(m["number"]);

    view->Select(0, c.column);
    answerer.Expect(c.yes, c.fill);
    frame->UpdateCommands();
    QAction* action = frame->Action(c.command);
    if (!action->isEnabled()) {
      // Greyed: the status bar's reason is the command line's.
      EXPECT_EQ(cli["result"]["status"], 1) << out;
      const std::string reason = ReasonOf(action->statusTip().toStdString());
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(ReasonOf(cli["result"]["failure"].get<std::string>()), reason) << out;
      continue;
    }
    action->trigger();
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }, 20000));
    QApplication::processEvents();
    EXPECT_EQ(answerer.numbers, cliNumbers) << out;
    EXPECT_EQ(ItemsOf(Layout(0)), ItemsOf(cli["steps"].back()["layoutView"])) << out;
    // Back to the layout as read, for the next case.
    while (frame->UpdateCommands(), frame->Action(ID_EDIT_UNDO)->isEnabled()) frame->Action(ID_EDIT_UNDO)->trigger();
    ASSERT_EQ(doc->editChanged(), 0);
  }
}

// A reflect whose first write fails: 170 in the window names the step of the plan, the
// sector and the host's error, as the command line does.
TEST_F(EditWindow, AFailedReflectNamesItsStepAndTheHostsCause) {
  MakePcAtWithLogicalDrive();
  ASSERT_EQ(Tool("fault 0 fail-write 1"), 0);
  Start();
  view->Row(0)->Button()->click();
  ASSERT_EQ(doc->editDrive(), 0);
  view->Select(0, FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && it.logical; }));
  modals.Dialog(134, [](CResourceDialog& d) { d.Edit(kLabel)->setText(QStringLiteral("NEWNAME")); });
  ASSERT_TRUE(Menu(ID_PARTITION_LABEL));
  Settle();
  view->Select(0, FindItem(0, [](const MO_LAYOUT_ITEM& it) { return it.fileSystem == FS_FAT && !it.logical; }));
  modals.Box(189, 98310, QMessageBox::Yes);
  ASSERT_TRUE(Menu(ID_PARTITION_DELETE));
  Settle();
  std::string said;
  modals.Box(187, 98307, QMessageBox::Yes);
  modals.Notice(170, 0, &said);
  ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT));
  WaitForReflect(0);
  Settle();
  EXPECT_NE(said.find("Master boot record"), std::string::npos) << said;
  EXPECT_NE(said.find("the write of sector 0 failed"), std::string::npos) << said;
}
