// The Assign Drive Letter dialog: which letters it offers, where Add puts a letter, the
// button states, and the map it gives back.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_fixtures.h"
#include "support/memory_host.h"
#include "support/scripted_ui.h"
#include "ui/assign_drive_dialog.h"
#include "ui_test_main.h"

using platform::kIdOk;

namespace {

constexpr int kAssigned = 1024, kFree = 1025, kAdd = 1026, kRemove = 1027;
constexpr uint8_t F = 0xFF;

// A map with every letter D to Z free except those given: letter -> value.
std::vector<uint8_t> Map(std::initializer_list<std::pair<char, uint8_t>> values) {
  std::vector<uint8_t> map(32, 0);
  for (int i = 3; i < 26; ++i) map[i] = F;
  for (auto [letter, value] : values) map[letter - 'A'] = value;
  return map;
}

QStringList Entries(QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
  return entries;
}

struct Fixture {
  testsupport::ScriptedUserInterface ui;
  testsupport::MemoryHost host;
  std::unique_ptr<CAssignDriveDlg> dialog;

  void Open(const std::vector<uint8_t>& map) {
    dialog = std::make_unique<CAssignDriveDlg>(ui, host);
    dialog->SetInputMap(map.data());
    dialog->OnInitDialog();
  }
  QListWidget* Assigned() { return dialog->List(kAssigned); }
  QListWidget* Free() { return dialog->List(kFree); }
  bool AddEnabled() { return dialog->Control(kAdd)->isEnabled(); }
  bool RemoveEnabled() { return dialog->Control(kRemove)->isEnabled(); }
  void SelectFree(const QString& entry) { Free()->setCurrentRow(Entries(Free()).indexOf(entry)); }
};

TEST(AssignDriveDialog, LettersCloseUpByPartitionAndOkRenumbersThem) {
  Fixture f;
  f.host.Define("C:", "\\Device\\Harddisk0\\Partition1");
  f.host.Define("E:", "\\Device\\MoDisk0\\Partition1");
  f.host.Define("G:", "\\Device\\MoDisk0\\Partition3");
  f.Open(Map({{'E', 1}, {'G', 3}}));
  EXPECT_EQ(Entries(f.Assigned()), (QStringList{" E:", " G:", " "}));
  EXPECT_EQ(f.Assigned()->currentRow(), 2);
  EXPECT_EQ(f.Free()->currentRow(), 0);
  EXPECT_EQ(f.Free()->item(0)->text(), " D:");
  EXPECT_EQ(f.dialog->FreeCount(), 21);
  EXPECT_TRUE(f.AddEnabled());
  EXPECT_FALSE(f.RemoveEnabled());  // the end entry is selected

  dialogtest::Click(*f.dialog, kIdOk);
  ASSERT_EQ(f.dialog->result(), kIdOk);
  const uint8_t* out = f.dialog->OutputMap();
  EXPECT_EQ(out['E' - 'A'], 1);
  EXPECT_EQ(out['G' - 'A'], 2);
  EXPECT_EQ(out['F' - 'A'], F);
  EXPECT_EQ(out['C' - 'A'], 0);
  EXPECT_EQ(f.ui.BoxCount(), 0u);
}

TEST(AssignDriveDialog, OffersOnlyDToZThatAreFreeNow) {
  Fixture f;
  // C is the system disk and A, B are never offered even when nothing holds them.
  f.host.Define("C:", "\\Device\\Harddisk0\\Partition1");
  f.host.Define("d:", "\\Device\\CdRom0");
  // H was used elsewhere when the drive was read but is free now; K has been taken since.
  f.host.Define("K:", "\\Device\\Floppy0");
  std::vector<uint8_t> map = Map({{'D', 0}, {'H', 0}, {'E', 1}});
  map[0] = F;
  map[1] = F;
  map[2] = F;
  f.Open(map);
  const QStringList free = Entries(f.Free());
  for (const char* absent : {" A:", " B:", " C:", " D:", " E:", " K:"}) EXPECT_FALSE(free.contains(absent)) << absent;
  EXPECT_TRUE(free.contains(" H:"));
  EXPECT_TRUE(free.contains(" Z:"));
  EXPECT_EQ(f.dialog->FreeCount(), free.size());
  EXPECT_EQ(f.dialog->InputMap()['K' - 'A'], 0);
  EXPECT_EQ(f.dialog->InputMap()['H' - 'A'], F);
  EXPECT_EQ(f.dialog->InputMap()[0], F);  // A and B stay as they were
}

TEST(AssignDriveDialog, AddInsertsBeforeTheSelectedLetterOrAtTheEnd) {
  Fixture f;
  f.Open(Map({{'E', 1}, {'G', 2}}));
  // End entry selected: appended.
  f.SelectFree(" M:");
  f.dialog->OnAdd();
  EXPECT_EQ(Entries(f.Assigned()), (QStringList{" E:", " G:", " M:", " "}));
  EXPECT_EQ(f.Assigned()->currentRow(), 3);
  EXPECT_FALSE(Entries(f.Free()).contains(" M:"));
  // The free list keeps the entry after the one taken selected.
  EXPECT_EQ(f.Free()->currentItem()->text(), " N:");
  // A letter selected: the new one goes before it.
  f.Assigned()->setCurrentRow(1);
  f.SelectFree(" D:");
  f.dialog->OnAdd();
  EXPECT_EQ(Entries(f.Assigned()), (QStringList{" E:", " D:", " G:", " M:", " "}));
  EXPECT_EQ(f.Assigned()->currentRow(), 2);
  // Taking the last free entry selects the one before it.
  f.SelectFree(" Z:");
  f.dialog->OnAdd();
  EXPECT_EQ(f.Free()->currentItem()->text(), " Y:");

  dialogtest::Click(*f.dialog, kIdOk);
  const uint8_t* out = f.dialog->OutputMap();
  EXPECT_EQ(out['E' - 'A'], 1);
  EXPECT_EQ(out['D' - 'A'], 2);
  EXPECT_EQ(out['Z' - 'A'], 3);
  EXPECT_EQ(out['G' - 'A'], 4);
  EXPECT_EQ(out['M' - 'A'], 5);
  EXPECT_EQ(out['N' - 'A'], F);
}

TEST(AssignDriveDialog, RemoveGivesTheLetterBackInOrder) {
  Fixture f;
  f.Open(Map({{'E', 1}, {'F', 2}, {'G', 3}}));
  f.Assigned()->setCurrentRow(1);
  EXPECT_TRUE(f.RemoveEnabled());
  f.dialog->OnRemove();
  EXPECT_EQ(Entries(f.Assigned()), (QStringList{" E:", " G:", " "}));
  EXPECT_EQ(f.Assigned()->currentRow(), 1);
  const QStringList free = Entries(f.Free());
  EXPECT_EQ(free.indexOf(" F:"), free.indexOf(" D:") + 1);
  // Remove on the end entry does nothing.
  f.Assigned()->setCurrentRow(2);
  EXPECT_FALSE(f.RemoveEnabled());
  f.dialog->OnRemove();
  EXPECT_EQ(f.dialog->AssignedCount(), 2);
  // A double click on a letter (which selects it first) removes it as the button does.
  QListWidget* list = f.Assigned();
  list->setCurrentRow(0);
  emit list->itemDoubleClicked(list->item(0));
  EXPECT_EQ(Entries(f.Assigned()), (QStringList{" G:", " "}));
}

TEST(AssignDriveDialog, EightLettersAtMost) {
  Fixture f;
  f.Open(Map({{'E', 1}, {'F', 2}, {'G', 3}, {'H', 4}, {'I', 5}, {'J', 6}, {'K', 7}}));
  EXPECT_TRUE(f.AddEnabled());
  f.SelectFree(" L:");
  QListWidget* free = f.Free();
  emit free->itemDoubleClicked(free->currentItem());
  EXPECT_EQ(f.dialog->AssignedCount(), 8);
  EXPECT_FALSE(f.AddEnabled());
  const int freeBefore = f.dialog->FreeCount();
  emit free->itemDoubleClicked(free->currentItem());
  f.dialog->OnAdd();
  EXPECT_EQ(f.dialog->AssignedCount(), 8);
  EXPECT_EQ(f.dialog->FreeCount(), freeBefore);
  EXPECT_EQ(f.Assigned()->count(), 9);
  // Giving one back makes room again.
  f.Assigned()->setCurrentRow(0);
  f.dialog->OnRemove();
  EXPECT_TRUE(f.AddEnabled());
}

TEST(AssignDriveDialog, OkWithoutLettersShows171AndStaysOpen) {
  Fixture f;
  const std::vector<uint8_t> map = Map({{'E', 1}});
  CAssignDriveDlg dialog(f.ui, f.host);
  dialog.SetInputMap(map.data());
  const int result = dialogtest::RunModal<CAssignDriveDlg>(dialog, [](CAssignDriveDlg& d) {
    d.List(kAssigned)->setCurrentRow(0);
    qobject_cast<QPushButton*>(d.Control(kRemove))->click();
    ASSERT_EQ(d.AssignedCount(), 0);
    qobject_cast<QPushButton*>(d.Control(kIdOk))->click();
  });
  // Still open after OK: the test's timer had to cancel it.
  EXPECT_EQ(result, platform::kIdCancel);
  EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{"Assign at least one drive letter."});
}

TEST(AssignDriveDialog, HelpOpensTopic131207) {
  Fixture f;
  f.Open(Map({}));
  dialogtest::Click(*f.dialog, 1000);
  EXPECT_EQ(f.ui.HelpTopics(), std::vector<uint32_t>{131207});
}

}  // namespace

KELVORAN_UI_TEST_MAIN
