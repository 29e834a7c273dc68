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
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>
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
#include "ui/help_window.h"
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
  EXPECT_EQ(frame->DevicePane()->text(), device);
  EXPECT_TRUE(frame->DevicePane()->isVisible());
  view->Select(0, -1);
  EXPECT_FALSE(frame->DevicePane()->isVisible());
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

std::string ScreenshotPath(const std::string& name);

QMenu* MenuOf(CMainFrame* frame, const QString& title) {
  for (QAction* a : frame->menuBar()->actions())
    if (a->text() == title) return a->menu();
  return nullptr;
}

// The reason of a greyed menu item reaches the status bar the way a user gets there: the
// pointer resting on the item of the open menu, or the arrow keys stopping on it.
TEST_F(UserWindow, AGreyedMenuItemSaysWhyUnderThePointerAndTheKeys) {
  Start();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
  std::vector<uint32_t> topics;
  frame->SetHelpHandler([&](uint32_t topic) { topics.push_back(topic); });
  QMenu* partition = MenuOf(frame, QStringLiteral("&Partition"));
  ASSERT_TRUE(partition);
  QMenuBar* bar = frame->menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(partition->menuAction()).center());
  ASSERT_TRUE(WaitFor([&] { return partition->isVisible(); }, 5000));
  QAction* create = frame->Action(ID_PARTITION_CREATE);
  QAction* remove = frame->Action(ID_PARTITION_DELETE);
  ASSERT_FALSE(create->isEnabled());
  const QString why = QString::fromLatin1(CStringTable::Load(IDS_WHY_NO_SELECTION).data());
  QTest::mouseMove(partition, partition->actionGeometry(create).center());
  EXPECT_TRUE(WaitFor([&] { return frame->statusBar()->currentMessage() == QStringLiteral("Create partition: ") + why; }, 5000))
      << frame->statusBar()->currentMessage().toStdString();
  EXPECT_EQ(partition->activeAction(), create);
  QTest::keyClick(partition, Qt::Key_Down);
  EXPECT_EQ(partition->activeAction(), remove);
  EXPECT_TRUE(WaitFor([&] { return frame->statusBar()->currentMessage() == QStringLiteral("Delete partition: ") + why; }, 5000))
      << frame->statusBar()->currentMessage().toStdString();
  // Enter on a greyed item runs nothing; F1 there opens the item's topic.
  QTest::keyClick(partition, Qt::Key_Return);
  EXPECT_TRUE(partition->isVisible());
  EXPECT_TRUE(topics.empty());
  QTest::keyClick(partition, Qt::Key_F1);
  ASSERT_EQ(topics, std::vector<uint32_t>{HELP_COMMAND_BASE + ID_PARTITION_DELETE});
  EXPECT_TRUE(WaitFor([&] { return !partition->isVisible(); }, 5000));

  // Shift+F1 and then a menu title opens the menu, still asking which item: the click on a
  // greyed one opens its topic and runs nothing.
  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(frame->InHelpMode());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(partition->menuAction()).center());
  ASSERT_TRUE(WaitFor([&] { return partition->isVisible(); }, 5000));
  EXPECT_TRUE(frame->InHelpMode());
  EXPECT_EQ(topics.size(), 1u);
  QTest::mouseClick(partition, Qt::LeftButton, {}, partition->actionGeometry(create).center());
  EXPECT_EQ(topics.back(), HELP_COMMAND_BASE + ID_PARTITION_CREATE);
  EXPECT_FALSE(frame->InHelpMode());
  EXPECT_TRUE(WaitFor([&] { return !partition->isVisible(); }, 5000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The Create topic is one the help file has.
  QFile help(QString::fromStdString(testsupport::SourcePath("ui/help/kelvoran.html")));
  ASSERT_TRUE(help.open(QIODevice::ReadOnly));
  EXPECT_TRUE(help.readAll().contains(("name=\"topic-" + std::to_string(HELP_COMMAND_BASE + ID_PARTITION_CREATE) + "\"").c_str()));
}

// F1 on a question that no command asked (212, when a drive with an unsupported layout is
// opened) opens that question's own topic, not the contents.
TEST_F(UserWindow, F1OnQuestion212OpensItsTopic) {
  Start();
  std::string text;
  QTimer timer;
  timer.setInterval(20);
  bool pressed = false;
  int waited = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (!pressed) {
      // The box's F1 is a shortcut of its window: it counts once the box is the active one.
      if (!box->isActiveWindow()) return;
      text = box->text().toStdString();
      QTest::keyClick(box, Qt::Key_F1);
      pressed = true;
      return;
    }
    if (program->helpWindow() || ++waited > 250) box->button(QMessageBox::No)->click();
  });
  timer.start();
  QTest::mouseClick(view->Row(0)->Button(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pressed && !QApplication::activeModalWidget(); }, 20000));
  EXPECT_NE(text.find("unsupported format type"), std::string::npos) << text;
  ASSERT_TRUE(program->helpWindow());
  EXPECT_EQ(program->helpWindow()->Topic(), static_cast<uint32_t>(HELP_PROMPT_BASE + QST_UNSUPPORTED_LAYOUT));
  // The file has that topic: the window shows it, not the contents.
  EXPECT_TRUE(program->helpWindow()->ShowTopic(HELP_PROMPT_BASE + QST_UNSUPPORTED_LAYOUT));
  EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 0);
}

