// The Qt side of the host's user-interface services: real message boxes answered by a
// person's keys and clicks, the counted wait cursor, the help window, and the program
// started on a default machine with its real boxes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <functional>
#include <thread>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "platform/machine/machine.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/foreground_server.h"
#include "ui/help_window.h"
#include "ui/kelvoran_view.h"
#include "ui/kelvoran_win_app.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui/qt_user_interface.h"
#include "ui_test_main.h"

namespace {

// Answers the next modal box as a person would, once it is on the screen, and keeps what
// it showed.
struct BoxSeen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
};
void AnswerNextBox(std::function<void(QMessageBox*)> act, BoxSeen* seen) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    if (seen) {
      seen->title = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      for (QAbstractButton* b : box->buttons()) seen->buttons << b->text().remove('&');
      if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text().remove('&');
    }
    act(box);
  });
  timer->start(20);
}

void Press(QMessageBox* box, Qt::Key key) { QTest::keyClick(box, key); }

TEST(QtUserInterface, BoxesTakeTheirButtonsIconsAndDefaultsFromTheWindowsStyle) {
  struct CASE {
    uint32_t style;
    Qt::Key key;  // Enter takes the default button, Escape the box's cancel
    int answer;
    QMessageBox::Icon icon;
    int buttons;
  };
  using namespace platform;
  const CASE cases[] = {
      {kMbOk | kMbIconStop, Qt::Key_Return, kIdOk, QMessageBox::Critical, 1},
      {kMbOk | kMbIconInformation, Qt::Key_Escape, kIdOk, QMessageBox::Information, 1},
      {kMbOkCancel | kMbIconQuestion, Qt::Key_Return, kIdOk, QMessageBox::Question, 2},
      {kMbOkCancel | kMbIconQuestion, Qt::Key_Escape, kIdCancel, QMessageBox::Question, 2},
      {kMbYesNo | kMbIconQuestion, Qt::Key_Return, kIdYes, QMessageBox::Question, 2},
      {kMbYesNo | kMbIconQuestion | kMbDefButton2, Qt::Key_Return, kIdNo, QMessageBox::Question, 2},
      {kMbRetryCancel | kMbIconStop, Qt::Key_Return, kIdRetry, QMessageBox::Critical, 2},
      {kMbRetryCancel | kMbIconStop | kMbDefButton2, Qt::Key_Return, kIdCancel, QMessageBox::Critical, 2},
      {kMbRetryCancel | kMbIconStop, Qt::Key_Escape, kIdCancel, QMessageBox::Critical, 2},
  };
  CQtUserInterface ui;
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style << " key " << c.key);
    BoxSeen seen;
    AnswerNextBox([&c](QMessageBox* box) { Press(box, c.key); }, &seen);
    EXPECT_EQ(ui.MessageBox(0, "First line.\r\nSecond line.", "KELVORAN", c.style), c.answer);
    EXPECT_EQ(seen.title, QStringLiteral("KELVORAN"));
    EXPECT_EQ(seen.text, QStringLiteral("First line.\nSecond line."));
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.buttons.size(), c.buttons);
  }
}

TEST(QtUserInterface, ClickedButtonsGiveTheirAnswers) {
  using namespace platform;
  const std::pair<uint32_t, QMessageBox::StandardButton> cases[] = {
      {kMbYesNo, QMessageBox::No}, {kMbYesNo | kMbDefButton2, QMessageBox::Yes},
      {kMbRetryCancel, QMessageBox::Cancel}, {kMbOkCancel | kMbDefButton2, QMessageBox::Ok}};
  const std::map<int, int> answers = {{QMessageBox::No, kIdNo}, {QMessageBox::Yes, kIdYes},
                                      {QMessageBox::Cancel, kIdCancel}, {QMessageBox::Ok, kIdOk}};
  CQtUserInterface ui;
  for (const auto& [style, button] : cases) {
    AnswerNextBox([button = button](QMessageBox* box) { box->button(button)->click(); }, nullptr);
    EXPECT_EQ(ui.MessageBox(0, "?", "KELVORAN", style), answers.at(button)) << std::hex << style;
  }
}

