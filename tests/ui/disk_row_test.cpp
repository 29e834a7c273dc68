#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "fake_row_host.h"
#include "ui/disk_row.h"
#include "ui/drive_button.h"
#include "ui/partition_map.h"
#include "ui_test_main.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0), kGray = qRgb(128, 128, 128), kWhite = qRgb(255, 255, 255),
           kSilver = qRgb(192, 192, 192), kNavy = qRgb(0, 0, 128), kBlue = qRgb(0, 0, 255);

class RowTest : public testing::Test {
 protected:
  void SetUp() override {
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
  }
  CDiskRow& MakeRow(int drive, int top = 0) {
    rows.push_back(std::make_unique<CDiskRow>(host, drive));
    rows.back()->Create(top);
    return *rows.back();
  }
  int h() const { return host.CharHeight(); }

  FakeRowHost host;
  std::vector<std::unique_ptr<CDiskRow>> rows;
};

TEST(DriveButtonImages, FourLooksPaintedAsDrawn) {
  const int W = 40, H = 30;
  const QImage im = CDriveButton::MakeImages(W, H);
  ASSERT_EQ(im.size(), QSize(W, 4 * H));
  struct PIXEL {
    int image, x, y;
    QRgb colour;
  };
  const PIXEL pixels[] = {
      // 0: raised, two-pixel black frame
      {0, 1, 1, kBlack}, {0, 2, 2, kWhite}, {0, 2, H - 4, kWhite}, {0, W - 4, 2, kWhite}, {0, W - 4, 3, kGray},
      {0, W - 3, H - 3, kGray}, {0, 4, 4, kSilver}, {0, W - 5, H - 5, kSilver}, {0, W - 2, 5, kBlack},
      // 1: pressed, two-pixel black frame
      {1, 1, 1, kBlack}, {1, 2, 2, kGray}, {1, 3, 3, kGray}, {1, 4, 4, kSilver}, {1, W - 3, H - 3, kSilver},
      // 2: raised, one-pixel frame
      {2, 0, 1, kBlack}, {2, 1, 1, kWhite}, {2, 1, H - 3, kWhite}, {2, W - 3, 1, kWhite}, {2, W - 2, H - 2, kGray},
      {2, 3, 3, kSilver}, {2, W - 4, H - 4, kSilver},
      // 3: pressed, one-pixel frame
      {3, 1, 1, kGray}, {3, 2, 2, kGray}, {3, 3, 3, kSilver}, {3, W - 2, H - 2, kSilver}, {3, W - 1, H - 2, kBlack},
  };
  for (const PIXEL& p : pixels)
    EXPECT_EQ(im.pixel(p.x, p.image * H + p.y), p.colour) << "image " << p.image << " at " << p.x << "," << p.y;
  // Corners are cut to the background on every image.
  for (int k = 0; k < 4; ++k)
    for (QPoint c : {QPoint(0, 0), QPoint(W - 1, 0), QPoint(W - 1, H - 1), QPoint(0, H - 1)})
      EXPECT_EQ(im.pixel(c.x(), k * H + c.y()), kSilver) << k;
}

TEST_F(RowTest, ButtonMetricsFromTheViewFont) {
  const QFontMetrics fm(host.ViewFont());
  const int z = fm.horizontalAdvance("0");
  const int t = fm.horizontalAdvance("SCSI ") + fm.horizontalAdvance("9-9");
  struct CASE {
    int c;
    int margin;
  };
  // A wide font centres by the natural margin; a narrow one by nine character widths.
  const int natural = 2 * z + 8 + t;
  const CASE cases[] = {{natural, z + 4}, {natural / 9, (9 * (natural / 9) - t) / 2}};
  for (const CASE& c : cases) {
    CDriveButton::ResetMetrics();
    CDriveButton::ComputeMetrics(host.ViewFont(), c.c, 13);
    const auto& m = CDriveButton::Metrics();
    EXPECT_EQ(m.width, natural);
    EXPECT_EQ(m.height, 2 * (13 + 6));
    EXPECT_EQ(m.margin, c.margin) << "c " << c.c;
    EXPECT_EQ(m.numberColumn, c.margin + fm.horizontalAdvance("SCSI "));
    EXPECT_EQ(m.secondLine, 13 + 6);
  }
}