// A super-floppy pending on a medium that was never physically formatted: its size is the
// whole medium, known after the physical format, and the window says so.
TEST_F(UserWindow, APendingSuperFloppyOnANeverFormattedMediumShowsItsSize) {
  Start();
  ASSERT_EQ(doc->BeginEdit(1, 0), 1);
  view->editRow = 1;
  ASSERT_EQ(doc->FormatMedium(FT_SFPD_NT, 1, 1, ""), 1);
  view->RefreshEditRow();
  view->Select(1, 0);
  EXPECT_EQ(frame->InformationPane(1)->text(), QStringLiteral("whole MO"));
  EXPECT_EQ(CMainFrame::ShownText(frame->InformationPane(1)), QStringLiteral("whole MO"));
  QString lines[4];
  CPartitionMap::BoxLines(*doc->GetLayoutView(1, 0), 0, lines);
  EXPECT_EQ(lines[3], QStringLiteral("whole MO (its size is known after the physical format)"));
}

// How far an image stands out from the colour it lies on: the mean grey distance of the
// button's icon square from the button's corner.
double IconContrast(const QImage& button) {
  const QRgb ground = button.pixel(1, 1);
  const QPoint c(button.width() / 2, button.height() / 2);
  double sum = 0;
  int n = 0;
  for (int y = c.y() - 7; y <= c.y() + 7; ++y)
    for (int x = c.x() - 8; x <= c.x() + 7; ++x) {
      sum += std::abs(qGray(button.pixel(x, y)) - qGray(ground));
      ++n;
    }
  return sum / n;
}

QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(50, 50, 50));
  dark.setColor(QPalette::ButtonText, Qt::white);
  return dark;
}

