// The eleven edit commands through the main view: their enabling rules per item kind,
// their questions with help topics, their dialogs (answered as a person would) and what
// reaches the document.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/message_helper.h"
#include "dialog_fixtures.h"
#include "support/memory_host.h"
#include "support/record_builders.h"
#include "support/scripted_ui.h"
#include "ui/assign_drive_dialog.h"
#include "app/resource_ids.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/edit_commands.h"
#include "ui/edit_document.h"
#include "ui/kelvoran_view.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui/view_document.h"
#include "ui_test_main.h"

using platform::kIdNo;
using platform::kIdYes;

namespace {

// Boxes answered from the script, each with the help topic that F1 would open meanwhile.
class TopicUserInterface : public testsupport::ScriptedUserInterface {
 public:
  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override {
    topics.push_back(CMessageHelper::CurrentHelpContext());
    return ScriptedUserInterface::MessageBox(owner, text, caption, style);
  }
  std::vector<int32_t> topics;
};

// A document over records the test builds: the editor operations are recorded and mark
// the edit as changed, as the real document's do.
class FakeDocument : public CViewDocument, public CEditDocument {
 public:
  explicit FakeDocument(std::vector<MO_MEDIA_INFO> records) : records_(std::move(records)) {
    views_.resize(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) BuildView(records_[i], views_[i]);
  }
  int DriveCount() override { return static_cast<int>(records_.size()); }
  int EditDrive() override { return editDrive; }
  int EditChanged() override { return editChanged; }
  int BackupNtfsPresent() override { return ntfsPresent; }
  MO_LAYOUT_VIEW* GetLayoutView(int drive, int rebuild) override {
    if (drive < 0 || drive >= DriveCount()) return nullptr;
    if (rebuild == 1 && stale.count(drive)) {
      BuildView(records_[drive], views_[drive]);
      stale.erase(drive);
    }
    return &views_[drive];
  }
  bool GetScsiAddress(int, SCSI_ADDRESS*) override { return false; }
  int GetDriveState(int) override { return 0; }
  int BeginEdit(int drive, int ask) override {
    calls.push_back("BeginEdit " + std::to_string(drive) + " " + std::to_string(ask));
    editDrive = drive;
    return 1;
  }
  int CancelEdit() override {
    editDrive = -1;
    editChanged = 0;
    return 1;
  }
  uint32_t GetCommands(int column) override {
    if (editDrive < 0 || column < 0 || column >= static_cast<int>(views_[editDrive].itemCount)) return 0;
    return views_[editDrive].items[column].commands;
  }
  bool CanCloseFrame() override { return true; }

  int Reflect(platform::WindowId) override { return Record("Reflect", reflectResult); }
  int WarnOfContents(int drive) override { return Record("WarnOfContents " + std::to_string(drive), 1); }
  int Eject() override {
    editDrive = -1;
    editChanged = 0;
    return Record("Eject", 1);
  }
  int GetLetterMap(uint8_t destination[32]) override {
    std::memcpy(destination, letterMap, 32);
    return 1;
  }
  int AssignLetters(const uint8_t map[32]) override {
    std::memcpy(assignedMap, map, 32);
    editDrive = -1;
    return Record("AssignLetters", 1);
  }
  int FormatMedium(uint32_t type, int physical, int quick, const char* id) override {
    return Change("FormatMedium " + std::to_string(type) + " " + std::to_string(physical) + " " +
                  std::to_string(quick) + " " + id);
  }
  int CreatePartition(int column, const MO_LAYOUT_ITEM& item) override {
    return Change("CreatePartition " + std::to_string(column) + " " + std::to_string(item.sectors) + " " +
                  std::to_string(item.fileSystem) + " " + item.label);
  }
  int DeletePartition(int column) override { return Change("DeletePartition " + std::to_string(column)); }
  int ReformatPartition(int column, const MO_LAYOUT_ITEM& item) override {
    return Change("ReformatPartition " + std::to_string(column) + " " + std::to_string(item.fileSystem));
  }
  int SetLabel(int column, const MO_LAYOUT_ITEM& item) override {
    return Change("SetLabel " + std::to_string(column) + " " + item.label);
  }
  int CreateExtended(int column, const MO_LAYOUT_ITEM& item) override {
    return Change("CreateExtended " + std::to_string(column) + " " + std::to_string(item.firstSector) + " " +
                  std::to_string(item.sectors));
  }
  int ConvertSuperFloppy() override { return Change("ConvertSuperFloppy"); }

