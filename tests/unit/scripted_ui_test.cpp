#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::ScriptedUserInterface;

TEST(ScriptedUiTest, RecordsBoxesInOrderAndAnswersFromTheScriptFirst) {
  ScriptedUserInterface ui;
  ui.QueueAnswers({kIdNo, kIdCancel});
  EXPECT_EQ(ui.MessageBox(5, "New disk partition is reflected ?", "Confirm", 0x24), kIdNo);
  EXPECT_EQ(ui.MessageBox(0, "The specified drive is not ready.\r\nInsert a disk and click Retry.", "Error", 0x15),
            kIdCancel);
  EXPECT_EQ(ui.UnusedAnswers(), 0u);
  // Script used up: the default button.
  EXPECT_EQ(ui.MessageBox(0, "Format failed.", "KELVORAN", 0x10), kIdOk);

  auto boxes = ui.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].owner, 5u);
  EXPECT_EQ(boxes[0].text, "New disk partition is reflected ?");
  EXPECT_EQ(boxes[0].caption, "Confirm");
  EXPECT_EQ(boxes[0].style, 0x24u);
  EXPECT_EQ(boxes[0].answer, kIdNo);
  EXPECT_EQ(boxes[1].style, 0x15u);
  EXPECT_EQ(boxes[2].caption, "KELVORAN");
  EXPECT_EQ(ui.BoxTexts().back(), "Format failed.");
}

TEST(ScriptedUiTest, UnscriptedBoxesAnswerWithTheirDefaultButtonUnlessConfigured) {
  struct Case {
    uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {0x10, kIdOk},          {0x15, kIdRetry},      {0x24, kIdYes},  {0x124, kIdNo},
      {0x44, kIdYes},         {0x1, kIdOk},          {0x101, kIdCancel},
      {0x3 | 0x200, kIdCancel}, {0x2 | 0x100, kIdRetry}, {0x10 | kMbSetForeground, kIdOk},
      {0x204, kIdYes},  // no third button: the first
  };
  ScriptedUserInterface ui;
  for (const auto& c : cases) EXPECT_EQ(ui.MessageBox(0, "q", "c", c.style), c.answer) << std::hex << c.style;

  ui.SetDefaultAnswer(kMbYesNo, kIdNo);
  ui.SetDefaultAnswer(kMbRetryCancel, kIdCancel);
  EXPECT_EQ(ui.MessageBox(0, "q", "c", 0x24), kIdNo);
  EXPECT_EQ(ui.MessageBox(0, "q", "c", 0x44), kIdNo);  // same buttons, other icon
  EXPECT_EQ(ui.MessageBox(0, "q", "c", 0x15), kIdCancel);
  EXPECT_EQ(ui.MessageBox(0, "q", "c", 0x10), kIdOk);
  ui.QueueAnswer(kIdYes);
  EXPECT_EQ(ui.MessageBox(0, "q", "c", 0x24), kIdYes);  // the script still comes first
}

TEST(ScriptedUiTest, CountsWaitCursorAndRecordsHelpAndForeground) {
  ScriptedUserInterface ui;
  ui.BeginWaitCursor();
  ui.BeginWaitCursor();
  ui.EndWaitCursor();
  ui.BeginWaitCursor();
  EXPECT_EQ(ui.WaitCursorDepth(), 2);
  EXPECT_EQ(ui.MaxWaitCursorDepth(), 2);
  ui.EndWaitCursor();
  ui.EndWaitCursor();
  ui.EndWaitCursor();  // one too many: counted, the depth stays at 0
  EXPECT_EQ(ui.WaitCursorDepth(), 0);
  EXPECT_EQ(ui.WaitCursorBegins(), 3);
  EXPECT_EQ(ui.UnbalancedWaitCursorEnds(), 1);

  ui.ShowHelp(65536 + 32771);
  ui.ShowHelp(131072 + 130);
  EXPECT_EQ(ui.HelpTopics(), (std::vector<uint32_t>{65536 + 32771, 131072 + 130}));
  EXPECT_TRUE(ui.SetForegroundWindow(42));
  ui.SetForegroundResult(false);
  EXPECT_FALSE(ui.SetForegroundWindow(43));
  EXPECT_EQ(ui.ForegroundWindows(), (std::vector<WindowId>{42, 43}));

  ui.Clear();
  EXPECT_EQ(ui.BoxCount(), 0u);
  EXPECT_EQ(ui.MaxWaitCursorDepth(), 0);
  EXPECT_TRUE(ui.HelpTopics().empty());
}

TEST(ScriptedUiTest, EachScriptedAnswerGoesToExactlyOneBoxAcrossThreads) {
  ScriptedUserInterface ui;
  constexpr int kThreads = 8, kBoxes = 200;
  for (int i = 0; i < kThreads * kBoxes / 2; ++i) ui.QueueAnswer(kIdNo);
  std::vector<std::thread> threads;
  std::vector<int> noAnswers(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBoxes; ++i) {
        ui.BeginWaitCursor();
        if (ui.MessageBox(0, "q", "c", 0x24) == kIdNo) ++noAnswers[t];
        ui.EndWaitCursor();
      }
    });
  }
  for (auto& t : threads) t.join();
  int total = 0;
  for (int n : noAnswers) total += n;
  EXPECT_EQ(total, kThreads * kBoxes / 2);
  EXPECT_EQ(ui.BoxCount(), static_cast<size_t>(kThreads * kBoxes));
  EXPECT_EQ(ui.WaitCursorDepth(), 0);
  EXPECT_LE(ui.MaxWaitCursorDepth(), kThreads);
  EXPECT_EQ(ui.UnbalancedWaitCursorEnds(), 0);
}