// A greyed toolbar button looks greyed on a light and on a dark bar: its image, as the bar
// shows it, stands out far less than the same button's image when enabled.
TEST_F(UserWindow, GreyedToolbarImagesAreDimmedInLightAndDarkPalettes) {
  const QPalette saved = QApplication::palette();
  for (const bool darkTheme : {false, true}) {
    SCOPED_TRACE(darkTheme ? "dark" : "light");
    QApplication::setPalette(darkTheme ? DarkPalette() : saved);
    Start();
    // Eject is all black lines (recoloured on the dark bar), Format a coloured image.
    for (const uint32_t id : {ID_VOLUME_EJECT, ID_VOLUME_FORMAT}) {
      SCOPED_TRACE(id);
      auto* button = qobject_cast<QToolButton*>(frame->ToolBar()->widgetForAction(frame->Action(id)));
      ASSERT_TRUE(button);
      frame->UpdateCommands();
      ASSERT_FALSE(button->isEnabled());
      const QImage greyed = button->grab().toImage();
      ASSERT_EQ(doc->BeginEdit(0, 0), 1);
      view->editRow = 0;
      view->Select(0, 0);
      frame->UpdateCommands();
      ASSERT_TRUE(button->isEnabled());
      const QImage enabled = button->grab().toImage();
      EXPECT_TRUE(enabled.save(QString::fromStdString(ScreenshotPath(
          "toolbar-" + std::to_string(id) + (darkTheme ? "-dark" : "-light") + "-enabled.png"))));
      EXPECT_TRUE(greyed.save(QString::fromStdString(ScreenshotPath(
          "toolbar-" + std::to_string(id) + (darkTheme ? "-dark" : "-light") + "-greyed.png"))));
      const double on = IconContrast(enabled), off = IconContrast(greyed);
      EXPECT_GT(on, 25.0);
      EXPECT_LT(off * 2, on) << "enabled " << on << ", greyed " << off;
      doc->CancelEdit();
      view->editRow = -1;
      view->Select(0, -1);
    }
    program.reset();
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
  }
  QApplication::setPalette(saved);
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
  // Narrower than the screen: the maps' frames end short of their windows' right edges.
  frame->resize(600, frame->height());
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
  // The difference lies inside the selected row's map frame, and nowhere else.
  CPartitionMap* selected = view->Row(row)->Map();
  ASSERT_LT(selected->DrawWidth(), selected->width());
  const QRect mapRect(selected->mapTo(frame, QPoint(2, 2)), QSize(selected->DrawWidth() - 4, map.height() - 4));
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

// A drive attached under a long stable name: the information bar shows the whole device
// whatever else it says, and the window is shot in a light and a dark palette with that
// drive selected.
TEST_F(UserWindow, TheInformationBarNamesALongDeviceWholeInLightAndDarkPalettes) {
  REQUIRE_LOOP_DEVICES();
  const std::string image = dir / "loop.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image), 0);
  testsupport::LoopDevice loop(image, 512);
  ASSERT_FALSE(loop.path().empty()) << loop.error();
  // A name as long as those of /dev/disk/by-id, in the test's own folder.
  const std::string link = dir / "usb-Harwick_MO_M640_0123456789-0:0";
  ASSERT_EQ(RunCommand("ln -s " + loop.path() + " " + link), 0);
  ASSERT_EQ(Tool("add-drive --device " + link + " --force"), 0);
  ASSERT_EQ(Tool("letters 3 M"), 0);
  ASSERT_EQ(Tool("boot"), 0);
  const QPalette saved = QApplication::palette();
  for (const bool darkTheme : {false, true}) {
    SCOPED_TRACE(darkTheme ? "dark" : "light");
    QApplication::setPalette(darkTheme ? DarkPalette() : saved);
    Start();
    ASSERT_EQ(view->rowCount, 4);
    const QString device = QString::fromStdString(link);
    // The window starts as wide as the bar needs for the device, as far as the screen allows
    // (this test's screen is narrower: a wider window is the user's to make).
    const int wanted = frame->InformationBarWidth(device);
    EXPECT_GT(wanted, 820);
    const int room = frame->screen()->availableGeometry().width() - (frame->frameGeometry().width() - frame->width());
    EXPECT_EQ(frame->width(), std::min(wanted, room));
    frame->resize(wanted, frame->height());
    view->Select(3, -1);
    QApplication::processEvents();
    QLabel* pane = frame->DevicePane();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(CMainFrame::ShownText(pane), device);
    EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance(device));
    EXPECT_EQ(pane->toolTip(), device);
    // What the bar shows, pane by pane, names the device.
    QString shown;
    for (int i = 0; i < 5; ++i) shown += CMainFrame::ShownText(frame->InformationPane(i)) + QLatin1Char('|');
    shown += CMainFrame::ShownText(pane);
    EXPECT_TRUE(shown.contains(device)) << shown.toStdString();
    // The whole device lies inside the window.
    EXPECT_LE(pane->mapTo(frame, QPoint(pane->width(), 0)).x(), frame->width());
    const QImage shot = frame->grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(
        ScreenshotPath(std::string("window-attached-") + (darkTheme ? "dark" : "light") + ".png"))));
    // The bar's text is drawn: the device pane holds pixels far from its ground.
    const QImage bar = pane->grab().toImage();
    const int ground = qGray(bar.pixel(bar.width() - 3, 2));
    int ink = 0;
    for (int y = 0; y < bar.height(); ++y)
      for (int x = 0; x < bar.width(); ++x) ink += std::abs(qGray(bar.pixel(x, y)) - ground) > 80;
    EXPECT_GT(ink, 50);
    // A window narrowed below the name: the middle goes, both ends stay, the tooltip is whole.
    frame->resize(560, frame->height());
    QApplication::processEvents();
    const QString part = CMainFrame::ShownText(pane);
    EXPECT_NE(part, device);
    EXPECT_TRUE(part.startsWith(QStringLiteral("/tmp/"))) << part.toStdString();
    EXPECT_TRUE(part.endsWith(QStringLiteral("-0:0"))) << part.toStdString();
    EXPECT_EQ(pane->toolTip(), device);
    program.reset();
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
  }
  QApplication::setPalette(saved);
}

