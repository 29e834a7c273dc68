#include "ui/kelvoran_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>

#include "app/edit_session.h"
#include "app/message_helper.h"
#include "app/string_table.h"
#include "media/layout_view.h"
#include "app/resource_ids.h"
#include "ui/disk_row.h"
#include "ui/partition_brushes.h"
#include "ui/partition_map.h"
#include "ui/edit_commands.h"
#include "ui/drive_button.h"
#include "ui/text_metrics.h"
#include "ui/view_document.h"
#include "ui/medium_text.h"

namespace {

constexpr int kDrivePhysicalFormat = 3;

QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CKELVORANView::CKELVORANView(CViewDocument& document, platform::IUserInterface& ui, QWidget* parent)
    : QWidget(parent), document_(document), ui_(ui) {
  setObjectName(QStringLiteral("MainView"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(palette);
  // The rows keep their grey whatever the theme; its text must still stand out from it.
  textColour_ = CPartitionBrushes::TextOn(QApplication::palette().color(QPalette::WindowText), BackgroundColour());
  content_ = new QWidget(this);
  content_->setAutoFillBackground(false);
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->hide();
  connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) {
    if (rowCount <= 1 || pageRows_ >= rowCount) return;
    const int p = position_;
    const int max = rowHeight * (rowCount - pageRows_);
    int next = p;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub:
      case QAbstractSlider::SliderPageStepSub: next = p - rowHeight; break;
      case QAbstractSlider::SliderSingleStepAdd:
      case QAbstractSlider::SliderPageStepAdd: next = p + rowHeight; break;
      case QAbstractSlider::SliderMove:
        next = (scrollBar_->sliderPosition() + rowHeight / 2) / rowHeight * rowHeight;
        break;
      case QAbstractSlider::SliderToMinimum: next = 0; break;
      case QAbstractSlider::SliderToMaximum: next = max; break;
      default: break;
    }
    if (next == p || next < 0 || next > max) {
      scrollBar_->setSliderPosition(p);
      return;
    }
    scrollBar_->setSliderPosition(next);
    ScrollTo(next);
  });
  CMessageHelper::SetMessageWindow(reinterpret_cast<platform::WindowId>(this));
}

CKELVORANView::~CKELVORANView() {
  if (timer_) killTimer(timer_);
  if (CMessageHelper::MessageWindow() == reinterpret_cast<platform::WindowId>(this))
    CMessageHelper::SetMessageWindow(0);
  while (!rows_.empty()) rows_.pop_back();
}

QWidget* CKELVORANView::RowParent() { return content_; }

void CKELVORANView::OnInitialUpdate() {
  const int n = std::min(document_.DriveCount(), 32);
  charWidth = CTextMetrics::MaxCharWidth(font());
  charHeight = CTextMetrics::Height(font());
  scrollBarWidth_ = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
  usableWidth = (screen ? screen->geometry().width() : 1024) - (scrollBarWidth_ + 1);
  rowHeight = charHeight / 2 + 6 * charHeight;
  content_->setGeometry(0, 0, usableWidth, charHeight + n * rowHeight);
  for (int i = 0; i < n; ++i) {
    rows_.push_back(std::make_unique<CDiskRow>(*this, i));
    rowCount = i + 1;
    rows_.back()->Create(charHeight + i * rowHeight);
  }
  for (int i = 0; i < rowCount; ++i) UpdateRow(i, 0);
  Select(0, -1);
  firstVisible_ = 0;
  pageRows_ = rowCount;
  scrolling_ = 0;
  position_ = 0;
  scrollBar_->hide();
  if (rowCount >= 2) scrollBar_->setRange(0, (rowCount - 1) * rowHeight);
  scrollBar_->setSingleStep(std::max(rowHeight, 1));
  scrollBar_->setPageStep(std::max(rowHeight, 1));
  scrollBar_->setValue(0);
  Layout();
}

void CKELVORANView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!isMinimized()) Layout();
}

