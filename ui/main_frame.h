#pragma once
// The program's one top-level window: menu, toolbar, status bar and the partition
// information bar around the main view. Commands go to the view it holds.
#include <QMainWindow>
#include <QMap>
#include <cstdint>
#include <functional>

class CCommandTarget;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QVBoxLayout;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The view fills the client area above the information bar.
  void SetView(QWidget* view, CCommandTarget* target);
  QWidget* ActiveView() const { return view_; }

  // The action of a command number, or null.
  QAction* Action(uint32_t id) const;
  QToolBar* ToolBar() const { return toolBar_; }
  QStatusBar* StatusBar() const { return statusBar_; }
  QStatusBar* InformationBar() const { return informationBar_; }
  QLabel* InformationPane(int pane) const;
  // The pane that names the selected drive's device: as wide as its text, hidden when empty.
  QLabel* DevicePane() const { return devicePane_; }
  // The width the information bar wants to show a device's whole name beside the others.
  int InformationBarWidth(const QString& device) const;
  // What a pane shows of its text in its width (a long text loses its middle).
  static QString ShownText(const QLabel* pane);
  QLabel* IndicatorPane(uint32_t id) const;
  // Lock-key states (bit 0 Caps, 1 Num, 2 Scroll), -1 when the system cannot tell; the
  // indicator panes show the states the source gives.
  void SetLockKeySource(std::function<int()> source) { lockKeys_ = std::move(source); UpdateIndicators(); }
  void UpdateIndicators();
  // c of the frame: its font's maximum character width when it was created.
  int CharWidth() const { return charWidth_; }

  // Runs a command as a menu would: only when its rule enables it. true when it ran.
  bool RunCommand(uint32_t id);
  // Re-evaluates every enabling rule (menus opening, the toolbar between events).
  void UpdateCommands();
  // Opens the help at a topic; 0 is the default help (the contents).
  void SetHelpHandler(std::function<void(uint32_t topic)> handler) { help_ = std::move(handler); }
  // F1: the view's help context, else the default help.
  void OnHelp();
  // Shift+F1: the next click shows the topic of what it lands on instead of acting.
  void EnterHelpMode();
  bool InHelpMode() const { return helpMode_; }
  // The topic of a widget of this window at a point of it (global), 0 for the contents.
  uint32_t TopicAt(QWidget* widget, const QPoint& global) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QAction* MakeAction(uint32_t id, const QString& text);
  void BuildMenu();
  void BuildToolBar();
  void SetToolBarIcons();
  friend class CMenuHelpFilter;
  bool MenuEvent(QMenu* menu, QEvent* event);
  void CloseMenus();
  void BuildStatusBars();
  void BuildAccelerators();
  void OnAction(uint32_t id);
  void ShowHelp(uint32_t topic);

  QMap<uint32_t, QAction*> actions_;
  QToolBar* toolBar_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  QStatusBar* informationBar_ = nullptr;
  QLabel* panes_[5] = {};
  QLabel* indicators_[3] = {};
  QLabel* devicePane_ = nullptr;
  QStyle* menuStyle_ = nullptr;
  QList<QMenu*> menus_;
  std::function<int()> lockKeys_;
  QWidget* client_ = nullptr;
  QVBoxLayout* clientLayout_ = nullptr;
  QWidget* view_ = nullptr;
  CCommandTarget* target_ = nullptr;
  int charWidth_ = 0;
  std::function<void(uint32_t)> help_;
  bool helpMode_ = false;
  bool swallowRelease_ = false;
  void LeaveHelpMode();
};