TEST(QtUserInterface, WaitCursorIsCountedAndNeverUnderflows) {
  CQtUserInterface ui;
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  ui.BeginWaitCursor();
  ui.BeginWaitCursor();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  ui.EndWaitCursor();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  // A box asked for meanwhile shows the normal cursor and gives the wait cursor back.
  const QCursor* during = reinterpret_cast<const QCursor*>(1);
  AnswerNextBox(
      [&during](QMessageBox* box) {
        during = QApplication::overrideCursor();
        Press(box, Qt::Key_Return);
      },
      nullptr);
  ui.MessageBox(0, "x", "KELVORAN", platform::kMbOk);
  EXPECT_EQ(during, nullptr);
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ui.EndWaitCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui.EndWaitCursor();  // one too many: nothing else is restored
  QApplication::setOverrideCursor(Qt::CrossCursor);
  ui.EndWaitCursor();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  QApplication::restoreOverrideCursor();
}

// Every topic the program opens: the commands (65536 + id), the dialogs (131072 + id), the
// Exit question and the delete of a logical drive.
std::vector<uint32_t> ProgramTopics() {
  std::vector<uint32_t> topics;
  for (uint32_t id = 32771; id <= 32781; ++id) topics.push_back(65536 + id);
  for (uint32_t dialog = 130; dialog <= 136; ++dialog) topics.push_back(131072 + dialog);
  topics.insert(topics.end(), {98369, 123201, 57667});
  return topics;
}

QString HelpSource() { return QString::fromStdString(testsupport::SourcePath("ui/help/kelvoran.html")); }

TEST(HelpFile, HasASectionWithRealSentencesForEveryTopic) {
  QFile file(HelpSource());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  for (uint32_t topic : ProgramTopics()) {
    const QString anchor = QStringLiteral("name=\"%1\"").arg(CHelpWindow::Anchor(topic));
    const qsizetype at = html.indexOf(anchor);
    ASSERT_GE(at, 0) << "no section for topic " << topic;
    // The section's text up to the next heading: a few sentences, not a placeholder.
    qsizetype end = html.indexOf(QStringLiteral("<h2"), at);
    if (end < 0) end = html.size();
    QString text = html.mid(at, end - at);
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    EXPECT_GE(text.count('.'), 2) << "topic " << topic;
    EXPECT_GE(text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size(), 20)
        << "topic " << topic;
  }
}

TEST(HelpFile, WindowScrollsToTheTopicAndFallsBackToTheContents) {
  CHelpWindow help(HelpSource());
  help.resize(400, 200);
  ASSERT_TRUE(help.ShowTopic(0));
  EXPECT_EQ(help.Browser()->verticalScrollBar()->value(), 0);
  // The last section lies far below the first screen.
  ASSERT_TRUE(help.ShowTopic(131207));
  QApplication::processEvents();
  const int late = help.Browser()->verticalScrollBar()->value();
  EXPECT_GT(late, 0);
  ASSERT_TRUE(help.ShowTopic(98307));
  QApplication::processEvents();
  EXPECT_LT(help.Browser()->verticalScrollBar()->value(), late);
  EXPECT_FALSE(help.ShowTopic(4242));
  EXPECT_EQ(help.Browser()->verticalScrollBar()->value(), 0);

  CHelpWindow missing(QStringLiteral("/nonexistent/kelvoran.html"));
  EXPECT_FALSE(missing.ShowTopic(98307));
  EXPECT_TRUE(missing.Browser()->toPlainText().contains(QStringLiteral("missing")));
}

// The program as main.cpp starts it, on a new default machine, with its real boxes.
class Program : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    machineDir = dir / "machine";
    ASSERT_EQ(testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machineDir +
                                      " init >/dev/null 2>&1"),
              0);
    std::string error;
    machine = machine::Machine::OpenExisting(machineDir, &error);
    ASSERT_TRUE(machine) << error;
    program = std::make_unique<CKELVORANWinApp>(*machine, HelpSource());
  }
  void TearDown() override {
    program.reset();
    machine.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }

  testsupport::TempDir dir{"ui2-program"};
  std::string machineDir;
  std::unique_ptr<machine::Machine> machine;
  std::unique_ptr<CKELVORANWinApp> program;
};

