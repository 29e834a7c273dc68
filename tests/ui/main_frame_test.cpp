#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <map>
#include <set>
#include <vector>

#include "app/resource_ids.h"
#include "ui/command_target.h"
#include "ui/lock_keys.h"
#include "ui/main_frame.h"
#include "ui/toolbar_images.h"
#include "ui_test_main.h"

namespace {

// A view that records what reaches it and enables what the test says.
class RecordingView : public QWidget, public CCommandTarget {
 public:
  bool OnCommand(uint32_t id) override {
    commands.push_back(id);
    return true;
  }
  bool IsCommandEnabled(uint32_t id) override { return enabled.count(id) != 0; }
  int32_t HelpContext() override { return helpContext; }
  bool CanCloseFrame() override { return canClose; }

  std::vector<uint32_t> commands;
  std::set<uint32_t> enabled;
  int32_t helpContext = 0;
  bool canClose = true;
};

struct MenuEntry {
  QString text;
  uint32_t id;  // 0: separator
};

std::vector<MenuEntry> Entries(QMenu* menu) {
  std::vector<MenuEntry> entries;
  for (QAction* a : menu->actions()) entries.push_back({a->isSeparator() ? QString() : a->text(), a->data().toUInt()});
  return entries;
}

TEST(MainFrame, MenuHasEveryItemWithItsMnemonicAndCommand) {
  CMainFrame frame;
  const std::vector<std::pair<QString, std::vector<MenuEntry>>> expected = {
      {"&Execute", {{"&Reflect", 32771}, {"&Cancel", 32772}, {"", 0}, {"E&xit KELVORAN", 57665}}},
      {"&Partition",
       {{"&Create", 32773}, {"&Delete", 32774}, {"&Reformat", 32775}, {"Create &Extended", 32776}, {"", 0},
        {"&Label", 32777}, {"", 0}, {"&Undo", 32784}}},
      {"&Volume",
       {{"&Format", 32778}, {"", 0}, {"&Convert Disk", 32779}, {"", 0}, {"&Eject", 32780}, {"", 0},
        {"&Assign Drive", 32781}}},
      {"&Help", {{"&Index", 57666}, {"How to &use Help", 57667}, {"", 0}, {"&About...", 57664}}},
  };
  const QList<QAction*> menus = frame.menuBar()->actions();
  ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
  for (size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(menus[m]->text(), expected[m].first);
    const std::vector<MenuEntry> got = Entries(menus[m]->menu());
    ASSERT_EQ(got.size(), expected[m].second.size()) << expected[m].first.toStdString();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, expected[m].second[i].text);
      EXPECT_EQ(got[i].id, expected[m].second[i].id) << got[i].text.toStdString();
    }
  }
}

TEST(MainFrame, ToolbarButtonsInOrderWithPromptsAndDrawnImages) {
  CMainFrame frame;
  const uint32_t order[13] = {32771, 32772, 0, 32773, 32774, 32775, 32776, 32777, 0, 32778, 32779, 32780, 32781};
  const QList<QAction*> buttons = frame.ToolBar()->actions();
  ASSERT_EQ(buttons.size(), 13);
  for (int i = 0; i < 13; ++i) {
    if (order[i] == 0) {
      EXPECT_TRUE(buttons[i]->isSeparator()) << i;
      continue;
    }
    EXPECT_EQ(buttons[i]->data().toUInt(), order[i]);
    EXPECT_FALSE(buttons[i]->icon().isNull());
  }
  EXPECT_EQ(frame.Action(32771)->statusTip(), "Reflect to media");
  EXPECT_EQ(frame.Action(32771)->toolTip(), "Reflect");
  EXPECT_EQ(frame.Action(32781)->statusTip(), "Assign drive letter");
  EXPECT_EQ(frame.Action(32781)->toolTip(), "Assign Drive");
  EXPECT_EQ(frame.Action(57665)->statusTip(), "Exit KELVORAN");

  // Eleven distinct 16 x 15 images, none of them blank.
  const QImage strip = CToolbarImages::Strip();
  EXPECT_EQ(strip.size(), QSize(16 * 11, 15));
  std::set<QByteArray> distinct;
  for (int i = 0; i < 11; ++i) {
    QImage image = CToolbarImages::Image(i);
    int opaque = 0;
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 16; ++x) opaque += qAlpha(image.pixel(x, y)) != 0;
    EXPECT_GT(opaque, 10) << "image " << i;
    distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(distinct.size(), 11u);
}

TEST(MainFrame, CaptionStatusBarAndIndicators) {
  CMainFrame frame;
  frame.show();
  EXPECT_EQ(frame.windowTitle(), "KELVORAN");
  ASSERT_NE(frame.windowHandle(), nullptr);
  EXPECT_EQ(frame.windowHandle()->title(), "KELVORAN");
  EXPECT_EQ(frame.StatusBar()->currentMessage(), "For Help, press F1");
  // A command prompt replaces the idle prompt while it lasts.
  frame.StatusBar()->showMessage(frame.Action(32773)->statusTip());
  EXPECT_EQ(frame.StatusBar()->currentMessage(), "Create partition");
  frame.StatusBar()->clearMessage();
  EXPECT_EQ(frame.StatusBar()->currentMessage(), "For Help, press F1");
  for (uint32_t id : {59137u, 59138u, 59139u}) EXPECT_NE(frame.IndicatorPane(id), nullptr) << id;
  EXPECT_EQ(frame.IndicatorPane(59137)->property("indicator").toString(), "CAP");
}