// A drive whose device has gone since it was attached stays a row and reads OFFLINE, and
// says which device it waits for.
TEST_F(UserWindow, ADriveUnpluggedSinceItWasAttachedReadsOffline) {
  REQUIRE_LOOP_DEVICES();
  const std::string image = dir / "loop.img";
  ASSERT_EQ(RunCommand("truncate -s 64M " + image), 0);
  std::string link = dir / "mo-drive-link";
  {
    testsupport::LoopDevice loop(image, 512);
    ASSERT_FALSE(loop.path().empty()) << loop.error();
    ASSERT_EQ(RunCommand("ln -s " + loop.path() + " " + link), 0);
    ASSERT_EQ(Tool("add-drive --device " + link + " --force"), 0);
    ASSERT_EQ(Tool("letters 3 M"), 0);
    ASSERT_EQ(Tool("boot"), 0);  // else message 210 at start
  }
  ASSERT_EQ(RunCommand("rm " + link), 0);  // unplugged: its name is gone
  Start();
  ASSERT_EQ(view->rowCount, 4);
  EXPECT_EQ(view->Row(3)->FormatText()->text(), QStringLiteral("OFFLINE"));
  EXPECT_EQ(view->Row(3)->CapacityText()->text(), QString());
  EXPECT_TRUE(view->Row(3)->Button()->toolTip().contains(QString::fromStdString(link)))
      << view->Row(3)->Button()->toolTip().toStdString();
  // The other drives are as they were.
  EXPECT_NE(view->Row(0)->FormatText()->text(), QStringLiteral("OFFLINE"));
  view->Select(3, -1);
  EXPECT_EQ(frame->DevicePane()->text(), QString::fromStdString(link));
}

