// The program's window as a user meets it, on a machine folder: what stands behind a real
// drive, why a command is greyed, context help, and a window that every user can read.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <string>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "app/resource_ids.h"
#include "platform/machine/machine.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/kelvoran_view.h"
#include "ui/kelvoran_win_app.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui_test_main.h"

using testsupport::RunCommand;

namespace {

class UserWindow : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    CMessageHelper::SetCurrentHelpContext(0);
    ASSERT_EQ(Tool("init"), 0);
  }
  void TearDown() override {
    program.reset();
    machine.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }
  int Tool(const std::string& args) {
    return RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machineDir + " " + args +
                      " >/dev/null 2>&1");
  }
  void Start() {
    std::string error;
    machine = machine::Machine::OpenExisting(machineDir, &error);
    ASSERT_TRUE(machine) << error;
    program = std::make_unique<CKELVORANWinApp>(*machine, QString::fromStdString(
                                                              testsupport::SourcePath("ui/help/kelvoran.html")));
    ASSERT_TRUE(program->InitInstance());
    frame = program->frame();
    view = program->view();
    doc = program->document();
    QApplication::processEvents();
  }
  bool Menu(uint32_t id) {
    frame->UpdateCommands();
    QAction* action = frame->Action(id);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    return true;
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

  testsupport::TempDir dir{"ui-user-window"};
  std::string machineDir = dir / "machine";
  std::unique_ptr<machine::Machine> machine;
  std::unique_ptr<CKELVORANWinApp> program;
  CMainFrame* frame = nullptr;
  CKELVORANView* view = nullptr;
  CKELVORANDoc* doc = nullptr;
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
  EXPECT_TRUE(frame->InformationPane(4)->text().isEmpty());

  ASSERT_EQ(doc->BeginEdit(3, 0), 1);
  view->editRow = 3;
  ASSERT_EQ(doc->FormatMedium(FT_SFPD_NT, 0, 1, ""), 1);
  view->RefreshEditRow();
  view->Select(3, 0);
  const std::string question = AnswerNextBox(QMessageBox::No, [&] { ASSERT_TRUE(Menu(ID_EXECUTE_REFLECT)); });
  EXPECT_NE(question.find("all data clear in MO will be lost"), std::string::npos) << question;
  EXPECT_NE(question.find("MO 3: " + loop.path()), std::string::npos) << question;
}

}  // namespace

KELVORAN_UI_TEST_MAIN