void CKELVORANView::Layout() {
  if (inLayout_ || rowCount == 0) return;
  inLayout_ = 1;
  const int ht = height();
  int w = width();
  if (rowCount >= 2) {
    const int p = position_;
    int next = p;
    int page = (ht - charHeight) / rowHeight;
    if (page >= rowCount) {
      page = rowCount;
      next = 0;
    } else if (page <= 1) {
      page = 1;
    } else if (p / rowHeight > rowCount - page) {
      next = (rowCount - page) * rowHeight;
    }
    if (page < rowCount) scrollBar_->setRange(0, (rowCount - page) * rowHeight);
    if (next != p) {
      scrollBar_->setValue(next);
      ScrollTo(next);
    }
    scrolling_ = (next != 0 || rowHeight * rowCount > ht) ? 1 : 0;
    pageRows_ = page;
    firstVisible_ = next / rowHeight;
    scrollBar_->setVisible(scrolling_ == 1);
    scrollBar_->setGeometry(w - scrollBarWidth_, 0, scrollBarWidth_, ht);
  }
  for (int i = 0; i < rowCount; ++i)
    if (MO_LAYOUT_VIEW* view = document_.GetLayoutView(i, 0)) rows_[i]->Resize(*view, w - scrollBarWidth_ - 1);
  inLayout_ = 0;
}

void CKELVORANView::ScrollTo(int position) {
  position_ = position;
  firstVisible_ = rowHeight ? position / rowHeight : 0;
  // The rows' windows follow the contents.
  content_->move(0, -position);
  if (scrollBar_->value() != position) scrollBar_->setValue(position);
}

void CKELVORANView::Select(int row, int column) {
  if (IsValidRow(row) && scrolling_ == 1) {
    if (row < firstVisible_)
      ScrollTo(row * rowHeight);
    else if (row > firstVisible_ + pageRows_ - 1)
      ScrollTo((row - pageRows_ + 1) * rowHeight);
  }
  if (row == selectedRow && column == selectedColumn) return;
  if (IsValidRow(selectedRow)) rows_[selectedRow]->Unhighlight(selectedColumn);
  commandFlags = 0;
  if (!IsValidRow(row)) {
    selectedRow = selectedColumn = -1;
  } else {
    selectedRow = row;
    selectedColumn = -1;
    if (column != -1 && row == document_.EditDrive()) {
      const MO_LAYOUT_VIEW* view = document_.GetLayoutView(row, 1);
      const int n = view ? static_cast<int>(view->itemCount) : 0;
      if (column >= n) column = n > 0 ? n - 1 : 0;
      selectedColumn = column;
      commandFlags = document_.GetCommands(column);
    }
    rows_[row]->Highlight(selectedColumn);
  }
  ShowPartitionInformation();
  emit SelectionChanged();
}

void CKELVORANView::Activate(int row, int column) {
  Select(row, column);
  if (row != selectedRow || column != selectedColumn) return;
  if (commandFlags & CMD_CREATE) {
    PostCommand(ID_PARTITION_CREATE);
  } else if (commandFlags & CMD_DELETE) {
    const MO_LAYOUT_VIEW* view = document_.GetLayoutView(row, 0);
    if (view && column >= 0 && column < static_cast<int>(view->itemCount) &&
        view->items[column].fileSystem != FS_FREE)
      PostCommand(ID_PARTITION_DELETE);
  }
}

void CKELVORANView::PostCommand(uint32_t id) {
  QMetaObject::invokeMethod(
      this, [this, id] {
        if (IsCommandEnabled(id)) OnCommand(id);
      },
      Qt::QueuedConnection);
}

void CKELVORANView::ClickRow(int row) {
  if (!IsValidRow(row) || rows_[row]->enabled != 1) return;
  setFocus();
  const int edit = document_.EditDrive();
  if (row != edit) rows_[row]->Button()->SetCurrent(1, 1);
  const int oldRow = selectedRow, oldColumn = selectedColumn;
  Select(row, -1);
  if (edit != -1) {
    if (CancelPendingEdit() == 0) {
      if (row != edit) rows_[row]->Button()->SetCurrent(0, 1);
      if (oldRow == edit && oldColumn != -1) Select(oldRow, oldColumn);
      return;
    }
    if (row == edit) return;
  }
  const int r = editCommands_ ? editCommands_->Session().Open(row, 1) : document_.BeginEdit(row, 1);
  if (r != 1) rows_[row]->Button()->SetCurrent(0, 1);
  editRow = row;
  UpdateRow(row, r == 1 ? 1 : 0);
  if (r == 1) Select(row, 0);
}