// The key-state panes show the lit lock keys, and stay empty where the system cannot tell.
TEST(MainFrame, KeyStatePanesFollowTheLockKeys) {
  CMainFrame frame;
  frame.show();
  int state = -1;
  frame.SetLockKeySource([&] { return state; });
  auto texts = [&] {
    return frame.IndicatorPane(59137)->text() + "|" + frame.IndicatorPane(59138)->text() + "|" +
           frame.IndicatorPane(59139)->text();
  };
  EXPECT_EQ(texts(), "||");
  state = 1 | 4;  // Caps and Scroll lit
  // The frame asks again between events, as the indicators of the system bar would change.
  EXPECT_TRUE(WaitFor([&] { return texts() == "CAP||SCRL"; }, 5000)) << texts().toStdString();
  state = 2;
  frame.UpdateIndicators();
  EXPECT_EQ(texts(), "|NUM|");
  state = 0;
  frame.UpdateIndicators();
  EXPECT_EQ(texts(), "||");
  // The system's own source: an X display tells (none lit on a fresh server), offscreen not.
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    EXPECT_GE(CLockKeys::Query(), 0);
  else
    EXPECT_EQ(CLockKeys::Query(), -1);
}

TEST(MainFrame, InformationBarPanesKeepTheirWidthsAndOnlyTheLastGrows) {
  CMainFrame frame;
  RecordingView view;
  frame.SetView(&view, &view);
  frame.resize(900, 400);
  frame.show();
  QApplication::processEvents();
  QStatusBar* bar = frame.findChild<QStatusBar*>("1225");
  ASSERT_EQ(bar, frame.InformationBar());
  const int c = frame.CharWidth();
  const int widths[4] = {10 * c, 7 * c, 7 * c, 2 * c};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame.InformationPane(i)->width(), widths[i]) << i;
  const int last = frame.InformationPane(4)->width();
  EXPECT_GE(last, 11 * c);
  frame.resize(1300, 400);
  QApplication::processEvents();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame.InformationPane(i)->width(), widths[i]) << i;
  EXPECT_EQ(frame.InformationPane(4)->width(), last + 400);
  // The information bar sits between the view and the status bar.
  EXPECT_LT(view.geometry().bottom(), bar->mapTo(&frame, QPoint(0, 0)).y());
  EXPECT_LT(bar->mapTo(&frame, QPoint(0, 0)).y(), frame.StatusBar()->geometry().top());
}

TEST(MainFrame, CommandsFollowTheViewsRulesWhateverTheirSource) {
  CMainFrame frame;
  RecordingView view;
  frame.SetView(&view, &view);
  frame.UpdateCommands();
  EXPECT_FALSE(frame.Action(32773)->isEnabled());
  EXPECT_FALSE(frame.RunCommand(32773));
  EXPECT_TRUE(view.commands.empty());

  view.enabled = {32773};
  frame.UpdateCommands();
  EXPECT_TRUE(frame.Action(32773)->isEnabled());
  EXPECT_FALSE(frame.Action(32774)->isEnabled());
  EXPECT_TRUE(frame.RunCommand(32773));
  frame.Action(32773)->trigger();
  EXPECT_EQ(view.commands, (std::vector<uint32_t>{32773, 32773}));
}

TEST(MainFrame, AcceleratorsReachTheView) {
  CMainFrame frame;
  RecordingView view;
  view.setFocusPolicy(Qt::StrongFocus);
  frame.SetView(&view, &view);
  frame.show();
  frame.activateWindow();
  view.setFocus();
  QApplication::processEvents();
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Right);
  QTest::keyClick(&view, Qt::Key_Left);
  QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(view.commands, (std::vector<uint32_t>{32782, 32782, 32783, 32783}));
}

TEST(MainFrame, F1OpensTheTopicOfTheQuestionElseTheDefaultHelp) {
  CMainFrame frame;
  RecordingView view;
  frame.SetView(&view, &view);
  std::vector<uint32_t> topics;
  frame.SetHelpHandler([&](uint32_t topic) { topics.push_back(topic); });
  frame.OnHelp();
  view.helpContext = 98307;
  frame.OnHelp();
  frame.Action(57666)->trigger();
  EXPECT_EQ(topics, (std::vector<uint32_t>{0, 98307, 0}));
}

TEST(MainFrame, ClosingAsksTheView) {
  CMainFrame frame;
  RecordingView view;
  frame.SetView(&view, &view);
  frame.show();
  view.canClose = false;
  EXPECT_FALSE(frame.close());
  EXPECT_TRUE(frame.isVisible());
  view.canClose = true;
  EXPECT_TRUE(frame.close());
}

}  // namespace

KELVORAN_UI_TEST_MAIN