  MO_LAYOUT_VIEW& view(int drive) { return views_[drive]; }

  int editDrive = -1, editChanged = 0, ntfsPresent = 0, reflectResult = 1;
  int editorResult = 1;  // what the layout editor answers each edit operation
  uint8_t letterMap[32] = {};
  uint8_t assignedMap[32] = {};
  std::vector<std::string> calls;
  // Drives whose view no longer matches their record until it is rebuilt.
  std::set<int> stale;

 private:
  int Record(const std::string& call, int result) {
    calls.push_back(call);
    return result;
  }
  int Change(const std::string& call) {
    if (editorResult == 1) editChanged = 1;
    return Record(call, editorResult);
  }
  std::vector<MO_MEDIA_INFO> records_;
  std::vector<MO_LAYOUT_VIEW> views_;
};

// Drive 0: FAT primary, extended with an NTFS logical drive and free space, free space
// behind. Drive 1: an NT super-floppy. Drive 2: a DOS super-floppy. Drive 3: an empty
// extended partition.
std::vector<MO_MEDIA_INFO> Records() {
  MO_MEDIA_INFO pcAt = testsupport::PcAtRecord(446325);
  testsupport::AddPrimary(pcAt, 32, 204800 - 32, 0x06, FS_FAT, "DATA");
  testsupport::AddExtended(pcAt, 204800, 204800);
  testsupport::AddLogical(pcAt, 204800, 204800, 100000, 0x07, FS_NTFS, "WORK");
  // Letters for the two volumes and for the ones that may be created.
  testsupport::GiveLetters(pcAt, 'E', 4);
  MO_MEDIA_INFO emptyExtended = testsupport::PcAtRecord(446325);
  testsupport::AddExtended(emptyExtended, 2048, 204800);
  testsupport::GiveLetters(emptyExtended, 'J', 2);
  MO_MEDIA_INFO nt = testsupport::SuperFloppyRecord(446325, 446325, FT_SFPD_NT, 512, "NTDISK");
  testsupport::GiveLetters(nt, 'L', 1);
  MO_MEDIA_INFO dos = testsupport::SuperFloppyRecord(446325, 446325, FT_SFPD_DOS, 512, "DOSDISK");
  testsupport::GiveLetters(dos, 'M', 1);
  return {pcAt, nt, dos, emptyExtended};
}

const std::vector<uint32_t> kEditCommands = {32771, 32772, 32773, 32774, 32775, 32776,
                                             32777, 32778, 32779, 32780, 32781};

class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    document = std::make_unique<FakeDocument>(Records());
    frame = std::make_unique<CMainFrame>();
    view = new CKELVORANView(*document, ui, frame.get());
    frame->SetView(view, view);
    commands = std::make_unique<CEditCommands>(*view, *document, *document, ui, host);
    view->SetEditCommands(commands.get());
    frame->resize(900, 600);
    frame->show();
    view->OnInitialUpdate();
    QApplication::processEvents();
  }
  void TearDown() override {
    view->SetEditCommands(nullptr);
    frame.reset();
    CMessageHelper::SetCurrentHelpContext(0);
  }
  // Opens the drive for editing and selects the first item that matches.
  int SelectItem(int drive, std::function<bool(const MO_LAYOUT_ITEM&)> match) {
    if (document->editDrive != drive) view->ClickRow(drive);
    document->calls.clear();
    const MO_LAYOUT_VIEW& layout = document->view(drive);
    for (uint32_t i = 0; i < layout.itemCount; ++i) {
      if (match(layout.items[i])) {
        view->Select(drive, static_cast<int>(i));
        return static_cast<int>(i);
      }
    }
    ADD_FAILURE() << "no such item";
    return -1;
  }
  std::set<uint32_t> Enabled() {
    std::set<uint32_t> on;
    for (uint32_t id : kEditCommands)
      if (view->IsCommandEnabled(id)) on.insert(id);
    return on;
  }
  // Runs the command; answer gets the dialog it opens (its object name tells which).
  void RunWithDialog(uint32_t id, std::function<void(QWidget*)> answer) {
    bool answered = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (!answered) {
        answered = true;
        dialogName = modal->objectName();
        answer(modal);
      } else if (auto* d = qobject_cast<QDialog*>(modal)) {
        d->reject();
      }
    });
    timer.start();
    view->OnCommand(id);
  }

  TopicUserInterface ui;
  testsupport::MemoryHost host;
  std::unique_ptr<FakeDocument> document;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<CEditCommands> commands;
  CKELVORANView* view = nullptr;
  QString dialogName;
};

