#include "ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "app/string_table.h"
#include "ui/about_dialog.h"
#include "app/resource_ids.h"
#include "ui/command_target.h"
#include "ui/partition_brushes.h"
#include "ui/text_metrics.h"
#include "ui/lock_keys.h"
#include "ui/toolbar_images.h"

namespace {

QString Text(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

constexpr uint32_t kToolBarButtons[13] = {ID_EXECUTE_REFLECT, ID_EXECUTE_CANCEL, 0,
                                          ID_PARTITION_CREATE, ID_PARTITION_DELETE, ID_PARTITION_REFORMAT,
                                          ID_PARTITION_CREATE_EXTENDED, ID_PARTITION_LABEL, 0,
                                          ID_VOLUME_FORMAT, ID_VOLUME_CONVERT, ID_VOLUME_EJECT,
                                          ID_VOLUME_ASSIGN};

// The commands whose enabling rules the view owns.
bool IsViewCommand(uint32_t id) { return (id >= ID_EXECUTE_REFLECT && id <= ID_VOLUME_ASSIGN) || id == ID_EDIT_UNDO; }

// Menus under any style let the pointer and the arrow keys rest on a greyed item, so that
// its prompt (which says why it is greyed) reaches the status bar and F1 reaches its topic.
class CMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Styles draw no highlight on a greyed item: a frame shows where the keyboard is.
    if (element == CE_MenuItem && (option->state & State_Selected) && !(option->state & State_Enabled)) {
      painter->save();
      painter->setPen(option->palette.color(QPalette::Active, QPalette::Highlight));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(option->rect.adjusted(1, 0, -2, -1));
      painter->restore();
    }
  }
};

// A pane of the information bar whose long text loses its middle rather than its end and
// which never makes the window wider. Pane 4 asks for its fixed minimum only; the device
// pane asks for its whole text, which it gets before pane 4 grows, and gives way down to a
// part of it only where the window is too narrow.
class CElidingPane : public QLabel {
 public:
  CElidingPane(QWidget* parent, bool wholeText) : QLabel(parent), wholeText_(wholeText) {}
  QSize minimumSizeHint() const override {
    const int part = fontMetrics().averageCharWidth() * 16;
    const int w = wholeText_ ? std::min(QLabel::minimumSizeHint().width(), part) : minimumWidth();
    return QSize(w, QLabel::minimumSizeHint().height());
  }
  QSize sizeHint() const override {
    return wholeText_ ? QLabel::sizeHint() : QSize(minimumWidth(), QLabel::sizeHint().height());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const int indent = frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    style()->drawItemText(&painter, contentsRect().adjusted(indent, 0, -indent, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, palette(), isEnabled(),
                          CMainFrame::ShownText(this), foregroundRole());
  }

 private:
  bool wholeText_;
};

}  // namespace

// F1 and help mode inside an open menu, for the item the pointer or the keyboard rests on.
class CMenuHelpFilter : public QObject {
 public:
  explicit CMenuHelpFilter(CMainFrame* frame) : QObject(frame), frame_(frame) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    return menu && frame_->MenuEvent(menu, event);
  }

 private:
  CMainFrame* frame_;
};

int CMainFrame::InformationBarWidth(const QString& device) const {
  const QFontMetrics fm(devicePane_->font());
  auto framed = [&](int text) { return text + fm.horizontalAdvance(QLatin1Char('x')) + 2 * devicePane_->frameWidth(); };
  // Panes 0 to 3 and 4 at their widths, the device whole, and the bar's gaps with slack.
  int width = framed(fm.horizontalAdvance(device)) + panes_[4]->minimumWidth();
  for (int i = 0; i < 4; ++i) width += panes_[i]->minimumWidth();
  return width + 6 * 8 + 16;
}