// Columns of a label that carry dark ink.
std::pair<int, int> InkSpan(QWidget* label) {
  const QImage shot = label->grab().toImage();
  int first = -1, last = -1;
  for (int x = 0; x < shot.width(); ++x)
    for (int y = 0; y < shot.height(); ++y)
      if (qGray(shot.pixel(x, y)) < 96) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST_F(RowTest, EveryFormatNameFitsUnderTheButtonAndTheMapStartsRightOfIt) {
  const QFont fonts[] = {QFont(QStringLiteral("DejaVu Sans"), 9), QFont(QStringLiteral("DejaVu Sans"), 12, QFont::Bold),
                         QFont(QStringLiteral("DejaVu Sans Mono"), 8)};
  for (const QFont& font : fonts) {
    SCOPED_TRACE(font.toString().toStdString());
    rows.clear();
    CDriveButton::ResetMetrics();
    CPartitionMap::ResetShared();
    host.parent.setFont(font);
    CDiskRow& row = MakeRow(0);
    const int c = host.CharWidth();
    QLabel* text = row.FormatText();
    EXPECT_EQ(text->x(), c);
    EXPECT_GE(text->width(), 9 * c);
    EXPECT_EQ(row.CapacityText()->geometry(), text->geometry().translated(0, h()));
    EXPECT_GE(row.Map()->x(), text->geometry().right() + 1);
    EXPECT_EQ(row.Map()->x(), row.MapLeft());
    const QFontMetrics fm(text->font());
    for (uint32_t type = FT_SFPD_NT; type <= FT_UNKNOWN; ++type) {
      host.views[0] = MakeView(type, 1000, 512, {{1000, 140, 0, 0, ""}});
      row.Update(host.views[0], 0);
      ASSERT_FALSE(text->text().isEmpty()) << type;
      EXPECT_LT(fm.horizontalAdvance(text->text()), text->contentsRect().width()) << text->text().toStdString();
      // Clipped centred text runs into both edges; whole text leaves a margin on each side.
      const auto [first, last] = InkSpan(text);
      EXPECT_GT(first, 0) << text->text().toStdString();
      EXPECT_LT(last, text->width() - 1) << text->text().toStdString();
    }
  }
}

// Dark text pixels of a button in the number column (right of the labels).
int NumberInk(CDriveButton& button, QRgb ink) {
  const QImage shot = button.grab().toImage();
  const auto& m = CDriveButton::Metrics();
  int count = 0;
  for (int y = 4; y < m.height - 4; ++y)
    for (int x = m.numberColumn; x < m.width - 4; ++x) count += shot.pixel(x, y) == ink;
  return count;
}

TEST_F(RowTest, ButtonShowsTheAddressInHexOnlyWhenKnownAndGrayWhenBusy) {
  host.addresses[0] = SCSI_ADDRESS{1, 0, 0xB, 0};
  CDiskRow& known = MakeRow(0, 0);
  CDiskRow& unknown = MakeRow(1, 100);
  EXPECT_EQ(known.Button()->text(), "MO 0");
  EXPECT_EQ(unknown.scsiAddress.portNumber, 0xFFFF);
  EXPECT_GT(NumberInk(*known.Button(), kBlack), 10);
  EXPECT_EQ(NumberInk(*unknown.Button(), kBlack), 0);
  const std::pair<uint16_t, uint16_t> pairs[] = {{1, 0}, {0xB, 0}, {0x10, 0xFF}};
  const char* texts[] = {"1-0", "B-0", "10-FF"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CDriveButton::AddressText(pairs[i].first, pairs[i].second), texts[i]);
  known.BeginBusy();
  EXPECT_FALSE(known.Button()->isEnabled());
  EXPECT_EQ(NumberInk(*known.Button(), kBlack), 0);
  EXPECT_GT(NumberInk(*known.Button(), kGray), 0);
}

TEST_F(RowTest, ImageFollowsCurrentAndHighlighted) {
  CDiskRow& row = MakeRow(0);
  CDriveButton& b = *row.Button();
  const int expected[2][2] = {{2, 0}, {3, 1}};  // [current][highlighted]
  for (int current : {0, 1})
    for (int highlighted : {0, 1}) {
      b.SetCurrent(current, 1);
      b.SetHighlight(highlighted, 1);
      EXPECT_EQ(b.ImageIndex(), expected[current][highlighted]);
      // Image 1 and 3 are pressed: gray at (2,2); 0 white there, 2 white at (1,1).
      const QImage shot = b.grab().toImage();
      EXPECT_EQ(shot.pixel(2, 2), current ? kGray : kWhite);
    }
  row.Highlight(-1);
  EXPECT_EQ(b.Highlighted(), 1);
  row.Unhighlight(-1);
  EXPECT_EQ(b.Highlighted(), 0);
}

TEST_F(RowTest, FormatAndCapacityTexts) {
  CDiskRow& row = MakeRow(0);
  struct CASE {
    uint32_t type, total, bytes;
    const char* format;
    const char* capacity;
  };
  const CASE cases[] = {
      {152, 262144, 512, "PC-AT", "128 MB"},  {153, 310352, 2048, "NSR", "606 MB"},
      {155, 2047, 512, "UNFORMATED", "0 MB"}, {157, 0, 0, "NON INSERT", ""},
      {158, 1000, 0, "UNKNOWN FORMAT", ""},   {0, 100, 512, "", "0 MB"},
      {149, 262144, 512, "", "128 MB"},
  };
  for (const CASE& c : cases) {
    MO_LAYOUT_VIEW view = MakeView(c.type, c.total, c.bytes, {});
    row.Update(view, 0);
    EXPECT_EQ(row.FormatText()->text(), c.format) << c.type;
    EXPECT_EQ(row.CapacityText()->text(), c.capacity) << c.total;
  }
}

// The map of a medium of another system says what is on it to the mouse and to a screen
// reader; a known layout's map keeps no such tip and is described by its areas, and a tip
// someone else set stays.
TEST_F(RowTest, UnknownFormatMapCarriesWhatWasIdentified) {
  CDiskRow& row = MakeRow(0);
  host.contents[0] = "Holds an Apple HFS volume \"<b>PHOTOS</b> & 1996\" in an Apple partition map";
  MO_LAYOUT_VIEW unknown = MakeView(158, 200000, 512, {});
  row.Update(unknown, 0);
  // The label's markup is shown, not obeyed.
  EXPECT_EQ(row.Map()->toolTip().toStdString(),
            "<p>Holds an Apple HFS volume &quot;&lt;b&gt;PHOTOS&lt;/b&gt; &amp; 1996&quot; in an Apple partition map</p>");
  EXPECT_EQ(row.Map()->accessibleDescription().toStdString(), host.contents[0]);
  MO_LAYOUT_VIEW pcat = MakeView(152, 200000, 512, {{200000, 141, 0, 3, "DATA"}});
  row.Update(pcat, 0);
  EXPECT_EQ(row.Map()->toolTip(), QString());
  EXPECT_EQ(row.Map()->accessibleDescription(), QStringLiteral("PC-AT, 97 MB: partition D: DATA FAT 97 MB"));
  row.Map()->setToolTip(QStringLiteral("someone else's"));
  row.Update(unknown, 0);
  EXPECT_EQ(row.Map()->toolTip(), QStringLiteral("someone else's"));
  EXPECT_EQ(row.Map()->accessibleDescription().toStdString(), host.contents[0]);
}

TEST_F(RowTest, BoxLinesShowLetterLabelFileSystemAndAtLeastOneMegabyte) {
  MO_LAYOUT_VIEW view = MakeView(152, 300000, 512,
                                 {{100000, 141, 0, 3, "DATA"}, {1000, 140, 0, 0, ""}, {5000, 143, 1, 0, " LEAD"},
                                  {5000, 147, 0, 0, "\x01X"}});
  QString lines[4];
  CPartitionMap::BoxLines(view, 0, lines);
  EXPECT_EQ(QStringList(lines, lines + 4), QStringList({"D:", "DATA", "FAT", "48 MB"}));
  CPartitionMap::BoxLines(view, 1, lines);
  EXPECT_EQ(QStringList(lines, lines + 4), QStringList({"", "", "FREE", "1 MB"}));
  // A label led by a blank or control character, and a file system without a name, show nothing.
  CPartitionMap::BoxLines(view, 2, lines);
  EXPECT_EQ(QStringList(lines, lines + 4), QStringList({"", "", "NTFS", "2 MB"}));
  CPartitionMap::BoxLines(view, 3, lines);
  EXPECT_EQ(QStringList(lines, lines + 4), QStringList({"", "", "", "2 MB"}));
}

// Is the hatch in a box of lines rising (true) or falling to the right?
void ExpectHatch(const QImage& im, const QRect& area, QRgb ink, bool rising) {
  int inked = 0, along = 0;
  for (int y = area.top() + 1; y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) {
      if (im.pixel(x, y) != ink) continue;
      ++inked;
      along += im.pixel(x + 1, rising ? y - 1 : y + 1) == ink;
    }
  EXPECT_GT(inked, area.width() * area.height() / 20);
  EXPECT_GT(along, inked * 8 / 10) << (rising ? "rising" : "falling");
}

TEST_F(RowTest, MapDrawsKindsWithHatchesOnTheBackgroundAndFramedBoxes) {
  host.views[0] = MakeView(152, 400000, 512,
                           {{100000, 141, 0, 4, "DATA"}, {100000, 141, 1, 5, ""}, {100000, 140, 1, 0, ""},
                            {100000, 140, 0, 0, ""}});
  CDiskRow& row = MakeRow(0);
  CPartitionMap& map = *row.Map();
  const int fullWidth = host.usableWidth - row.MapLeft();
  EXPECT_EQ(map.width(), fullWidth);
  EXPECT_EQ(map.height(), 5 * h() + 2);
  MO_LAYOUT_VIEW& view = host.views[0];

  for (int active : {1, 0}) {
    SCOPED_TRACE(active);
    row.Update(view, active);
    const QImage& im = map.Image();
    const QRgb background = active ? kWhite : kSilver;
    int x[5] = {0};
    for (int i = 0; i < 4; ++i) x[i + 1] = x[i] + static_cast<int>(view.items[i].width);
    EXPECT_EQ(x[4], fullWidth);
    // Partitions: hatched header strip, background below, framed whole.
    ExpectHatch(im, QRect(x[0] + 1, 1, x[1] - x[0] - 2, h() - 4), kNavy, true);
    ExpectHatch(im, QRect(x[1] + 1, 1, x[2] - x[1] - 2, h() - 4), kBlue, false);
    EXPECT_EQ(im.pixel(x[0] + 3, h() + 2), background);
    EXPECT_EQ(im.pixel(x[0], 3 * h()), kBlack);
    EXPECT_EQ(im.pixel(x[1], 3 * h()), kBlack);  // the shared border
    EXPECT_EQ(im.pixel(x[0] + 3, 5 * h() + 1), kBlack);
    // Hatch gaps show the background, not what was there before.
    EXPECT_EQ(im.pixel(x[0] + 2, 2) == background || im.pixel(x[0] + 2, 2) == kNavy, true);
    // Free space: hatched all over, inside the extended partition falling, outside rising.
    ExpectHatch(im, QRect(x[2] + 1, 1, x[3] - x[2] - 2, 5 * h() - 1), kBlue, false);
    ExpectHatch(im, QRect(x[3] + 1, 1, x[4] - x[3] - 2, 5 * h() - 1), kNavy, true);
    int gaps = 0;
    for (int px = x[3] + 2; px < x[3] + 20; ++px) gaps += im.pixel(px, 2 * h()) == background;
    EXPECT_GT(gaps, 8);
  }
}

TEST_F(RowTest, MapTextRenders) {
  host.views[0] = MakeView(152, 200000, 512, {{200000, 141, 0, 4, "DATA"}});
  CDiskRow& row = MakeRow(0);
  row.Update(host.views[0], 1);
  const QImage& im = row.Map()->Image();
  // Every one of the four lines leaves ink between x = 6 and the box's right.
  for (int k = 1; k <= 4; ++k) {
    int ink = 0;
    for (int y = k * h(); y < (k + 1) * h(); ++y)
      for (int x = 6; x < 120; ++x) ink += qGray(im.pixel(x, y)) < 100;
    EXPECT_GT(ink, 5) << "line " << k;
  }
}

TEST_F(RowTest, ClicksOnlyOnTheEditDriveAndTheSharedBorderBelongsLeft) {
  host.views[0] = MakeView(152, 300000, 512, {{100000, 141, 0, 4, ""}, {200000, 140, 0, 0, ""}});
  host.views[1] = host.views[0];
  CDiskRow& edit = MakeRow(0, 0);
  CDiskRow& other = MakeRow(1, 100);
  other.Update(host.views[1], 0);
  edit.Update(host.views[0], 1);
  EXPECT_EQ(CPartitionMap::HitBoxes().owner, 0);
  EXPECT_EQ(CPartitionMap::HitBoxes().count, 2);
  const int border = static_cast<int>(host.views[0].items[0].width);

  host.editRow = 0;
  QTest::mouseClick(other.Map(), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(edit.Map(), Qt::LeftButton, {}, QPoint(border, 5));
  QTest::mouseClick(edit.Map(), Qt::LeftButton, {}, QPoint(border + 1, 5));
  QTest::mouseDClick(edit.Map(), Qt::LeftButton, {}, QPoint(border + 10, 20));
  QTest::mouseClick(edit.Map(), Qt::RightButton, {}, QPoint(5, 5));
  using C = FakeRowHost::CALL;
  EXPECT_EQ(host.calls, (std::vector<C>{{'S', 0, 0}, {'S', 0, 1}, {'A', 0, 1}}));

  // A stale table of a map that is no longer the edit drive's is not used.
  host.calls.clear();
  host.editRow = -1;
  QTest::mouseClick(edit.Map(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(RowTest, EmptyLayoutIsOneFramedClickableBox) {
  host.views[0] = MakeView(155, 1000, 512, {});
  CDiskRow& row = MakeRow(0);
  row.Update(host.views[0], 1);
  const QImage& im = row.Map()->Image();
  EXPECT_EQ(im.pixel(0, 10), kBlack);
  EXPECT_EQ(im.pixel(row.Map()->DrawWidth() - 1, 10), kBlack);
  EXPECT_EQ(im.pixel(10, 10), kWhite);
  EXPECT_EQ(CPartitionMap::HitBoxes().count, 1);
  host.editRow = 0;
  QTest::mouseClick(row.Map(), Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_EQ(host.calls, (std::vector<FakeRowHost::CALL>{{'S', 0, 0}}));
}

TEST_F(RowTest, SelectionFrameOnTheScreenOnly) {
  host.views[0] = MakeView(152, 300000, 512, {{100000, 141, 0, 4, ""}, {200000, 141, 0, 5, ""}});
  CDiskRow& row = MakeRow(0);
  row.Update(host.views[0], 1);
  const QRect box = CPartitionMap::HitBoxes().boxes[1];
  const QPoint inside(box.left() + 1, 3 * h());
  host.editRow = host.selectedRow = 0;
  host.selectedColumn = 1;
  EXPECT_EQ(row.Map()->grab().toImage().pixel(inside), kBlack);
  EXPECT_EQ(row.Map()->Image().pixel(inside), kWhite);
  host.selectedColumn = 0;
  EXPECT_EQ(row.Map()->grab().toImage().pixel(inside), kWhite);
}

TEST_F(RowTest, BusyStatesBlinkAndEnd) {
  host.views[0] = MakeView(152, 300000, 512, {{300000, 141, 0, 4, ""}});
  CDiskRow& row = MakeRow(0);
  row.Update(host.views[0], 1);
  host.physicalFormat = true;
  row.BeginBusy();
  EXPECT_EQ(row.busy, 1);
  EXPECT_EQ(row.enabled, 0);
  EXPECT_EQ(row.messageShown, 1);
  EXPECT_EQ(row.Map()->Message(), "In physical formatting.");
  EXPECT_TRUE(row.Map()->MessageVisible());
  row.OnBlinkTimer();
  EXPECT_FALSE(row.Map()->MessageVisible());
  row.OnBlinkTimer();
  EXPECT_TRUE(row.Map()->MessageVisible());
  row.ShowFormatting();
  EXPECT_EQ(row.Map()->Message(), "In formatting.");

  // The message line carries ink while shown and none while blinked off.
  auto ink = [&] {
    int n = 0;
    const QImage& im = row.Map()->Image();
    for (int y = 3 * h(); y < 4 * h(); ++y)
      for (int x = 6; x < row.Map()->DrawWidth() - 6; ++x) n += qGray(im.pixel(x, y)) < 100;
    return n;
  };
  EXPECT_GT(ink(), 20);
  row.OnBlinkTimer();
  EXPECT_EQ(ink(), 0);

  // A resize while busy redraws the message, not the boxes.
  row.Resize(host.views[0], row.MapLeft() + 400);
  EXPECT_EQ(row.Map()->DrawWidth(), 400);
  EXPECT_EQ(row.Map()->Image().pixel(399, 10), kBlack);
  EXPECT_EQ(row.Map()->Image().pixel(200, 1), kSilver);

  row.Button()->SetCurrent(1, 0);
  row.EndBusy(0);
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.Button()->Current(), 0);
  EXPECT_TRUE(row.Button()->isEnabled());
  EXPECT_EQ(row.Map()->Message(), "Format failed.");
  EXPECT_EQ(row.messageShown, 1);
  row.OnBlinkTimer();  // no longer busy: stays steady
  EXPECT_TRUE(row.Map()->MessageVisible());

  row.BeginBusy();
  row.EndBusy(1);
  EXPECT_EQ(row.messageShown, 0);
  EXPECT_EQ(row.Map()->Active(), 0);
  EXPECT_EQ(row.Map()->Image().pixel(3, h() + 2), kSilver);
}

TEST_F(RowTest, ResizeLimits) {
  host.views[0] = MakeView(152, 300000, 512, {{300000, 141, 0, 4, ""}});
  CDiskRow& row = MakeRow(0);
  row.Update(host.views[0], 1);
  CPartitionMap& map = *row.Map();
  const int full = map.DrawWidth();
  EXPECT_EQ(map.Resize(host.views[0], 99), 0);
  EXPECT_EQ(map.Resize(host.views[0], full + 1), 0);
  EXPECT_EQ(map.DrawWidth(), full);
  EXPECT_EQ(map.Resize(host.views[0], 300), 1);
  EXPECT_EQ(host.views[0].items[0].width, 300u);
  // Right of the drawing width stays the view's silver.
  EXPECT_EQ(map.Image().pixel(350, 10), kSilver);
  // The row only passes widths that leave more than 100 pixels for the map.
  row.Resize(host.views[0], row.MapLeft() + 100);
  EXPECT_EQ(map.DrawWidth(), 300);
}

}  // namespace

KELVORAN_UI_TEST_MAIN
