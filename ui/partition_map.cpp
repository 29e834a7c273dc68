#include "ui/partition_map.h"

#include "ui/map_accessible.h"

#include "app/resource_ids.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "app/string_table.h"
#include "media/layout_view.h"
#include "ui/disk_row.h"
#include "ui/partition_brushes.h"
#include "ui/row_host.h"
#include "ui/medium_text.h"

CPartitionMap::SHARED_METRICS CPartitionMap::metrics_;
CPartitionMap::HIT_BOXES CPartitionMap::hitBoxes_;

namespace {

const QColor kActiveBackground(255, 255, 255);

// Rectangles as left, top, right, bottom with right and bottom excluded.
QRect Ltrb(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// A one-pixel frame along the inside of the rectangle.
void FrameRect(QPainter& painter, const QRect& r, const QColor& colour) {
  if (r.width() <= 0 || r.height() <= 0) return;
  painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
  painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
  painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
  painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
}

// Whole megabytes; a sector larger than a megabyte cannot be divided into one.
uint32_t Megabytes(uint32_t sectors, uint32_t bytesPerSector) {
  uint32_t perMegabyte = 1048576u / bytesPerSector;
  if (perMegabyte == 0) return static_cast<uint32_t>(uint64_t(sectors) * bytesPerSector / 1048576u);
  return sectors / perMegabyte;
}


}  // namespace

CPartitionMap::CPartitionMap(CDiskRow& row, CRowHost& host, int drive)
    : QWidget(host.RowParent()), row_(row), host_(host), drive_(drive) {
  setWindowTitle(QStringLiteral("DriveCont"));
  setProperty("helpTopic", HID_PARTITION_MAP);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setFont(host.ViewFont());
  CMapAccessible::Install();
}

CPartitionMap::~CPartitionMap() = default;

void CPartitionMap::ResetShared() {
  metrics_ = SHARED_METRICS();
  hitBoxes_ = HIT_BOXES();
}

void CPartitionMap::Create(int left, int top) {
  if (!metrics_.ready) {
    metrics_.lineHeight = host_.CharHeight();
    metrics_.mapHeight = 5 * metrics_.lineHeight + 2;
    metrics_.fullWidth = host_.UsableWidth() - left;
    metrics_.ready = true;
  }
  width_ = metrics_.fullWidth;
  setGeometry(left, top, std::max(metrics_.fullWidth, 1), metrics_.mapHeight);
  image_ = QImage(std::max(metrics_.fullWidth, 1), metrics_.mapHeight, QImage::Format_RGB32);
  imageReady_ = !image_.isNull() && metrics_.fullWidth > 0;
  if (imageReady_) image_.fill(host_.BackgroundColour());
  show();
}

void CPartitionMap::ComputeWidths(const uint32_t* sectors, uint32_t* widths, uint32_t n, int W) {
  if (n == 0) return;
  if (W <= 0) {
    std::fill(widths, widths + n, 0u);
    return;
  }
  if (n == 1) {
    widths[0] = static_cast<uint32_t>(W);
    return;
  }
  // Largest first; equal sizes keep their order (swap only when the left one is smaller).
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  for (uint32_t pass = 0; pass + 1 < n; ++pass)
    for (uint32_t i = 0; i + 1 < n - pass; ++i)
      if (sectors[order[i]] < sectors[order[i + 1]]) std::swap(order[i], order[i + 1]);

  const uint32_t base = n <= 8 ? static_cast<uint32_t>(W) / 8 : static_cast<uint32_t>(W) / n;
  for (uint32_t i = 0; i < n; ++i) widths[i] = base;
  uint32_t rest = static_cast<uint32_t>(W) - n * base;

  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += sectors[i];
  // The number of sectors that base pixels stand for.
  const uint32_t threshold = static_cast<uint32_t>(static_cast<double>(sum) / W * base);
  uint64_t excess = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (sectors[i] > threshold) excess += sectors[i] - threshold;
  if (rest == 0) return;

  if (excess != 0) {
    const float factor = static_cast<float>(rest) / static_cast<float>(excess);
    for (uint32_t k = 0; k < n && rest != 0; ++k) {
      const uint32_t size = sectors[order[k]];
      if (size <= threshold) break;
      const float share = static_cast<float>(size - threshold) * factor;
      uint32_t add = share >= static_cast<float>(rest) ? rest : static_cast<uint32_t>(share);
      widths[order[k]] += add;
      rest -= add;
    }
  }
  for (uint32_t k = 0; rest != 0; k = (k + 1) % n) {
    widths[order[k]] += 1;
    --rest;
  }
}

void CPartitionMap::ComputeWidths(MO_LAYOUT_VIEW& view, int width) {
  const uint32_t n = std::min(view.itemCount, MO_MAX_LAYOUT_ITEMS);
  uint32_t sectors[MO_MAX_LAYOUT_ITEMS] = {};
  uint32_t widths[MO_MAX_LAYOUT_ITEMS] = {};
  for (uint32_t i = 0; i < n; ++i) sectors[i] = view.items[i].sectors;
  ComputeWidths(sectors, widths, n, width);
  for (uint32_t i = 0; i < n; ++i) view.items[i].width = widths[i];
}

void CPartitionMap::Draw(MO_LAYOUT_VIEW& view, int active) {
  if (!imageReady_) return;
  const int h = metrics_.lineHeight;
  const int mapHeight = metrics_.mapHeight;
  const QColor inactive = host_.BackgroundColour();
  QPainter painter(&image_);
  painter.setFont(host_.ViewFont());
  painter.setBrushOrigin(0, 0);
  if (width_ < metrics_.fullWidth) painter.fillRect(Ltrb(0, 0, metrics_.fullWidth, mapHeight), inactive);

  active_ = active;
  const QColor background = active == 1 ? kActiveBackground : inactive;
  painter.fillRect(Ltrb(0, 0, width_, mapHeight), background);
  ComputeWidths(view, width_);
  const uint32_t n = std::min(view.itemCount, MO_MAX_LAYOUT_ITEMS);
  if (n == 0) FrameRect(painter, Ltrb(0, 0, width_, mapHeight), Qt::black);

  // The boxes' texts stand on the map's white or grey between the hatch lines.
  painter.setPen(CPartitionBrushes::TextOn(host_.TextColour(), background));
  int x = 0;
  areaRects_.clear();
  for (uint32_t i = 0; i < n; ++i) {
    const MO_LAYOUT_ITEM& item = view.items[i];
    const bool free = item.fileSystem == FS_FREE;
    const int right = x + static_cast<int>(item.width) + (i + 1 < n ? 1 : 0);
    QRect box = Ltrb(x, 0, right, free ? mapHeight : h - 2);
    // Hatch gaps take the background colour, as a hatched fill on an opaque DC does.
    painter.fillRect(box, background);
    painter.fillRect(box, CPartitionBrushes::Brush(CPartitionBrushes::KindOf(item.fileSystem, item.logical)));
    FrameRect(painter, box, Qt::black);
    if (!free) {
      box = Ltrb(x, 0, right, mapHeight);
      FrameRect(painter, box, Qt::black);
    }
    areaRects_.push_back(Ltrb(x, 0, right, mapHeight));

    QString lines[4];
    BoxLines(view, i, lines);
    for (int k = 0; k < 4; ++k) {
      const QRect r = Ltrb(x + 6, (k + 1) * h, right, (k + 2) * h);
      if (lines[k].isEmpty() || r.width() <= 0) continue;
      painter.save();
      painter.setClipRect(r);
      painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[k]);
      painter.restore();
    }
    x += static_cast<int>(item.width);
  }
  painter.end();