QString CMainFrame::ShownText(const QLabel* pane) {
  if (!pane) return {};
  const int indent = pane->frameWidth() > 0 ? pane->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  const int room = pane->contentsRect().width() - 2 * indent;
  return pane->fontMetrics().elidedText(pane->text(), Qt::ElideMiddle, std::max(room, 0));
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  // The caption is the application name and never shows a document.
  const QString name = Text(CStringTable::ApplicationName());
  setWindowTitle(name);
  setObjectName(QStringLiteral("MainFrame"));
  charWidth_ = CTextMetrics::MaxCharWidth(font());
  lockKeys_ = CLockKeys::Query;

  BuildMenu();
  BuildToolBar();
  BuildStatusBars();
  BuildAccelerators();

  client_ = new QWidget(this);
  clientLayout_ = new QVBoxLayout(client_);
  clientLayout_->setContentsMargins(0, 0, 0, 0);
  clientLayout_->setSpacing(0);
  clientLayout_->addStretch(1);
  clientLayout_->addWidget(informationBar_);
  setCentralWidget(client_);

  // The toolbar's rules are re-read between events, as an idle update would.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
  idle->start(250);
  UpdateCommands();
  UpdateIndicators();
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::MakeAction(uint32_t id, const QString& text) {
  auto* action = new QAction(text, this);
  action->setData(id);
  // Command prompt: status text, then tool tip.
  const std::string_view status = CStringTable::Field(id, 0);
  const std::string_view tip = CStringTable::Field(id, 1);
  if (!status.empty()) action->setStatusTip(Text(status));
  if (!tip.empty()) action->setToolTip(Text(tip));
  connect(action, &QAction::triggered, this, [this, id] { OnAction(id); });
  actions_.insert(id, action);
  return action;
}

QAction* CMainFrame::Action(uint32_t id) const { return actions_.value(id, nullptr); }

void CMainFrame::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("menu128"));
  QMenu* execute = bar->addMenu(QStringLiteral("&Execute"));
  execute->addAction(MakeAction(ID_EXECUTE_REFLECT, QStringLiteral("&Reflect")));
  execute->addAction(MakeAction(ID_EXECUTE_CANCEL, QStringLiteral("&Cancel")));
  execute->addSeparator();
  execute->addAction(MakeAction(ID_APP_EXIT, QStringLiteral("E&xit KELVORAN")));

  QMenu* partition = bar->addMenu(QStringLiteral("&Partition"));
  partition->addAction(MakeAction(ID_PARTITION_CREATE, QStringLiteral("&Create")));
  partition->addAction(MakeAction(ID_PARTITION_DELETE, QStringLiteral("&Delete")));
  partition->addAction(MakeAction(ID_PARTITION_REFORMAT, QStringLiteral("&Reformat")));
  partition->addAction(MakeAction(ID_PARTITION_CREATE_EXTENDED, QStringLiteral("Create &Extended")));
  partition->addSeparator();
  partition->addAction(MakeAction(ID_PARTITION_LABEL, QStringLiteral("&Label")));
  partition->addSeparator();
  QAction* undo = MakeAction(ID_EDIT_UNDO, QStringLiteral("&Undo"));
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  undo->setShortcutContext(Qt::WindowShortcut);
  partition->addAction(undo);

  QMenu* volume = bar->addMenu(QStringLiteral("&Volume"));
  volume->addAction(MakeAction(ID_VOLUME_FORMAT, QStringLiteral("&Format")));
  volume->addSeparator();
  volume->addAction(MakeAction(ID_VOLUME_CONVERT, QStringLiteral("&Convert Disk")));
  volume->addSeparator();
  volume->addAction(MakeAction(ID_VOLUME_EJECT, QStringLiteral("&Eject")));
  volume->addSeparator();
  volume->addAction(MakeAction(ID_VOLUME_ASSIGN, QStringLiteral("&Assign Drive")));

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->addAction(MakeAction(ID_HELP_INDEX, QStringLiteral("&Index")));
  help->addAction(MakeAction(ID_HELP_USING, QStringLiteral("How to &use Help")));
  help->addSeparator();
  help->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("&About...")));

  menuStyle_ = new CMenuStyle;
  menuStyle_->setParent(this);
  auto* filter = new CMenuHelpFilter(this);
  for (QMenu* menu : {execute, partition, volume, help}) {
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
    menu->setStyle(menuStyle_);
    menu->installEventFilter(filter);
    menus_.append(menu);
  }
}