int CKELVORANView::CancelPendingEdit() {
  const int edit = document_.EditDrive();
  if (edit == -1) return 1;
  if (editCommands_) {
    // The session asks 180 and forgets what undo held.
    if (editCommands_->Session().Cancel() == 0) return 0;
  } else {
    if (document_.EditChanged() == 1 && Ask(QST_CANCEL_ALL, HID_EXECUTE_CANCEL) != platform::kIdYes) return 0;
    document_.CancelEdit();
  }
  editRow = -1;
  if (IsValidRow(edit)) {
    rows_[edit]->Button()->SetCurrent(0, 1);
    UpdateRow(edit, 0);
    if (selectedRow == edit && selectedColumn != -1) Select(edit, -1);
  }
  return 1;
}

void CKELVORANView::UpdateRow(int row, int active) {
  if (row < 0 || row >= rowCount) return;
  if (MO_LAYOUT_VIEW* view = document_.GetLayoutView(row, 1)) rows_[row]->Update(*view, active);
  // A redraw after a new scan (an assignment, an eject) keeps the selection where it was,
  // and the information bar must not go on showing the old item's letter.
  if (row == selectedRow) ShowPartitionInformation();
}

void CKELVORANView::RefreshEditRow() {
  const int edit = document_.EditDrive();
  if (!IsValidRow(edit)) return;
  UpdateRow(edit, 1);
  int column = selectedColumn;
  const MO_LAYOUT_VIEW* view = document_.GetLayoutView(edit, 0);
  const int n = view ? static_cast<int>(view->itemCount) : 0;
  if (column != -1 && column >= n) column = n > 0 ? n - 1 : 0;
  commandFlags = column == -1 ? 0 : document_.GetCommands(column);
  if (edit != selectedRow || column != selectedColumn) {
    if (IsValidRow(selectedRow)) rows_[selectedRow]->Unhighlight(selectedColumn);
    selectedRow = edit;
    selectedColumn = column;
    rows_[edit]->Highlight(column);
  }
  ShowPartitionInformation();
  emit SelectionChanged();
}

bool CKELVORANView::AnyRowEnabled() const {
  for (const auto& row : rows_)
    if (row->enabled == 1) return true;
  return false;
}

void CKELVORANView::NextSelection() {
  if (rowCount == 0 || !AnyRowEnabled()) return;
  int row = selectedRow, column = selectedColumn;
  const int edit = document_.EditDrive();
  for (;;) {
    if (row == edit && row != -1) {
      const MO_LAYOUT_VIEW* view = document_.GetLayoutView(row, 0);
      int n = view ? static_cast<int>(view->itemCount) : 0;
      if (n == 0) n = 1;
      ++column;
      if (column < n) break;
    }
    column = -1;
    row = row + 1 >= rowCount ? 0 : row + 1;
    if (rows_[row]->enabled == 1) break;
  }
  Select(row, column);
}

void CKELVORANView::PreviousSelection() {
  if (rowCount == 0 || !AnyRowEnabled()) return;
  int row = selectedRow, column = selectedColumn;
  const int edit = document_.EditDrive();
  if (row == -1) {
    row = 0;
    column = -1;
  }
  for (;;) {
    if (row == edit && row != -1 && column != -1) {
      --column;
      break;
    }
    row = row - 1 < 0 ? rowCount - 1 : row - 1;
    if (row == edit) {
      const MO_LAYOUT_VIEW* view = document_.GetLayoutView(row, 0);
      const int n = view ? static_cast<int>(view->itemCount) : 0;
      column = n > 0 ? n - 1 : 0;
      break;
    }
    column = -1;
    if (rows_[row]->enabled == 1) break;
  }
  Select(row, column);
}

void CKELVORANView::wheelEvent(QWheelEvent* event) {
  // Over the rows as over the scroll bar: a notch is one row, through the scroll bar's own
  // handling, so that the limits are the same.
  if (scrolling_ != 1) {
    event->ignore();
    return;
  }
  wheelDelta_ += event->angleDelta().y();
  while (wheelDelta_ >= 120) {
    wheelDelta_ -= 120;
    scrollBar_->triggerAction(QAbstractSlider::SliderSingleStepSub);
  }
  while (wheelDelta_ <= -120) {
    wheelDelta_ += 120;
    scrollBar_->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  event->accept();
}

void CKELVORANView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (text == QStringLiteral("\r") || text == QStringLiteral(" ") || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    if (selectedRow == -1) return;
    if (selectedColumn == -1)
      ClickRow(selectedRow);
    else
      Activate(selectedRow, selectedColumn);
    return;
  }
  QWidget::keyPressEvent(event);
}

