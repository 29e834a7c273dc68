// Writes pictures of the main window's rows for a person to look at, into the build
// folder's screenshots/, and checks that what they show really rendered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QRawFont>

#include "fake_row_host.h"
#include "support/record_builders.h"
#include "support/test_paths.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/main_frame.h"
#include "ui/partition_map.h"
#include "ui_test_main.h"

namespace {

std::string ShotPath(const std::string& name) {
  const std::string dir = std::string(KELVORAN_BIN_DIR) + "/../screenshots";
  QDir().mkpath(QString::fromStdString(dir));
  return dir + "/" + name;
}

// Every character the windows draw exists in the font (no boxes for missing glyphs).
void ExpectRenders(const QFont& font, const QString& text) {
  const QFontMetrics fm(font);
  for (QChar ch : text)
    if (ch != ' ') {
      EXPECT_TRUE(fm.inFontUcs4(ch.unicode())) << "missing glyph '" << QString(ch).toStdString() << "'";
    }
}

int Ink(const QImage& image, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) < 96;
  return n;
}

int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

class Screenshot : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    ExpectRenders(host.ViewFont(), "ADP SCSI 0123456789ABCDEF-: MB PC-AT UNFORMATED NON INSERT DATA WORK FAT NTFS FREE");
    ExpectRenders(host.ViewFont(), "In physical formatting. In formatting. Format failed.");
  }
  void TearDown() override {
    rows.clear();
    // The frame would delete the host's window as its child: take it back first.
    host.parent.setParent(nullptr);
    frame.reset();
  }

  // Rows stacked as the view stacks them.
  void AddRows(int count) {
    const int h = host.CharHeight();
    const int rowHeight = h / 2 + 6 * h;
    for (int i = 0; i < count; ++i) {
      rows.push_back(std::make_unique<CDiskRow>(host, i));
      rows.back()->Create(h + i * rowHeight);
    }
    host.parent.setMinimumHeight(h + count * rowHeight);
  }

  FakeRowHost host;
  std::vector<std::unique_ptr<CDiskRow>> rows;
  std::unique_ptr<CMainFrame> frame;
};

TEST_F(Screenshot, MainWindowWithThreeDrives) {
  MO_MEDIA_INFO pcat = testsupport::PcAtRecord(446325);
  testsupport::AddPrimary(pcat, 32, 204800, 0x06, FS_FAT, "DATA");
  testsupport::AddExtended(pcat, 206848, 200704);
  testsupport::AddLogical(pcat, 206848, 200704, 120000, 0x07, FS_NTFS, "WORK");
  testsupport::GiveLetters(pcat, 'E', 2);
  BuildView(pcat, host.views[0]);
  BuildView(testsupport::BlankRecord(FT_UNFORMATTED, 310352, 2048), host.views[1]);
  BuildView(testsupport::BlankRecord(FT_NO_MEDIA, 0, 0), host.views[2]);
  ASSERT_GE(host.views[0].itemCount, 3u) << testsupport::DescribeView(host.views[0]);
  host.addresses[0] = SCSI_ADDRESS{1, 0, 5, 0};
  host.addresses[1] = SCSI_ADDRESS{1, 0, 6, 0};
  host.addresses[2] = SCSI_ADDRESS{2, 0, 0xA, 0};

  frame = std::make_unique<CMainFrame>();
  host.usableWidth = 880;
  frame->SetView(&host.parent, nullptr);
  AddRows(3);
  frame->resize(900, 500);
  frame->show();
  host.editRow = host.selectedRow = 0;
  host.selectedColumn = 1;
  rows[0]->Button()->SetCurrent(1, 0);
  for (int i = 0; i < 3; ++i) rows[i]->Update(host.views[i], i == 0 ? 1 : 0);
  frame->InformationPane(0)->setText("Logical drive");
  frame->InformationPane(1)->setText("58 MB");
  frame->InformationPane(2)->setText("NTFS");
  frame->InformationPane(3)->setText("F:");
  frame->InformationPane(4)->setText("WORK");
  QApplication::processEvents();

  const QImage shot = frame->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ShotPath("main_window.png"))));

  EXPECT_EQ(rows[0]->FormatText()->text(), "PC-AT");
  EXPECT_EQ(rows[0]->CapacityText()->text(), "217 MB");
  EXPECT_EQ(rows[1]->FormatText()->text(), "UNFORMATED");
  EXPECT_EQ(rows[2]->FormatText()->text(), "NON INSERT");
  EXPECT_EQ(rows[2]->CapacityText()->text(), "");
  // The edit drive's map is white with navy and blue hatches; the others are silver.
  const QImage edit = rows[0]->Map()->Image();
  EXPECT_GT(Count(edit, qRgb(255, 255, 255)), edit.width() * edit.height() / 10);
  EXPECT_GT(Count(edit, qRgb(0, 0, 128)), 100);
  EXPECT_GT(Count(edit, qRgb(0, 0, 255)), 100);
  EXPECT_EQ(Count(rows[2]->Map()->Image(), qRgb(255, 255, 255)), 0);
  // Texts rendered: the row labels, the button labels and the box lines carry ink.
  for (int i = 0; i < 3; ++i) {
    QLabel* format = rows[i]->FormatText();
    EXPECT_GT(Ink(format->grab().toImage(), format->rect()), 20) << "format text of row " << i;
    const QImage button = rows[i]->Button()->grab().toImage();
    EXPECT_GT(Ink(button, QRect(4, 4, button.width() - 8, button.height() - 8)), 40) << "button " << i;
  }
  const int h = host.CharHeight();
  EXPECT_GT(Ink(edit, QRect(6, h, 60, 4 * h)), 60);
  // The selection frame shows on the screen around box 1.
  const QRect box = CPartitionMap::HitBoxes().boxes[1];
  const QImage onScreen = rows[0]->Map()->grab().toImage();
  EXPECT_EQ(onScreen.pixel(box.left() + 1, 3 * h), qRgb(0, 0, 0));
}

TEST_F(Screenshot, BlinkingRow) {
  MO_MEDIA_INFO pcat = testsupport::PcAtRecord(446325);
  testsupport::AddPrimary(pcat, 32, 400000, 0x06, FS_FAT, "DATA");
  testsupport::GiveLetters(pcat, 'E', 1);
  BuildView(pcat, host.views[0]);
  host.addresses[0] = SCSI_ADDRESS{1, 0, 5, 0};
  host.usableWidth = 700;
  host.parent.resize(700, 120);
  AddRows(1);
  rows[0]->Update(host.views[0], 0);
  host.physicalFormat = true;
  rows[0]->BeginBusy();
  host.parent.show();
  QApplication::processEvents();
  QImage on = host.parent.grab().toImage();
  ASSERT_TRUE(on.save(QString::fromStdString(ShotPath("row_blinking_on.png"))));
  rows[0]->OnBlinkTimer();
  QImage off = host.parent.grab().toImage();
  ASSERT_TRUE(off.save(QString::fromStdString(ShotPath("row_blinking_off.png"))));

  const int h = host.CharHeight();
  const QPoint map = rows[0]->Map()->pos();
  const QRect line(map.x() + 6, map.y() + 3 * h, rows[0]->Map()->DrawWidth() - 12, h);
  EXPECT_GT(Ink(on, line), 50);
  EXPECT_EQ(Ink(off, line), 0);
  // Busy: the button's text is gray, not black.
  const QImage button = rows[0]->Button()->grab().toImage();
  EXPECT_GT(Count(button, qRgb(128, 128, 128)), 0);
}

}  // namespace

KELVORAN_UI_TEST_MAIN