TEST_F(Program, StartsWithThreeRowsAndASecondCopyBringsItToTheFront) {
  ASSERT_TRUE(program->InitInstance());
  CMainFrame* frame = program->frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("KELVORAN"));
  EXPECT_EQ(program->view()->rowCount, 3);
  // The per-user settings location: organisation and profile, the program's name untouched.
  EXPECT_EQ(QApplication::organizationName(), QStringLiteral("Harwick"));
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("KELVORAN"));
  EXPECT_TRUE(CKELVORANWinApp::ProfileSettings()->fileName().endsWith(QStringLiteral("/Harwick/Brisvane.conf")))
      << CKELVORANWinApp::ProfileSettings()->fileName().toStdString();
  EXPECT_EQ(program->app().GetSharedMainWindow(), CKELVORANWinApp::MainWindowId());

  // A second copy on the same machine: message 161, then the running copy's window is
  // asked to come to the front through its socket in run/.
  std::string error;
  auto second = machine::Machine::OpenExisting(machineDir, &error);
  ASSERT_TRUE(second) << error;
  testsupport::ScriptedUserInterface secondUi;
  second->host().ui = &secondUi;
  CKELVORANApp secondApp(second->host());
  EXPECT_EQ(secondApp.RunStartupChecks(), 0);
  EXPECT_EQ(secondApp.failedMessage(), MSG_ALREADY_RUNNING);
  EXPECT_EQ(secondUi.ForegroundWindows(), std::vector<platform::WindowId>{CKELVORANWinApp::MainWindowId()});

  bool reached = false, done = false;
  const QString runDir = QString::fromStdString(machine->paths().RunDir());
  std::thread asker([&] {
    reached = CForegroundServer::Request(runDir, CKELVORANWinApp::MainWindowId(), 5000);
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done; }));
  asker.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(program->foregroundServer()->RequestsServed(), 1);
  // A request for a window that does not exist reaches nobody.
  EXPECT_FALSE(CForegroundServer::Request(runDir, 1, 200));
}

TEST_F(Program, F1DuringAQuestionOpensItsTopicAndExitAsksWithTheExitTopic) {
  ASSERT_TRUE(program->InitInstance());
  CMainFrame* frame = program->frame();
  // Question 185 is up (a pending change): F1 opens the Exit topic, No keeps the program.
  ASSERT_EQ(program->document()->BeginEdit(1, 0), 1);
  program->view()->editRow = 1;
  ASSERT_EQ(program->document()->FormatMedium(FT_PCAT, 0, 1, ""), 1);
  BoxSeen seen;
  int shownTopic = -1;
  AnswerNextBox(
      [&](QMessageBox* box) {
        frame->OnHelp();
        if (program->helpWindow()) shownTopic = static_cast<int>(program->helpWindow()->Topic());
        Press(box, Qt::Key_Return);  // No is the default
      },
      &seen);
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(seen.text, CQtUserInterface::BoxText(CStringTable::Load(MSG_EXIT_WITH_PENDING)));
  EXPECT_EQ(seen.defaultButton, QStringLiteral("No"));
  EXPECT_EQ(shownTopic, 123201);
  ASSERT_NE(program->helpWindow(), nullptr);
  EXPECT_TRUE(program->helpWindow()->isVisible());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 0);
}

TEST_F(Program, ScreenshotOfTheMainWindowOnTheDefaultMachine) {
  ASSERT_TRUE(program->InitInstance());
  CMainFrame* frame = program->frame();
  QApplication::processEvents();
  const QFontMetrics fm(program->view()->font());
  for (QChar ch : QStringLiteral("ADPSCSI0123456789UNKOWFRMTEDIS-:"))
    EXPECT_TRUE(fm.inFontUcs4(ch.unicode())) << QString(ch).toStdString();
  const QImage shot = frame->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const std::string dirName = std::string(KELVORAN_BIN_DIR) + "/..";
  EXPECT_TRUE(shot.save(QString::fromStdString(dirName + "/screenshot.png")));
  // Three drive buttons with dark text on them, and the silver of the view.
  for (int i = 0; i < 3; ++i) {
    QWidget* button = program->view()->Row(i)->Button();
    const QImage face = button->grab().toImage();
    int ink = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) ink += qGray(face.pixel(x, y)) < 96;
    EXPECT_GT(ink, 30) << "drive button " << i;
  }
  const QPoint silver = program->view()->mapTo(frame, QPoint(2, 2));
  EXPECT_EQ(QColor(shot.pixel(silver)), QColor(192, 192, 192));
}

}  // namespace

KELVORAN_UI_TEST_MAIN
