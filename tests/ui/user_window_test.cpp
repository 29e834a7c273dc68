// The program's window as a user meets it, on a machine folder: what stands behind a real
// drive, why a command is greyed, context help, and a window that every user can read.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QFile>
#include <QTest>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/resource_ids.h"
#include "app/string_table.h"
#include "platform/machine/machine.h"
#include "support/loop_device.h"
#include "support/tool_checks.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/kelvoran_view.h"
#include "ui/kelvoran_win_app.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "program_window_fixture.h"
#include "ui_test_main.h"

using testsupport::RunCommand;

namespace {

class UserWindow : public ProgramWindowFixture {
 protected:
  UserWindow() : ProgramWindowFixture("ui-user-window") {}
  void SetUp() override {
    ProgramWindowFixture::SetUp();
    ASSERT_EQ(Tool("init"), 0);
  }
  // The text of the next message box, answered with button.
  std::string AnswerNextBox(QMessageBox::StandardButton button, const std::function<void()>& start) {
    std::string text;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text().toStdString();
        box->button(button)->click();
      }
    });
    timer.start();
    start();
    EXPECT_TRUE(WaitFor([&] { return !text.empty() && !QApplication::activeModalWidget(); }, 20000));
    return text;
  }

};

// An attached drive has no SCSI address to show on its button: the device is named in the
// button's tooltip, in the information bar and in the question before its data is lost.
TEST_F(UserWindow, AnAttachedLoopDeviceIsNamedOnItsRowAndBeforeItsDataIsLost) {
  REQUIRE_LOOP_DEVICES();
  const std::string image = dir / "loop.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image), 0);
  testsupport::LoopDevice loop(image, 2048);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  ASSERT_EQ(Tool("add-drive --device " + loop.path() + " --force"), 0);
  ASSERT_EQ(Tool("letters 3 M"), 0);
  ASSERT_EQ(Tool("boot"), 0);  // else message 210 at start: the new drive's letters differ
  Start();
  ASSERT_EQ(view->rowCount, 4);
  const QString device = QString::fromStdString(loop.path());

  EXPECT_TRUE(view->Row(3)->Button()->toolTip().contains(device)) << view->Row(3)->Button()->toolTip().toStdString();
  EXPECT_FALSE(view->Row(0)->Button()->toolTip().contains(QStringLiteral("/dev/")));  // a simulated drive
  view->Select(3, -1);
  EXPECT_TRUE(frame->InformationPane(4)->text().contains(device)) << frame->InformationPane(4)->text().toStdString();
  view->Select(0, -1);
  EXPECT_FALSE(frame->InformationPane(4)->text().contains(QStringLiteral("/dev/")));

  ASSERT_EQ(doc->BeginEdit(3, 0), 1);
  view->editRow = 3;
  ASSERT_EQ(doc->FormatMedium(FT_SFPD_NT, 0, 1, ""), 1);
  view->RefreshEditRow();
  view->Select(3, 0);
  const std::string question = AnswerNextBox(QMessageBox::No, [&] { ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT)); });
  EXPECT_NE(question.find("all data clear in MO will be lost"), std::string::npos) << question;
  EXPECT_NE(question.find("MO 3: " + loop.path()), std::string::npos) << question;
}