// The selected row's map draws the focus mark while the view has the keyboard.
void CKELVORANView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (IsValidRow(selectedRow)) rows_[selectedRow]->Map()->update();
}

void CKELVORANView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (IsValidRow(selectedRow)) rows_[selectedRow]->Map()->update();
}

int CKELVORANView::Ask(uint32_t message, int32_t topic, int drive) {
  CMessageHelper helper(ui_, reinterpret_cast<platform::WindowId>(this));
  helper.SetHelpContext(topic);
  const std::string device = drive >= 0 ? document_.DeviceText(drive) : std::string();
  return helper.ShowMessage(message, device.empty() ? std::string() : "MO " + std::to_string(drive) + ": " + device);
}

QString CKELVORANView::DeviceText(int drive) { return QString::fromStdString(document_.DeviceText(drive)); }

void CKELVORANView::PartitionTexts(QString texts[kInformationTexts]) {
  for (int i = 0; i < kInformationTexts; ++i) texts[i].clear();
  if (!IsValidRow(selectedRow)) return;
  // The device of a drive attached to a real one, whatever of the row is selected.
  texts[5] = DeviceText(selectedRow);
  if (selectedColumn == -1) {
    // A drive selected as a whole: what is on a medium of another system.
    texts[4] = QString::fromStdString(document_.ContentsText(selectedRow));
    return;
  }
  const MO_LAYOUT_VIEW* view = document_.GetLayoutView(selectedRow, 0);
  if (!view || selectedColumn >= static_cast<int>(view->itemCount)) return;
  const MO_LAYOUT_ITEM& item = view->items[selectedColumn];
  texts[0] = Latin1(CStringTable::Load(item.logical == 1 ? IDS_LOGICAL_DRIVE : IDS_PRIMARY_PARTITION));
  if (item.sectors != 0 && view->bytesPerSector != 0) {
    const uint32_t perMegabyte = 1048576u / view->bytesPerSector;
    const uint64_t mb = perMegabyte ? item.sectors / perMegabyte
                                    : uint64_t(item.sectors) * view->bytesPerSector / 1048576u;
    texts[1] = QStringLiteral("%1 MB").arg(std::max<uint64_t>(mb, 1));
  } else if (view->wasUnformatted == 1 && item.fileSystem != FS_FREE && item.fileSystem != 0) {
    // A super-floppy pending on a medium that has no physical format yet: all of it.
    texts[1] = Latin1(CStringTable::Load(IDS_SIZE_WHOLE_MEDIUM));
  }
  if (item.fileSystem != 0) {
    if (const char* name = CStringTable::Find(item.fileSystem)) texts[2] = QString::fromLatin1(name);
  }
  if (item.letter != 0) texts[3] = QStringLiteral("%1:").arg(QChar(char16_t(u'A' + item.letter)));
  texts[4] = MediumText(item.label, sizeof item.label);
}

void CKELVORANView::ShowPartitionInformation() {
  QWidget* top = window();
  QStatusBar* bar = top ? top->findChild<QStatusBar*>(QString::number(ID_INFORMATION_BAR)) : nullptr;
  if (!bar) return;
  QString texts[kInformationTexts];
  PartitionTexts(texts);
  for (int i = 0; i < kInformationTexts; ++i) {
    const QString name = i < 5 ? QStringLiteral("pane%1").arg(i) : QStringLiteral("paneDevice");
    QLabel* pane = bar->findChild<QLabel*>(name);
    if (!pane) continue;
    pane->setText(texts[i]);
    // A pane too narrow for its text shows part of it; the tooltip has the whole.
    pane->setToolTip(texts[i]);
    if (i == 5) pane->setVisible(!texts[i].isEmpty());
  }
}

void CKELVORANView::StartProgress() {
  ++activeReflects_;
  if (timer_ == 0) timer_ = startTimer(1000);
}