  if (active == 1) {
    hitBoxes_.owner = -1;
    int left = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int w = static_cast<int>(view.items[i].width);
      hitBoxes_.boxes[i] = Ltrb(left, 0, left + w + (i + 1 < n ? 1 : 0), mapHeight);
      left += w;
    }
    hitBoxes_.count = static_cast<int>(n);
    if (n == 0) {
      hitBoxes_.boxes[0] = Ltrb(0, 0, width_, mapHeight);
      hitBoxes_.count = 1;
    }
    hitBoxes_.owner = drive_;
  }
  update();
}

void CPartitionMap::BoxLines(const MO_LAYOUT_VIEW& view, uint32_t index, QString lines[4]) {
  for (int k = 0; k < 4; ++k) lines[k].clear();
  if (index >= MO_MAX_LAYOUT_ITEMS) return;
  const MO_LAYOUT_ITEM& item = view.items[index];
  if (item.letter != 0) lines[0] = QStringLiteral("%1:").arg(QChar(char16_t(u'A' + item.letter)));
  if (static_cast<unsigned char>(item.label[0]) > ' ') lines[1] = MediumText(item.label, sizeof item.label);
  if (item.fileSystem != 0) {
    if (const char* name = CStringTable::Find(item.fileSystem)) lines[2] = QString::fromLatin1(name);
  }
  // A box never says 0 MB: anything smaller than a megabyte shows as 1.
  if (item.sectors != 0 && view.bytesPerSector != 0)
    lines[3] = QStringLiteral("%1 MB").arg(std::max<uint32_t>(Megabytes(item.sectors, view.bytesPerSector), 1));
  else if (view.wasUnformatted == 1 && item.fileSystem != FS_FREE && item.fileSystem != 0)
    lines[3] = QString::fromLatin1(CStringTable::Load(IDS_SIZE_AFTER_PHYSICAL_FORMAT).data());
}