// The enabling rules stay as they are; the prompt of a greyed command says why.
TEST_F(UserWindow, AGreyedCommandsPromptSaysWhy) {
  ASSERT_EQ(Tool("letters 0 E"), 0);  // one letter: room for one partition only
  ASSERT_EQ(Tool("boot"), 0);
  Start();
  frame->UpdateCommands();
  QAction* create = frame->Action(ID_PARTITION_CREATE);
  EXPECT_FALSE(create->isEnabled());
  EXPECT_TRUE(create->statusTip().endsWith(QString::fromLatin1(CStringTable::Load(IDS_WHY_NO_SELECTION).data())))
      << create->statusTip().toStdString();

  ASSERT_EQ(doc->BeginEdit(0, 0), 1);
  view->editRow = 0;
  ASSERT_EQ(doc->FormatMedium(FT_PCAT, 0, 1, ""), 1);
  MO_LAYOUT_VIEW* layout = doc->GetLayoutView(0, 1);
  ASSERT_EQ(layout->itemCount, 1u);
  MO_LAYOUT_ITEM item = layout->items[0];
  item.sectors = 20 * 2048;
  item.fileSystem = FS_FAT;
  item.quick = 1;
  ASSERT_EQ(doc->CreatePartition(0, item), 1);
  view->RefreshEditRow();
  layout = doc->GetLayoutView(0, 1);
  ASSERT_EQ(layout->itemCount, 2u);
  ASSERT_EQ(layout->items[1].fileSystem, FS_FREE);
  view->Select(0, 1);
  frame->UpdateCommands();
  EXPECT_FALSE(create->isEnabled());
  const QString why = QString::fromLatin1(CStringTable::Load(IDS_WHY_NO_FREE_LETTER).data());
  EXPECT_EQ(create->statusTip(), QStringLiteral("Create partition: ") + why);
  // Pointing at it in the menu puts that prompt into the status bar.
  create->showStatusText(frame);
  EXPECT_EQ(frame->statusBar()->currentMessage(), create->statusTip());

  QAction* assign = frame->Action(ID_VOLUME_ASSIGN);
  EXPECT_FALSE(assign->isEnabled());
  EXPECT_TRUE(assign->statusTip().endsWith(QString::fromLatin1(CStringTable::Load(IDS_WHY_EDIT_PENDING).data())));
  // An enabled command keeps its plain prompt.
  EXPECT_EQ(frame->Action(ID_EXECUTE_REFLECT)->statusTip(), QStringLiteral("Reflect to media"));
}

// Shift+F1, then a click: the topic of what was clicked, and the click does nothing else.
TEST_F(UserWindow, HelpModeShowsTheTopicOfTheClickedPart) {
  Start();
  std::vector<uint32_t> topics;
  frame->SetHelpHandler([&](uint32_t topic) { topics.push_back(topic); });
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(frame->InHelpMode());
  QTest::mouseClick(view->Row(0)->Map(), Qt::LeftButton);
  EXPECT_FALSE(frame->InHelpMode());
  ASSERT_EQ(topics, std::vector<uint32_t>{HID_PARTITION_MAP});
  EXPECT_EQ(doc->editDrive(), -1);  // the click did not reach the map

  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  QTest::mouseClick(view->Row(1)->Button(), Qt::LeftButton);
  EXPECT_EQ(topics.back(), static_cast<uint32_t>(HID_DRIVE_BUTTON));
  EXPECT_EQ(doc->editDrive(), -1);  // nor the button
  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  QTest::keyClick(frame, Qt::Key_Escape);
  EXPECT_FALSE(frame->InHelpMode());
  EXPECT_EQ(topics.size(), 2u);

  // Every topic the window can show is in the help file.
  QFile help(QString::fromStdString(testsupport::SourcePath("ui/help/kelvoran.html")));
  ASSERT_TRUE(help.open(QIODevice::ReadOnly));
  const QByteArray html = help.readAll();
  for (uint32_t topic : {uint32_t(HID_PARTITION_MAP), uint32_t(HID_DRIVE_BUTTON)})
    EXPECT_TRUE(html.contains(("name=\"topic-" + std::to_string(topic) + "\"").c_str())) << topic;
}

std::string ScreenshotPath(const std::string& name) {
  const std::string dir = std::string(KELVORAN_BIN_DIR) + "/../screenshots";
  QDir().mkpath(QString::fromStdString(dir));
  return dir + "/" + name;
}

// Tab moves the selection; the row that has it carries a focus mark while the view has the
// keyboard, and none without it.
TEST_F(UserWindow, TheKeyboardsSelectionCarriesAFocusMark) {
  Start();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
  view->setFocus();
  ASSERT_TRUE(WaitFor([&] { return view->hasFocus(); }, 5000));
  QTest::keyClick(frame, Qt::Key_Tab);
  ASSERT_TRUE(WaitFor([&] { return view->selectedRow >= 0; }, 5000));
  const int row = view->selectedRow;
  QApplication::processEvents();
  const QImage focused = frame->grab().toImage();
  const QImage map = view->Row(row)->Map()->grab().toImage();
  frame->InformationBar()->setFocusPolicy(Qt::StrongFocus);
  frame->InformationBar()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return !view->hasFocus(); }, 5000));
  QApplication::processEvents();
  const QImage unfocused = frame->grab().toImage();
  EXPECT_TRUE(focused.save(QString::fromStdString(ScreenshotPath("window-focus-mark.png"))));
  EXPECT_TRUE(unfocused.save(QString::fromStdString(ScreenshotPath("window-no-focus.png"))));
  ASSERT_EQ(focused.size(), unfocused.size());
  EXPECT_NE(focused, unfocused);
  // The difference lies on the selected row's map, and nowhere else.
  const QRect mapRect(view->Row(row)->Map()->mapTo(frame, QPoint(0, 0)), map.size());
  int inside = 0, outside = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x)
      if (focused.pixel(x, y) != unfocused.pixel(x, y)) ++(mapRect.contains(x, y) ? inside : outside);
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
}