// What a command prints and ends with, standard error included.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Why a command cannot run, said the same way by both faces: the CLI's refusal names the
// reason that the window's status bar gives for the greyed command, one row per kind.
TEST_F(UserWindow, TheCliAndTheWindowGiveOneReasonForEachRefusal) {
  if (!testsupport::HaveTool("mkfs.fat") || !testsupport::HaveTool("sfdisk")) GTEST_SKIP() << "mkfs.fat or sfdisk missing";
  struct ROW {
    const char* kind;
    const char* letters;  // drive 0's letters, "" to keep E F G H
    const char* layout;   // steps reflected first with the CLI; empty: sfdisk makes the table
    const char* refused;  // the step refused
    uint32_t command;
    int item;
    uint32_t reason;
  };
  const ROW rows[] = {
      {"no letter left", "E", "format pcat create 0 --size 20", "create 1 --size 5", ID_PARTITION_CREATE, 1,
       IDS_WHY_NO_FREE_LETTER},
      {"table full", "", "format pcat create 0 --size 20 create 1 --size 20 create 2 --size 20 extended 3 --size 20",
       "create 4 --size 5", ID_PARTITION_CREATE, 4, IDS_WHY_TABLE_FULL},
      {"area too small", "", "format pcat create 0 --size 216", "create 1 --size 1", ID_PARTITION_CREATE, 1,
       IDS_WHY_AREA_TOO_SMALL},
      {"not editable", "", "", "delete 0", ID_PARTITION_DELETE, 0, IDS_WHY_NOT_EDITABLE},
  };
  const std::string cli = testsupport::BinPath("kelvoran-cli") + " --machine " + machineDir;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.kind);
    ASSERT_EQ(RunCommand("rm -rf " + machineDir), 0);
    ASSERT_EQ(Tool("init"), 0);
    if (*row.letters) ASSERT_EQ(Tool(std::string("letters 0 ") + row.letters), 0);
    ASSERT_EQ(Tool("boot"), 0);
    if (*row.layout) {
      const std::string made = Output(cli + " --yes edit 0 " + row.layout + " reflect --wait");
      ASSERT_NE(made.find("reflect --wait (done"), std::string::npos) << made;
    } else {
      // A partition that ends past the last whole cylinder: shown, not edited.
      ASSERT_EQ(RunCommand("echo ',,c' | sfdisk -q " + machineDir + "/media/disk1.img >/dev/null 2>&1"), 0);
    }
    const std::string why(CStringTable::Load(row.reason));
    ASSERT_FALSE(why.empty());
    const std::string out = Output(cli + " --no edit 0 " + row.refused);
    EXPECT_NE(out.find("is not enabled for item " + std::to_string(row.item) + ": " + why), std::string::npos) << out;

    Start();
    ASSERT_EQ(doc->BeginEdit(0, 0), 1);
    view->editRow = 0;
    view->UpdateRow(0, 1);
    view->Select(0, row.item);
    ASSERT_EQ(view->selectedColumn, row.item);
    frame->UpdateCommands();
    QAction* action = frame->Action(row.command);
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(action->statusTip().endsWith(QStringLiteral(": ") + QString::fromStdString(why)))
        << action->statusTip().toStdString();
    doc->CancelEdit();
    program.reset();
    machine.reset();
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
  }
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
  // Each area is a child of its own that a reader can walk to: its name, its place inside
  // the map, and whether it is selected.
  ASSERT_EQ(map->childCount(), 1);
  QAccessibleInterface* area = map->child(0);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->parent(), map);
  EXPECT_EQ(map->indexOfChild(area), 0);
  const QString name = area->text(QAccessible::Name);
  for (const char* part : {"partition", "E:", "READER", "FAT", "217 MB"})
    EXPECT_TRUE(name.contains(QString::fromLatin1(part))) << part << ": " << name.toStdString();
  EXPECT_TRUE(map->rect().contains(area->rect())) << "area outside its map";
  EXPECT_FALSE(area->state().selected);
  EXPECT_EQ(map->childAt(area->rect().center().x(), area->rect().center().y()), area);
  ASSERT_EQ(doc->BeginEdit(0, 0), 1);
  view->editRow = 0;
  view->UpdateRow(0, 1);
  view->Select(0, 0);
  EXPECT_TRUE(area->state().selectable);
  EXPECT_TRUE(area->state().selected);
  // A PC-AT layout of two areas: two children, side by side.
  ASSERT_EQ(doc->FormatMedium(FT_PCAT, 0, 1, ""), 1);
  view->RefreshEditRow();
  MO_LAYOUT_VIEW* layout = doc->GetLayoutView(0, 1);
  MO_LAYOUT_ITEM item = layout->items[0];
  item.sectors = 50 * 2048;
  item.fileSystem = FS_FAT;
  ASSERT_EQ(doc->CreatePartition(0, item), 1);
  view->RefreshEditRow();
  view->Select(0, 1);
  ASSERT_EQ(map->childCount(), 2);
  EXPECT_TRUE(map->child(1)->text(QAccessible::Name).startsWith(QStringLiteral("free area")))
      << map->child(1)->text(QAccessible::Name).toStdString();
  EXPECT_LT(map->child(0)->rect().right(), map->child(1)->rect().left() + 2);
  EXPECT_FALSE(map->child(0)->state().selected);
  EXPECT_TRUE(map->child(1)->state().selected);
  doc->CancelEdit();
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