auto IsFree = [](const MO_LAYOUT_ITEM& i) { return i.fileSystem == FS_FREE && i.logical == 0; };
auto IsFreeLogical = [](const MO_LAYOUT_ITEM& i) { return i.fileSystem == FS_FREE && i.logical == 1; };
auto IsFat = [](const MO_LAYOUT_ITEM& i) { return i.fileSystem == FS_FAT; };
auto IsNtfsLogical = [](const MO_LAYOUT_ITEM& i) { return i.fileSystem == FS_NTFS; };
auto Any = [](const MO_LAYOUT_ITEM&) { return true; };

TEST_F(CommandsTest, EnablingFollowsTheSelectedItemAndThePendingEdit) {
  // Only a drive button selected: nothing.
  view->Select(0, -1);
  EXPECT_TRUE(Enabled().empty());
  view->ClickRow(0);
  view->Select(0, -1);
  EXPECT_TRUE(Enabled().empty());

  struct Case {
    const char* what;
    int drive;
    std::function<bool(const MO_LAYOUT_ITEM&)> match;
    std::set<uint32_t> extra;  // beyond Format, Eject and Assign Drive
  } cases[] = {
      {"FAT primary", 0, IsFat, {32774, 32775, 32777}},
      {"NTFS logical", 0, IsNtfsLogical, {32774, 32775, 32777}},
      {"free inside the extended", 0, IsFreeLogical, {32773}},
      {"free outside", 0, IsFree, {32773}},
      {"NT super-floppy", 1, Any, {32777, 32779}},
      {"free in an empty extended", 3, IsFreeLogical, {32773, 32774}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelectItem(c.drive, c.match);
    std::set<uint32_t> expected = c.extra;
    expected.insert({32778, 32780, 32781});
    // The view builder decides the flags; the rule follows them.
    const uint32_t flags = view->commandFlags;
    if (flags & CMD_CREATE_EXTENDED) expected.insert(32776);
    if (flags & CMD_REFORMAT) expected.insert(32775);
    EXPECT_EQ(Enabled(), expected);
  }

  // A change: Reflect and Cancel on, Assign Drive off.
  SelectItem(0, IsFree);
  document->editChanged = 1;
  std::set<uint32_t> on = Enabled();
  EXPECT_TRUE(on.count(32771) && on.count(32772));
  EXPECT_FALSE(on.count(32781));
  // An NTFS volume with a letter when the edit began: no Eject.
  document->ntfsPresent = 1;
  EXPECT_FALSE(Enabled().count(32780));
}

TEST_F(CommandsTest, DisabledCommandsDoNothingHoweverTheyArrive) {
  view->Select(0, -1);
  for (uint32_t id : kEditCommands) view->OnCommand(id);
  QApplication::processEvents();
  EXPECT_TRUE(document->calls.empty());
  EXPECT_EQ(ui.BoxCount(), 0u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CommandsTest, CreateOpensTheDialogOfTheAreaAndHandsTheCopyOn) {
  struct Case {
    std::function<bool(const MO_LAYOUT_ITEM&)> match;
    const char* dialog;
  } cases[] = {{IsFree, "Dialog131"}, {IsFreeLogical, "Dialog136"}};
  for (const Case& c : cases) {
    const int column = SelectItem(0, c.match);
    document->calls.clear();
    RunWithDialog(ID_PARTITION_CREATE, [](QWidget* d) {
      auto* dialog = static_cast<CResourceDialog*>(d);
      dialog->Edit(1029)->setText("8");
      dialog->Edit(1011)->setText("new_one");
      dialogtest::Click(*dialog, platform::kIdOk);
    });
    EXPECT_EQ(dialogName, c.dialog);
    ASSERT_EQ(document->calls.size(), 1u);
    EXPECT_EQ(document->calls[0], "CreatePartition " + std::to_string(column) + " 16384 141 NEW_ONE");
    EXPECT_EQ(ui.BoxCount(), 0u);
  }
  // After a change Reflect and Cancel are enabled and Assign Drive is not.
  EXPECT_TRUE(view->IsCommandEnabled(ID_EXECUTE_REFLECT));
  EXPECT_FALSE(view->IsCommandEnabled(ID_VOLUME_ASSIGN));

  // Cancel in the dialog: nothing reaches the document.
  SelectItem(0, IsFree);
  document->calls.clear();
  RunWithDialog(ID_PARTITION_CREATE, [](QWidget* d) { dialogtest::Click(*static_cast<CResourceDialog*>(d), 2); });
  EXPECT_TRUE(document->calls.empty());
}

TEST_F(CommandsTest, DeleteAsksByKindExceptForFreeSpace) {
  struct Case {
    int drive;
    std::function<bool(const MO_LAYOUT_ITEM&)> match;
    int answer;
    std::vector<std::string> boxes;
    std::vector<int32_t> topics;
    bool deleted;
  } cases[] = {
      {0, IsFat, kIdYes, {"All data in this partition will be destroied, Yes or No ?"}, {98310}, true},
      {0, IsNtfsLogical, kIdYes, {"All data in this logical drive will be destroied, Yes or No ?"}, {98369}, true},
      {0, IsFat, kIdNo, {"All data in this partition will be destroied, Yes or No ?"}, {98310}, false},
      {3, IsFreeLogical, kIdYes, {}, {}, true},
  };
  for (const Case& c : cases) {
    const int column = SelectItem(c.drive, c.match);
    ui.Clear();
    ui.topics.clear();
    document->calls.clear();
    ui.QueueAnswer(c.answer);
    view->OnCommand(ID_PARTITION_DELETE);
    EXPECT_EQ(ui.BoxTexts(), c.boxes);
    EXPECT_EQ(ui.topics, c.topics);
    EXPECT_EQ(document->calls,
              c.deleted ? std::vector<std::string>{"DeletePartition " + std::to_string(column)}
                        : std::vector<std::string>{});
  }
}

TEST_F(CommandsTest, ReflectAsksWhatThePendingEditIsAndStartsTheBlink) {
  SelectItem(0, IsFree);
  document->editChanged = 1;
  ui.QueueAnswer(kIdYes);
  view->OnCommand(ID_EXECUTE_REFLECT);
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"New disk partition is reflected ?"});
  EXPECT_EQ(ui.topics, std::vector<int32_t>{98307});
  EXPECT_EQ(document->calls, std::vector<std::string>{"Reflect"});
  EXPECT_EQ(view->ActiveReflects(), 1);
  EXPECT_EQ(view->selectedRow, -1);
  EXPECT_EQ(view->editRow, -1);
  view->StopProgressTimer(1);

  // A whole-medium format asks 186; a refused reflect shows 170 and keeps the drive selected.
  document->editDrive = -1;
  SelectItem(1, Any);
  document->editChanged = 1;
  document->view(1).newLayout = 1;
  document->reflectResult = 0;
  document->calls.clear();
  ui.Clear();
  ui.topics.clear();
  ui.QueueAnswers({kIdYes, platform::kIdOk});
  view->OnCommand(ID_EXECUTE_REFLECT);
  // What the medium holds is named before the question that would erase it.
  EXPECT_EQ(document->calls, (std::vector<std::string>{"WarnOfContents 1", "Reflect"}));
  EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{
                               "Warnning: all data clear in MO will be lost.\r\nNew disk format is reflected ?",
                               "Format failed."}));
  EXPECT_EQ(view->selectedRow, 1);
  EXPECT_EQ(view->selectedColumn, -1);
  EXPECT_EQ(view->ActiveReflects(), 0);

  // No to the question: nothing but the warning.
  SelectItem(1, Any);
  document->editChanged = 1;
  document->calls.clear();
  ui.QueueAnswer(kIdNo);
  view->OnCommand(ID_EXECUTE_REFLECT);
  EXPECT_EQ(document->calls, std::vector<std::string>{"WarnOfContents 1"});
}