void CMainFrame::BuildToolBar() {
  toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
  toolBar_->setObjectName(QString::number(AFX_IDW_TOOLBAR));
  toolBar_->setIconSize(QSize(CToolbarImages::kWidth, CToolbarImages::kHeight));
  toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
  toolBar_->setMovable(true);
  for (uint32_t id : kToolBarButtons) {
    if (id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    toolBar_->addAction(Action(id));
  }
  SetToolBarIcons();
  addToolBar(Qt::TopToolBarArea, toolBar_);
}

void CMainFrame::SetToolBarIcons() {
  QImage strip = CToolbarImages::Strip();
  const QColor ground = palette().color(QPalette::Window);
  // The images' black lines (the whole Eject symbol) vanish on a dark toolbar: there they
  // take the theme's own text colour.
  const QColor ink = CPartitionBrushes::TextOn(QColor(Qt::black), ground);
  if (ink != QColor(Qt::black)) {
    for (int y = 0; y < strip.height(); ++y)
      for (int x = 0; x < strip.width(); ++x)
        if (strip.pixel(x, y) == qRgba(0, 0, 0, 255)) strip.setPixel(x, y, ink.rgba());
  }
  // The greyed image is made from this one, not left to the style: a style dims black
  // lines, and recoloured ones would still look enabled. Grey, a third of the way from the
  // bar's colour, on either palette.
  QImage greyed = strip;
  for (int y = 0; y < greyed.height(); ++y)
    for (int x = 0; x < greyed.width(); ++x) {
      const QRgb p = greyed.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      const int g = qGray(p);
      auto mix = [g](int base) { return base + (g - base) / 3; };
      greyed.setPixel(x, y, qRgba(mix(ground.red()), mix(ground.green()), mix(ground.blue()), qAlpha(p)));
    }
  int image = 0;
  for (uint32_t id : kToolBarButtons) {
    if (id == 0) continue;
    const QRect cell(image * CToolbarImages::kWidth, 0, CToolbarImages::kWidth, CToolbarImages::kHeight);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(strip.copy(cell)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(greyed.copy(cell)), QIcon::Disabled);
    Action(id)->setIcon(icon);
    ++image;
  }
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && toolBar_) SetToolBarIcons();
}

void CMainFrame::UpdateIndicators() {
  const int state = lockKeys_ ? lockKeys_() : -1;
  for (int i = 0; i < 3; ++i) {
    if (!indicators_[i]) continue;
    // Lit keys show their names; a system that cannot tell leaves the panes empty.
    const QString text = state >= 0 && (state & (1 << i)) ? indicators_[i]->property("indicator").toString() : QString();
    if (indicators_[i]->text() != text) indicators_[i]->setText(text);
  }
}

void CMainFrame::BuildStatusBars() {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QString::number(AFX_IDW_STATUS_BAR));
  setStatusBar(statusBar_);
  const QString idle = Text(CStringTable::Load(IDS_IDLE_PROMPT));
  // Whenever a command prompt goes away the idle prompt comes back.
  connect(statusBar_, &QStatusBar::messageChanged, this, [this, idle](const QString& text) {
    if (text.isEmpty()) statusBar_->showMessage(idle);
  });
  statusBar_->showMessage(idle);
  const QFontMetrics fm(statusBar_->font());
  const uint32_t ids[3] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
  const char* texts[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    auto* pane = new QLabel(statusBar_);
    pane->setObjectName(QString::number(ids[i]));
    pane->setProperty("indicator", QString::fromLatin1(texts[i]));
    pane->setFixedWidth(fm.horizontalAdvance(QString::fromLatin1(texts[i])) + 8);
    pane->setAlignment(Qt::AlignCenter);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    indicators_[i] = pane;
    statusBar_->addPermanentWidget(pane);
  }

  informationBar_ = new QStatusBar(this);
  informationBar_->setObjectName(QString::number(ID_INFORMATION_BAR));
  informationBar_->setSizeGripEnabled(false);
  const int widths[5] = {10, 7, 7, 2, 11};
  for (int i = 0; i < 5; ++i) {
    auto* pane = i == 4 ? new CElidingPane(informationBar_, false) : new QLabel(informationBar_);
    pane->setTextFormat(Qt::PlainText);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setObjectName(QStringLiteral("pane%1").arg(i));
    if (i == 4) {
      pane->setMinimumWidth(widths[i] * charWidth_);
      informationBar_->addWidget(pane, 1);
    } else {
      pane->setFixedWidth(widths[i] * charWidth_);
      informationBar_->addWidget(pane, 0);
    }
    panes_[i] = pane;
  }
  // The device a drive is attached to has a pane of its own: before anything else of the
  // bar it gets the width of its whole name.
  devicePane_ = new CElidingPane(informationBar_, true);
  devicePane_->setTextFormat(Qt::PlainText);
  devicePane_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  devicePane_->setObjectName(QStringLiteral("paneDevice"));
  informationBar_->addWidget(devicePane_, 0);
  devicePane_->hide();
}

