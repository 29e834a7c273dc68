#include "ui/disk_row.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstring>

#include "app/string_table.h"
#include "media/layout_view.h"
#include "ui/drive_button.h"
#include "ui/partition_map.h"

namespace {

QLabel* MakeStatic(CRowHost& host) {
  auto* label = new QLabel(host.RowParent());
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  label->setFont(host.ViewFont());
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, host.BackgroundColour());
  palette.setColor(QPalette::WindowText, host.TextColour());
  label->setPalette(palette);
  label->setProperty("controlId", 0xFFFF);
  return label;
}

}  // namespace

CDiskRow::CDiskRow(CRowHost& host, int drive) : host_(host), drive_(drive) {}

int CDiskRow::TextColumnWidth(const QFont& font, int charWidth) {
  const QFontMetrics fm(font);
  int width = 9 * charWidth;
  for (uint32_t type = FT_SFPD_NT; type <= FT_UNKNOWN; ++type) {
    const char* name = CStringTable::Find(type);
    if (!name) continue;
    const QString text = QString::fromLatin1(name);
    // The ink may stand out of the advance by a pixel at either end, and the longest name
    // ("UNKNOWN FORMAT") must not touch the map beside it.
    width = std::max(width, std::max(fm.horizontalAdvance(text), fm.boundingRect(text).width()) + 2 + charWidth / 2);
  }
  return width;
}

CDiskRow::~CDiskRow() {
  delete capacityText_;
  delete formatText_;
  delete map_;
  delete button_;
}

void CDiskRow::Create(int top) {
  if (!host_.GetScsiAddress(drive_, &scsiAddress)) scsiAddress = SCSI_ADDRESS{0xFFFF, 0, 0, 0};
  const int c = host_.CharWidth();
  const int h = host_.CharHeight();
  textWidth_ = TextColumnWidth(host_.ViewFont(), c);
  formatText_ = MakeStatic(host_);
  formatText_->setGeometry(c, top + 3 * h + h / 2, textWidth_, h);
  formatText_->show();
  capacityText_ = MakeStatic(host_);
  capacityText_->setGeometry(c, top + 3 * h + h / 2 + h, textWidth_, h);
  capacityText_->show();
  button_ = new CDriveButton(*this, host_, drive_);
  QObject::connect(button_, &CDriveButton::clicked, button_, [this] { host_.ClickRow(drive_); });
  button_->Create(top);
  map_ = new CPartitionMap(*this, host_, drive_);
  map_->Create(MapLeft(), top);
}

void CDiskRow::ShowTexts(const MO_LAYOUT_VIEW& view) {
  // A drive without a medium at start learns its address from the first scan that opens it.
  SCSI_ADDRESS address{0xFFFF, 0, 0, 0};
  if (host_.GetScsiAddress(drive_, &address) && address.portNumber != 0xFFFF &&
      std::memcmp(&address, &scsiAddress, sizeof address) != 0) {
    scsiAddress = address;
    button_->update();
  }
  // The button shows a SCSI address only; a real device's path and model are named here.
  const QString device = host_.DeviceText(drive_);
  QString tip = QStringLiteral("MO %1").arg(drive_);
  if (!device.isEmpty())
    tip += QStringLiteral(": ") + device;
  else if (scsiAddress.portNumber != 0xFFFF)
    tip += QStringLiteral(": ADP %1, SCSI %2")
               .arg(CDriveButton::AddressText(scsiAddress.portNumber, scsiAddress.pathId),
                    CDriveButton::AddressText(scsiAddress.targetId, scsiAddress.lun));
  // The model comes from the device: escaped, so that no markup in it is taken for the tip's.
  button_->setToolTip(QStringLiteral("<p>%1</p>").arg(tip.toHtmlEscaped()));
  const char* format = view.formatType != 0 ? CStringTable::Find(view.formatType) : nullptr;
  formatText_->setText(format ? QString::fromLatin1(format) : QString());
  QString capacity;
  if (view.totalSectors != 0 && view.bytesPerSector != 0) {
    // No rounding up here: a medium under a megabyte shows 0 MB.
    const uint32_t perMegabyte = 1048576u / view.bytesPerSector;
    const uint64_t megabytes = perMegabyte != 0 ? view.totalSectors / perMegabyte
                                                : uint64_t(view.totalSectors) * view.bytesPerSector / 1048576u;
    capacity = QStringLiteral("%1 MB").arg(megabytes);
  }
  capacityText_->setText(capacity);

  // What a screen reader says of the row: the drive on its button, the layout and every
  // area on its map.
  const QString layout = format ? QString::fromLatin1(format) : QString();
  button_->setAccessibleName(QStringLiteral("MO %1").arg(drive_));
  button_->setAccessibleDescription(
      QStringList({tip, layout, capacity}).filter(QRegularExpression(QStringLiteral("\\S"))).join(QStringLiteral(", ")));
  map_->setAccessibleName(QStringLiteral("MO %1 layout").arg(drive_));
  QStringList areas;
  for (uint32_t i = 0; i < view.itemCount && i < MO_MAX_LAYOUT_ITEMS; ++i) {
    QString lines[4];
    CPartitionMap::BoxLines(view, i, lines);
    const MO_LAYOUT_ITEM& item = view.items[i];
    const QString kind = item.fileSystem == FS_FREE ? QStringLiteral("free area")
                         : item.logical == 1    ? QStringLiteral("logical drive")
                                                : QStringLiteral("partition");
    areas << QStringList({kind, lines[0], lines[1], lines[2] == QStringLiteral("FREE") ? QString() : lines[2], lines[3]})
                 .filter(QRegularExpression(QStringLiteral("\\S")))
                 .join(QStringLiteral(" "));
  }
  map_->SetAreaNames(areas);
  layoutDescription_ = ((QStringList({layout, capacity}).filter(QRegularExpression(QStringLiteral("\\S"))).join(QStringLiteral(", ")) +
                                  (areas.isEmpty() ? QString() : QStringLiteral(": ") + areas.join(QStringLiteral("; "))))
                                     .trimmed());
}