TEST_F(CommandsTest, LabelChangesOnlyWhenTheTextDiffers) {
  const int column = SelectItem(0, IsFat);
  RunWithDialog(ID_PARTITION_LABEL, [](QWidget* d) { dialogtest::Click(*static_cast<CResourceDialog*>(d), 1); });
  EXPECT_EQ(dialogName, "Dialog134");
  EXPECT_TRUE(document->calls.empty());
  EXPECT_FALSE(view->IsCommandEnabled(ID_EXECUTE_REFLECT));

  RunWithDialog(ID_PARTITION_LABEL, [](QWidget* d) {
    auto* dialog = static_cast<CResourceDialog*>(d);
    dialog->Edit(1011)->setText("data_2");
    dialogtest::Click(*dialog, 1);
  });
  EXPECT_EQ(document->calls, std::vector<std::string>{"SetLabel " + std::to_string(column) + " DATA_2"});

  // A stale view is rebuilt before its item is copied: the label compared is the record's.
  document->calls.clear();
  std::strcpy(document->view(0).items[column].label, "OLD");
  document->stale.insert(0);
  RunWithDialog(ID_PARTITION_LABEL, [](QWidget* d) {
    auto* dialog = static_cast<CResourceDialog*>(d);
    EXPECT_EQ(dialog->Edit(1011)->text(), "DATA");
    dialog->Edit(1011)->setText("DATA");
    dialogtest::Click(*dialog, 1);
  });
  EXPECT_TRUE(document->calls.empty());
}