QLabel* CMainFrame::InformationPane(int pane) const { return pane >= 0 && pane < 5 ? panes_[pane] : nullptr; }

QLabel* CMainFrame::IndicatorPane(uint32_t id) const {
  if (id < ID_INDICATOR_CAPS || id > ID_INDICATOR_SCRL) return nullptr;
  return indicators_[id - ID_INDICATOR_CAPS];
}

void CMainFrame::BuildAccelerators() {
  struct KEY {
    QKeySequence key;
    uint32_t id;
  };
  const KEY keys[] = {{QKeySequence(Qt::Key_Right), ID_NEXT_SELECTION},
                      {QKeySequence(Qt::Key_Tab), ID_NEXT_SELECTION},
                      {QKeySequence(Qt::Key_Left), ID_PREVIOUS_SELECTION},
                      {QKeySequence(Qt::SHIFT | Qt::Key_Backtab), ID_PREVIOUS_SELECTION},
                      {QKeySequence(Qt::Key_Backtab), ID_PREVIOUS_SELECTION},
                      {QKeySequence(Qt::Key_F1), ID_HELP},
                      {QKeySequence(Qt::SHIFT | Qt::Key_F1), ID_CONTEXT_HELP},
                      {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
                      {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE}};
  for (const KEY& k : keys) {
    QAction* action = Action(k.id);
    if (!action) {
      action = new QAction(this);
      action->setData(k.id);
      const std::string_view status = CStringTable::Field(k.id, 0);
      if (!status.empty()) action->setStatusTip(Text(status));
      const uint32_t id = k.id;
      connect(action, &QAction::triggered, this, [this, id] { OnAction(id); });
      actions_.insert(id, action);
      addAction(action);
    }
    QList<QKeySequence> shortcuts = action->shortcuts();
    shortcuts.append(k.key);
    action->setShortcuts(shortcuts);
    action->setShortcutContext(Qt::WindowShortcut);
  }
}

void CMainFrame::SetView(QWidget* view, CCommandTarget* target) {
  if (view_) {
    clientLayout_->removeWidget(view_);
  } else {
    clientLayout_->takeAt(0);  // the placeholder stretch
  }
  view_ = view;
  target_ = target;
  if (view_) {
    clientLayout_->insertWidget(0, view_, 1);
    view_->setFocus();
  } else {
    clientLayout_->insertStretch(0, 1);
  }
  UpdateCommands();
}

void CMainFrame::UpdateCommands() {
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    if (!IsViewCommand(it.key())) continue;
    const bool enabled = target_ != nullptr && target_->IsCommandEnabled(it.key());
    it.value()->setEnabled(enabled);
    // A greyed command's prompt says why, in one line.
    QString prompt = Text(CStringTable::Field(it.key(), 0));
    const uint32_t why = enabled || !target_ ? 0 : target_->DisabledReason(it.key());
    if (why != 0) prompt += QStringLiteral(": ") + Text(CStringTable::Load(why));
    if (it.value()->statusTip() != prompt) it.value()->setStatusTip(prompt);
  }
}

bool CMainFrame::RunCommand(uint32_t id) {
  if (IsViewCommand(id)) {
    // A command that does not come from a control is checked against its rule first.
    if (!target_ || !target_->IsCommandEnabled(id)) return false;
  }
  OnAction(id);
  return true;
}