void CDiskRow::ShowContents(const MO_LAYOUT_VIEW& view) {
  const QString text =
      view.formatType == FT_UNKNOWN ? QString::fromStdString(host_.ContentsText(drive_)) : QString();
  // A medium of another system is described by what was found on it, any other by its
  // layout and areas.
  map_->setAccessibleDescription(text.isEmpty() ? layoutDescription_ : text);
  if (text == contentsText_) return;
  // Labels come from the medium: a tool tip would take markup in them for its own, so the
  // text is escaped inside a paragraph of its own.
  auto tip = [](const QString& t) { return t.isEmpty() ? t : QStringLiteral("<p>%1</p>").arg(t.toHtmlEscaped()); };
  // Only what this row put there is replaced.
  if (map_->toolTip() == tip(contentsText_)) map_->setToolTip(tip(text));
  contentsText_ = text;
}

void CDiskRow::Update(MO_LAYOUT_VIEW& view, int active) {
  messageShown = 0;
  ShowTexts(view);
  ShowContents(view);
  map_->Draw(view, active);
}

void CDiskRow::Highlight(int column) {
  if (column == -1) {
    button_->SetHighlight(1, 1);
    map_->update();  // its focus mark
  } else {
    map_->InvalidateBox(column);
  }
}

void CDiskRow::Unhighlight(int column) {
  if (column == -1) {
    button_->SetHighlight(0, 1);
    map_->update();
  } else {
    map_->InvalidateBox(column);
  }
}

void CDiskRow::Resize(MO_LAYOUT_VIEW& view, int width) {
  const int rest = width - MapLeft();
  if (rest > 100) map_->Resize(view, rest);
}

void CDiskRow::BeginBusy() {
  busy = 1;
  busyClock_.start();
  messageShown = 1;
  enabled = 0;
  button_->SetHighlight(0, 0);
  button_->setEnabled(false);
  map_->ShowStatus(host_.InPhysicalFormat(drive_) ? IDS_IN_PHYSICAL_FORMATTING : IDS_IN_FORMATTING, 0);
}

void CDiskRow::ShowFormatting() { map_->ShowStatus(IDS_IN_FORMATTING, 0); }

void CDiskRow::EndBusy(int result) {
  busy = 0;
  enabled = 1;
  button_->SetCurrent(0, 0);
  button_->setEnabled(true);
  button_->update();
  if (result == 1) {
    // The medium as read again: a physical format gives it a capacity it did not have.
    if (MO_LAYOUT_VIEW* view = host_.GetLayoutView(drive_)) {
      ShowTexts(*view);
      map_->Draw(*view, 0);
    }
    messageShown = 0;
  } else {
    map_->ShowStatus(IDS_MAP_FORMAT_FAILED, 0);
  }
}

void CDiskRow::OnBlinkTimer() {
  if (busy == 1) map_->ShowStatus(0, 1);
}