TEST_F(CommandsTest, ConvertAsksTheDirectionOfTheSuperFloppy) {
  struct Case {
    int drive;
    const char* question;
  } cases[] = {{1, "Superfloppy format is converted to DOS from WindowsNT."},
               {2, "Superfloppy format is converted to WindowsNT from DOS."}};
  for (const Case& c : cases) {
    document->editDrive = -1;
    document->editChanged = 0;
    SelectItem(c.drive, Any);
    ui.Clear();
    ui.topics.clear();
    document->calls.clear();
    ui.QueueAnswer(kIdYes);
    view->OnCommand(ID_VOLUME_CONVERT);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.question});
    EXPECT_EQ(ui.topics, std::vector<int32_t>{98315});
    EXPECT_EQ(document->calls, std::vector<std::string>{"ConvertSuperFloppy"});
  }
}

TEST_F(CommandsTest, EjectAsksWithOrWithoutChanges) {
  struct Case {
    int changed;
    const char* question;
  } cases[] = {{0, "To eject MO, Yes or No ?"},
               {1, "To eject MO, Yes or No ?\r\n(MO is not reflected by new disk partition.)"}};
  for (const Case& c : cases) {
    SelectItem(0, IsFat);
    document->editChanged = c.changed;
    ui.Clear();
    ui.topics.clear();
    document->calls.clear();
    ui.QueueAnswer(kIdYes);
    view->OnCommand(ID_VOLUME_EJECT);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.question});
    EXPECT_EQ(ui.topics, std::vector<int32_t>{98316});
    EXPECT_EQ(document->calls, std::vector<std::string>{"Eject"});
    EXPECT_EQ(view->selectedRow, 0);
    EXPECT_EQ(view->selectedColumn, -1);
  }
}

TEST_F(CommandsTest, FormatHandsTheDialogsChoicesToTheDocument) {
  SelectItem(1, Any);
  RunWithDialog(ID_VOLUME_FORMAT, [](QWidget* d) {
    auto* dialog = static_cast<CResourceDialog*>(d);
    dialogtest::Choose(dialog->Combo(1004), "NSR");
    dialog->Edit(1005)->setText("nsr_vol");
    dialogtest::Check(*dialog, 1001)->setChecked(true);
    dialogtest::Click(*dialog, 1);
  });
  EXPECT_EQ(dialogName, "Dialog130");
  EXPECT_EQ(document->calls, std::vector<std::string>{"FormatMedium 153 1 0 NSR_VOL"});
  EXPECT_EQ(ui.BoxCount(), 0u);
}