void CPartitionMap::ShowStatus(uint32_t message, int toggle) {
  if (!imageReady_) return;
  if (message != 0) {
    const std::string_view text = CStringTable::Load(message);
    message_ = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    messageVisible_ = 1;
  } else if (toggle == 1) {
    messageVisible_ = messageVisible_ ? 0 : 1;
  }
  const int h = metrics_.lineHeight;
  QPainter painter(&image_);
  painter.setFont(host_.ViewFont());
  painter.fillRect(Ltrb(0, 0, metrics_.fullWidth, metrics_.mapHeight), host_.BackgroundColour());
  FrameRect(painter, Ltrb(0, 0, width_, metrics_.mapHeight), Qt::black);
  if (messageVisible_ == 1) {
    painter.setPen(CPartitionBrushes::TextOn(host_.TextColour(), host_.BackgroundColour()));
    const QRect r = Ltrb(6, 3 * h, width_ - 6, 4 * h);
    painter.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, message_);
  }
  painter.end();
  update();
}

int CPartitionMap::Resize(MO_LAYOUT_VIEW& view, int newWidth) {
  if (!imageReady_) return 0;
  if (newWidth == width_ || newWidth > metrics_.fullWidth || newWidth < 100) return 0;
  width_ = newWidth;
  if (row_.messageShown != 1) {
    Draw(view, active_);
    return active_;
  }
  ShowStatus(0, 0);
  return 0;
}

void CPartitionMap::InvalidateBox(int index) {
  if (hitBoxes_.owner == drive_ && index >= 0 && index < hitBoxes_.count) update(hitBoxes_.boxes[index]);
}

int CPartitionMap::HitTest(const QPoint& point) {
  for (int i = 0; i < hitBoxes_.count; ++i)
    if (hitBoxes_.boxes[i].contains(point)) return i;
  return -1;
}

void CPartitionMap::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (imageReady_) painter.drawImage(event->rect(), image_, event->rect());
  if (hitBoxes_.owner == drive_ && host_.EditRow() == drive_ && host_.SelectedRow() == drive_) {
    const int selected = host_.SelectedColumn();
    if (selected >= 0 && selected < hitBoxes_.count) {
      const QRect& box = hitBoxes_.boxes[selected];
      FrameRect(painter, box.adjusted(1, 1, -1, -1), Qt::black);
    }
  }
  // Where the keyboard is: a dotted mark inside the selected box, or around the whole map
  // when the row itself is selected.
  QWidget* focus = host_.FocusWindow();
  if (host_.SelectedRow() == drive_ && focus && focus->hasFocus()) {
    const int selected = host_.SelectedColumn();
    // The map's frame is its drawn width, not the widget's, which reaches the view's edge.
    const int mapHeight = metrics_.ready ? metrics_.mapHeight : height();
    QRect mark = Ltrb(0, 0, imageReady_ ? width_ : width(), mapHeight).adjusted(2, 2, -3, -3);
    if (hitBoxes_.owner == drive_ && selected >= 0 && selected < hitBoxes_.count)
      mark = hitBoxes_.boxes[selected].adjusted(3, 3, -4, -4);
    QPen pen(Qt::black, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(mark);
  }
}

int CPartitionMap::SelectedArea() const {
  if (host_.EditRow() != drive_ || host_.SelectedRow() != drive_) return -1;
  const int selected = host_.SelectedColumn();
  return selected >= 0 && selected < AreaCount() ? selected : -1;
}

bool CPartitionMap::SelectionHasFocus() const {
  QWidget* focus = host_.FocusWindow();
  return focus && focus->hasFocus();
}

bool CPartitionMap::AcceptsMouse() const { return hitBoxes_.owner == drive_ && host_.EditRow() == drive_; }

void CPartitionMap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !AcceptsMouse()) return;
  const int box = HitTest(event->position().toPoint());
  if (box >= 0) host_.Select(drive_, box);
}

void CPartitionMap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !AcceptsMouse()) return;
  const int box = HitTest(event->position().toPoint());
  if (box >= 0) host_.Activate(drive_, box);
}
