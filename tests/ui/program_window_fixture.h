#pragma once
// The whole program on a machine folder of the test's own, for window tests that drive it as a
// user would: the machine tool to set the machine up, the program started on it, and its
// commands as the menu offers them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <memory>
#include <string>

#include "app/kelvoran_doc.h"
#include "app/message_helper.h"
#include "platform/machine/machine.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tool_checks.h"
#include "ui/drive_button.h"
#include "ui/kelvoran_view.h"
#include "ui/kelvoran_win_app.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"

class ProgramWindowFixture : public testing::Test {
 protected:
  explicit ProgramWindowFixture(const std::string& tag) : dir(tag) {}

  // The widgets' shared metrics and the help context outlive a program: each test starts clean.
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    CMessageHelper::SetCurrentHelpContext(0);
  }
  void TearDown() override {
    program.reset();
    machine.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }

  int Tool(const std::string& args) {
    return testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + machineDir + " " +
                                   args + " >/dev/null 2>&1");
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
  // A command as the menu gives it: only when the menu shows it enabled.
  bool Menu(uint32_t id) {
    frame->UpdateCommands();
    QAction* action = frame->Action(id);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    return true;
  }

  testsupport::TempDir dir;
  std::string machineDir = dir / "machine";
  std::unique_ptr<machine::Machine> machine;
  std::unique_ptr<CKELVORANWinApp> program;
  CMainFrame* frame = nullptr;
  CKELVORANView* view = nullptr;
  CKELVORANDoc* doc = nullptr;
};