// Whatever the layout editor refuses is said, with the command's help topic for F1, and
// the edit stays as it was.
TEST_F(CommandsTest, AnEditTheEditorRefusesShows179) {
  auto ok = [](QWidget* d) {
    auto* dialog = static_cast<CResourceDialog*>(d);
    if (dialog->Edit(1029)) dialog->Edit(1029)->setText("8");
    if (dialog->objectName() == "Dialog134") dialog->Edit(1011)->setText("OTHER");
    dialogtest::Click(*dialog, platform::kIdOk);
  };
  struct Case {
    uint32_t command;
    int drive;
    std::function<bool(const MO_LAYOUT_ITEM&)> match;
    bool dialog;
    std::vector<std::string> boxes;  // before the refusal
  } cases[] = {
      {ID_PARTITION_CREATE, 0, IsFree, true, {}},
      {ID_PARTITION_DELETE, 0, IsFat, false, {"All data in this partition will be destroied, Yes or No ?"}},
      {ID_PARTITION_REFORMAT, 0, IsFat, true, {}},
      {ID_PARTITION_CREATE_EXTENDED, 3, [](const MO_LAYOUT_ITEM& i) { return IsFree(i) && i.sectors > 100000; }, true,
       {}},
      {ID_PARTITION_LABEL, 0, IsFat, true, {}},
      {ID_VOLUME_FORMAT, 0, IsFat, true, {}},
      {ID_VOLUME_CONVERT, 1, Any, false, {"Superfloppy format is converted to DOS from WindowsNT."}},
  };
  document->editorResult = 0;
  // An editor that refuses what the view offers: Create Extended offered beside an extended partition.
  for (uint32_t i = 0; i < document->view(3).itemCount; ++i) document->view(3).items[i].commands |= CMD_CREATE_EXTENDED;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    document->editDrive = -1;
    SelectItem(c.drive, c.match);
    ui.Clear();
    ui.topics.clear();
    if (!c.boxes.empty()) ui.QueueAnswer(kIdYes);
    ui.QueueAnswer(platform::kIdOk);
    if (c.dialog) {
      RunWithDialog(c.command, ok);
    } else {
      view->OnCommand(c.command);
    }
    ASSERT_EQ(document->calls.size(), 1u);
    std::vector<std::string> boxes = c.boxes;
    boxes.push_back("KELVORAN cannot make this change to the disk layout.");
    EXPECT_EQ(ui.BoxTexts(), boxes);
    ASSERT_FALSE(ui.topics.empty());
    EXPECT_EQ(ui.topics.back(), static_cast<int32_t>(65536 + c.command));
    EXPECT_EQ(ui.Boxes().back().caption, "Error");
    EXPECT_EQ(document->editChanged, 0);
  }
}

TEST_F(CommandsTest, AssignDriveAsksThenEditsTheDriveAgainWithItsFirstItem) {
  std::memset(document->letterMap, 0xFF, 32);
  document->letterMap[2] = 0;
  document->letterMap['E' - 'A'] = 1;
  document->letterMap['F' - 'A'] = 2;
  host.Define("C:", "\\Device\\Harddisk0\\Partition1");
  host.Define("E:", "\\Device\\MoDisk0\\Partition1");
  host.Define("F:", "\\Device\\MoDisk0\\Partition2");
  SelectItem(0, IsNtfsLogical);
  document->calls.clear();
  ui.QueueAnswer(kIdYes);
  RunWithDialog(ID_VOLUME_ASSIGN, [](QWidget* d) {
    auto* dialog = static_cast<CAssignDriveDlg*>(d);
    // Swap the two letters: F first, then E.
    dialog->List(1024)->setCurrentRow(0);
    dialog->OnRemove();
    dialog->List(1025)->setCurrentRow(dialog->List(1025)->row(dialog->List(1025)->findItems(" E:", Qt::MatchExactly)[0]));
    dialog->List(1024)->setCurrentRow(1);
    dialog->OnAdd();
    dialogtest::Click(*dialog, 1);
  });
  EXPECT_EQ(dialogName, "Dialog135");
  EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"To assign Drive is Yes or No ?"});
  EXPECT_EQ(ui.topics, std::vector<int32_t>{131207});
  EXPECT_EQ(document->calls, (std::vector<std::string>{"AssignLetters", "BeginEdit 0 0"}));
  EXPECT_EQ(document->assignedMap['F' - 'A'], 1);
  EXPECT_EQ(document->assignedMap['E' - 'A'], 2);
  EXPECT_EQ(view->editRow, 0);
  EXPECT_EQ(view->selectedRow, 0);
  EXPECT_EQ(view->selectedColumn, 0);

  // No to the question: the letters stay.
  document->calls.clear();
  ui.QueueAnswer(kIdNo);
  RunWithDialog(ID_VOLUME_ASSIGN, [](QWidget* d) { dialogtest::Click(*static_cast<CResourceDialog*>(d), 1); });
  EXPECT_TRUE(document->calls.empty());
}

}  // namespace

KELVORAN_UI_TEST_MAIN