void CMainFrame::OnAction(uint32_t id) {
  switch (id) {
    case ID_APP_EXIT:
      close();
      return;
    case ID_APP_ABOUT: {
      CAboutDlg about(this);
      about.exec();
      return;
    }
    case ID_HELP_INDEX:
    case ID_DEFAULT_HELP:
      ShowHelp(0);
      return;
    case ID_HELP_USING:
      ShowHelp(ID_HELP_USING);
      return;
    case ID_HELP:
      OnHelp();
      return;
    case ID_CONTEXT_HELP:
      EnterHelpMode();
      return;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
      return;  // a single pane: nothing to move to
    default:
      if (target_) {
        target_->OnCommand(id);
        UpdateCommands();
      }
      return;
  }
}

void CMainFrame::OnHelp() {
  const int32_t topic = target_ ? target_->HelpContext() : 0;
  ShowHelp(topic > 0 ? static_cast<uint32_t>(topic) : 0);
}

void CMainFrame::EnterHelpMode() {
  if (helpMode_) return;
  helpMode_ = true;
  QApplication::setOverrideCursor(Qt::WhatsThisCursor);
  qApp->installEventFilter(this);
}

void CMainFrame::LeaveHelpMode() {
  if (!helpMode_) return;
  helpMode_ = false;
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
}

uint32_t CMainFrame::TopicAt(QWidget* widget, const QPoint& global) const {
  for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
    const QVariant topic = w->property("helpTopic");
    if (topic.isValid()) return topic.toUInt();
    // A menu's or the toolbar's command has the topic of that command.
    if (auto* menu = qobject_cast<QMenu*>(w)) {
      if (QAction* a = menu->actionAt(menu->mapFromGlobal(global)); a && a->data().isValid())
        return HELP_COMMAND_BASE + a->data().toUInt();
      return 0;
    }
    if (auto* button = qobject_cast<QToolButton*>(w); button && button->defaultAction() &&
                                                        button->defaultAction()->data().isValid())
      return HELP_COMMAND_BASE + button->defaultAction()->data().toUInt();
  }
  return 0;
}

void CMainFrame::CloseMenus() {
  for (QMenu* menu : menus_)
    if (menu->isVisible()) menu->close();
}

bool CMainFrame::MenuEvent(QMenu* menu, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  // F1 on an item, greyed or not, or Enter on it in help mode: that command's topic.
  const bool help = key == Qt::Key_F1 || (helpMode_ && (key == Qt::Key_Return || key == Qt::Key_Enter));
  if (!help) return false;
  QAction* action = menu->activeAction();
  const uint32_t topic =
      action && action->data().isValid() ? HELP_COMMAND_BASE + action->data().toUInt() : 0;
  LeaveHelpMode();
  CloseMenus();
  ShowHelp(topic);
  return true;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (!helpMode_ && !swallowRelease_) return false;
  if (swallowRelease_) {
    // The release of the help click would act on what it landed on.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    swallowRelease_ = false;
    qApp->removeEventFilter(this);
    return true;
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    LeaveHelpMode();
    CloseMenus();
    return true;
  }
  if (event->type() != QEvent::MouseButtonPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();
  // A menu title opens its menu, still in help mode: the click on an item gives its topic.
  if (auto* bar = qobject_cast<QMenuBar*>(widget); bar && bar->window() == this) {
    QAction* title = bar->actionAt(bar->mapFromGlobal(global));
    if (title && title->menu()) return false;
  }
  auto* menu = qobject_cast<QMenu*>(widget);
  // A press beyond an open menu closes it, as it would outside help mode.
  if (menu && !menu->rect().contains(menu->mapFromGlobal(global))) return false;
  const uint32_t topic = widget->window() == this || menu ? TopicAt(widget, global) : 0;
  LeaveHelpMode();
  CloseMenus();
  swallowRelease_ = true;
  qApp->installEventFilter(this);
  ShowHelp(topic);
  return true;
}

void CMainFrame::ShowHelp(uint32_t topic) {
  if (help_) help_(topic);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (target_ && !target_->CanCloseFrame()) {
    event->ignore();
    return;
  }
  event->accept();
}