// A dark theme: white text would vanish on the rows' fixed grey and the map's white.
TEST_F(UserWindow, DarkPaletteKeepsTheMapsTextsReadable) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  ASSERT_EQ(RunCommand("mkfs.fat -I -F 16 -S 512 -n DARKVOL " + machineDir + "/media/disk1.img >/dev/null 2>&1"), 0);
  const QPalette saved = QApplication::palette();
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(50, 50, 50));
  dark.setColor(QPalette::ButtonText, Qt::white);
  QApplication::setPalette(dark);
  Start();
  CPartitionMap* map = view->Row(0)->Map();
  const QImage image = map->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromStdString(ScreenshotPath("window-dark-map.png"))));
  const QColor under = view->BackgroundColour();  // the inactive map's ground between hatch lines
  // The four text lines are below the box's hatched top: there the text stands on the
  // ground, and must be far darker or lighter than it (white on this grey was the fault).
  const int h = view->CharHeight();
  int text = 0, faint = 0;
  for (int y = h; y < 5 * h && y < image.height(); ++y)
    for (int x = 1; x < image.width() - 1; ++x) {
      const int difference = qGray(image.pixel(x, y)) - qGray(under.rgb());
      if (difference < -120) ++text;
      if (difference > 20) ++faint;  // lighter than the grey: white text
    }
  EXPECT_GT(text, 20);  // dark text was drawn
  EXPECT_EQ(faint, 0);
  // The toolbar's Eject symbol is not black on the dark bar.
  const QImage eject = frame->Action(ID_VOLUME_EJECT)->icon().pixmap(16, 15).toImage();
  int visible = 0;
  for (int y = 0; y < eject.height(); ++y)
    for (int x = 0; x < eject.width(); ++x)
      if (qAlpha(eject.pixel(x, y)) == 255 && qGray(eject.pixel(x, y)) > 128) ++visible;
  EXPECT_GT(visible, 10);
  program.reset();
  QApplication::setPalette(saved);
}

// A screen reader reads a row: the drive from its button, the layout and areas from its map.
TEST_F(UserWindow, AccessibleNamesReadTheRow) {
  if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  ASSERT_EQ(RunCommand("mkfs.fat -I -F 16 -S 512 -n READER " + machineDir + "/media/disk1.img >/dev/null 2>&1"), 0);
  Start();
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(view->Row(0)->Button());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("MO 0"));
  const QString buttonText = button->text(QAccessible::Description);
  EXPECT_TRUE(buttonText.contains(QStringLiteral("S-FPD"))) << buttonText.toStdString();
  EXPECT_TRUE(buttonText.contains(QStringLiteral("217 MB"))) << buttonText.toStdString();
  QAccessibleInterface* map = QAccessible::queryAccessibleInterface(view->Row(0)->Map());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->text(QAccessible::Name), QStringLiteral("MO 0 layout"));
  const QString areas = map->text(QAccessible::Description);
  for (const char* part : {"partition", "E:", "READER", "FAT"})
    EXPECT_TRUE(areas.contains(QString::fromLatin1(part))) << part << ": " << areas.toStdString();
  QAccessibleInterface* empty = QAccessible::queryAccessibleInterface(view->Row(2)->Map());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->text(QAccessible::Description).contains(QStringLiteral("NON INSERT")))
      << empty->text(QAccessible::Description).toStdString();
}

// The window fits its screen, whatever the scale factor leaves of it.
TEST_F(UserWindow, TheWindowFitsItsScreen) {
  Start();
  const QRect room = frame->screen()->availableGeometry();
  EXPECT_LE(frame->frameGeometry().width(), room.width());
  EXPECT_LE(frame->frameGeometry().height(), room.height());
}

}  // namespace

KELVORAN_UI_TEST_MAIN