void CKELVORANView::StopProgressTimer(int force) {
  if (force != 1) {
    --activeReflects_;
    if (activeReflects_ > 0) return;
  }
  activeReflects_ = 0;
  if (timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
}

void CKELVORANView::OnBlinkTimer() {
  for (auto& row : rows_) row->OnBlinkTimer();
}

void CKELVORANView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_ && activeReflects_ != 0) {
    OnBlinkTimer();
    return;
  }
  QWidget::timerEvent(event);
}

int64_t CKELVORANView::OnReflectMessage(uint64_t drive, int64_t lParam) {
  if (drive >= static_cast<uint64_t>(rowCount) || rows_[drive]->busy != 1) return -1;
  const int row = static_cast<int>(drive);
  if (lParam & 0x80) {
    rows_[row]->ShowFormatting();
    return 0;
  }
  rows_[row]->EndBusy(lParam == 1 ? 1 : 0);
  StopProgressTimer(0);
  if (lParam == 1) {
    // A reflect that ended well shows nothing on the row: the status bar says it did.
    const QString seconds = QString::number(static_cast<double>(rows_[row]->BusyMilliseconds()) / 1000.0, 'f', 1);
    const QString text = QString::fromLatin1(CStringTable::Load(IDS_REFLECT_WRITTEN).data())
                             .replace(QStringLiteral("%d"), QString::number(row))
                             .replace(QStringLiteral("%s"), seconds);
    if (auto* frame = qobject_cast<QMainWindow*>(window())) frame->statusBar()->showMessage(text);
  }
  if (lParam != 1) {
    if (editCommands_) {
      editCommands_->Session().ReflectEnded(row, lParam);
    } else {
      CMessageHelper(ui_, reinterpret_cast<platform::WindowId>(this)).ShowMessage(MSG_FORMAT_FAILED);
    }
  }
  if (selectedRow == -1) Select(row, -1);
  return 0;
}

bool CKELVORANView::GetScsiAddress(int drive, SCSI_ADDRESS* address) {
  return document_.GetScsiAddress(drive, address);
}

bool CKELVORANView::InPhysicalFormat(int drive) { return document_.GetDriveState(drive) == kDrivePhysicalFormat; }

MO_LAYOUT_VIEW* CKELVORANView::GetLayoutView(int drive) { return document_.GetLayoutView(drive, 1); }

std::string CKELVORANView::ContentsText(int drive) { return document_.ContentsText(drive); }

bool CKELVORANView::OnCommand(uint32_t id) {
  if (id >= ID_DRIVE_BUTTON_FIRST && id <= ID_DRIVE_BUTTON_LAST) {
    ClickRow(static_cast<int>(id - ID_DRIVE_BUTTON_FIRST));
    return true;
  }
  switch (id) {
    case ID_NEXT_SELECTION: NextSelection(); return true;
    case ID_PREVIOUS_SELECTION: PreviousSelection(); return true;
    case ID_EXECUTE_CANCEL:
      if (selectedColumn != -1 && document_.EditDrive() != -1) CancelPendingEdit();
      return true;
    default:
      if (editCommands_ && editCommands_->OnCommand(id)) return true;
      return (id >= ID_EXECUTE_REFLECT && id <= ID_VOLUME_ASSIGN) || id == ID_EDIT_UNDO;
  }
}

EDIT_RULE_STATE CKELVORANView::RuleState() {
  EDIT_RULE_STATE state{};
  state.editDrive = document_.EditDrive();
  state.itemSelected = selectedColumn != -1;
  state.editChanged = state.editDrive != -1 ? document_.EditChanged() : 0;
  state.commandFlags = commandFlags;
  state.backupNtfsPresent = document_.BackupNtfsPresent();
  state.undoDepth = editCommands_ ? editCommands_->Session().UndoDepth() : 0;
  const MO_LAYOUT_VIEW* view = state.editDrive != -1 ? document_.GetLayoutView(state.editDrive, 0) : nullptr;
  state.notEditable = view && view->notEditable == 1;
  return state;
}

uint32_t CKELVORANView::DisabledReason(uint32_t id) {
  return CEditSession::RuleReason(id, RuleState(), [&] { return document_.CreateRefusal(selectedColumn); });
}

bool CKELVORANView::IsCommandEnabled(uint32_t id) { return CEditSession::Rule(id, RuleState()); }

int32_t CKELVORANView::HelpContext() { return CMessageHelper::CurrentHelpContext(); }

bool CKELVORANView::CanCloseFrame() { return document_.CanCloseFrame(); }
