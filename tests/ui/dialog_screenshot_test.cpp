// Pictures of every dialog as it opens, written beside the build for a person to look
// at; the test checks that the dialog font renders and that each text control has ink.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>

#include "dialog_fixtures.h"
#include "support/memory_host.h"
#include "support/scripted_ui.h"
#include "ui/assign_drive_dialog.h"
#include "ui/create_partition_dialog.h"
#include "ui/format_dialog.h"
#include "ui/label_dialog.h"
#include "ui/reformat_dialog.h"
#include "ui_test_main.h"

using dialogtest::Item;
using dialogtest::View;

namespace {

std::string ShotPath(const std::string& name) {
  const std::string dir = std::string(KELVORAN_BIN_DIR) + "/../screenshots";
  QDir().mkpath(QString::fromStdString(dir));
  return dir + "/" + name;
}

int Ink(const QImage& image, const QRect& area) {
  int n = 0;
  for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
    for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
      n += qGray(image.pixel(x, y)) < 96;
  return n;
}

void Shoot(CResourceDialog& dialog, const std::string& file) {
  dialog.show();
  QApplication::processEvents();
  const QImage image = dialog.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(ShotPath(file))));
  const QFontMetrics metrics(dialog.font());
  // Every label and button shows its text: glyphs exist and pixels are dark there.
  for (QWidget* child : dialog.findChildren<QWidget*>()) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(child)) text = button->text().remove('&');
    if (text.trimmed().isEmpty() || !child->isVisible()) continue;
    for (QChar ch : text) {
      if (ch != ' ') {
        EXPECT_TRUE(metrics.inFontUcs4(ch.unicode())) << file << ": no glyph " << text.toStdString();
      }
    }
    // Disabled texts are grey, not dark.
    if (child->isEnabled()) {
      EXPECT_GT(Ink(image, child->geometry()), 5) << file << ": no ink in " << text.toStdString();
    }
    // Nothing is cut off at the dialog's edge.
    EXPECT_TRUE(dialog.rect().contains(child->geometry())) << file << ": " << text.toStdString();
  }
  dialog.hide();
}

TEST(DialogScreenshots, EveryDialogAsItOpens) {
  testsupport::ScriptedUserInterface ui;
  testsupport::MemoryHost host;
  host.Define("C:", "\\Device\\Harddisk0\\Partition1");
  host.Define("E:", "\\Device\\MoDisk0\\Partition1");
  host.Define("G:", "\\Device\\MoDisk0\\Partition3");
  MO_LAYOUT_VIEW pcAt = View(FT_PCAT);
  MO_LAYOUT_ITEM free = Item(FS_FREE, 2048, 200000);
  MO_LAYOUT_ITEM ntfs = Item(FS_NTFS, 2048, 200000, "Work_Volume", 4);

  CFormatDlg format(ui);
  format.SetLayoutView(&pcAt);
  format.OnInitDialog();
  Shoot(format, "dialog_130_format.png");

  MO_LAYOUT_VIEW sfpd = View(FT_SFPD_NT);
  std::strcpy(sfpd.volumeLabel, "MO_DISK");
  sfpd.quickFormat = 1;
  CFormatDlg formatSfpd(ui);
  formatSfpd.SetLayoutView(&sfpd);
  formatSfpd.OnInitDialog();
  Shoot(formatSfpd, "dialog_130_format_sfpd.png");

  for (uint32_t resource : {IDD_CREATE_PRIMARY, IDD_CREATE_LOGICAL}) {
    MO_LAYOUT_ITEM copy = free;
    CCreatePartitionDlg create(resource, ui);
    create.SetLayoutView(&pcAt);
    create.SetItem(&copy);
    create.OnInitDialog();
    Shoot(create, "dialog_" + std::to_string(resource) + "_create.png");
  }

  MO_LAYOUT_ITEM extendedCopy = free;
  CCreateExtendedDlg extended(ui);
  extended.SetLayoutView(&pcAt);
  extended.SetItem(&extendedCopy);
  extended.OnInitDialog();
  Shoot(extended, "dialog_132_create_extended.png");

  MO_LAYOUT_ITEM reformatCopy = ntfs;
  CReformatDlg reformat(ui);
  reformat.SetLayoutView(&pcAt);
  reformat.SetItem(&reformatCopy);
  reformat.OnInitDialog();
  Shoot(reformat, "dialog_133_reformat.png");

  CLabelDlg label(ui);
  label.SetItem(&ntfs);
  label.OnInitDialog();
  Shoot(label, "dialog_134_label.png");

  uint8_t map[32];
  std::memset(map, 0xFF, sizeof map);
  map[2] = 0;
  map['E' - 'A'] = 1;
  map['G' - 'A'] = 3;
  CAssignDriveDlg assign(ui, host);
  assign.SetInputMap(map);
  assign.OnInitDialog();
  Shoot(assign, "dialog_135_assign.png");
}

}  // namespace

KELVORAN_UI_TEST_MAIN
