#pragma once
// The main view: one disk row per drive stacked from the top, the selection (a row, or
// an item of the edit drive's map), the keyboard, scrolling, the blink of running
// reflects and the texts of the partition information bar.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/edit_session.h"
#include "platform/ui_services.h"
#include "ui/command_target.h"
#include "ui/row_host.h"

class CDiskRow;
class CEditCommands;
class CViewDocument;
class QScrollBar;

class CKELVORANView : public QWidget, public CRowHost, public CCommandTarget {
  Q_OBJECT

 public:
  CKELVORANView(CViewDocument& document, platform::IUserInterface& ui, QWidget* parent = nullptr);
  ~CKELVORANView() override;

  // First layout, once the document has its drives.
  void OnInitialUpdate();

  // CRowHost
  QWidget* RowParent() override;
  QWidget* FocusWindow() override { return this; }
  QFont ViewFont() const override { return font(); }
  int CharWidth() const override { return charWidth; }
  int CharHeight() const override { return charHeight; }
  int UsableWidth() const override { return usableWidth; }
  QColor BackgroundColour() const override { return QColor(192, 192, 192); }
  QColor TextColour() const override { return textColour_; }
  int EditRow() const override { return editRow; }
  int SelectedRow() const override { return selectedRow; }
  int SelectedColumn() const override { return selectedColumn; }
  void Select(int row, int column) override;
  void Activate(int row, int column) override;
  void ClickRow(int row) override;
  bool GetScsiAddress(int drive, SCSI_ADDRESS* address) override;
  QString DeviceText(int drive) override;
  bool InPhysicalFormat(int drive) override;
  MO_LAYOUT_VIEW* GetLayoutView(int drive) override;
  std::string ContentsText(int drive) override;

  // CCommandTarget
  bool OnCommand(uint32_t id) override;
  bool IsCommandEnabled(uint32_t id) override;
  uint32_t DisabledReason(uint32_t id) override;
  int32_t HelpContext() override;
  bool CanCloseFrame() override;

  // The handler of the edit commands with dialogs; null leaves them without effect.
  void SetEditCommands(CEditCommands* commands) { editCommands_ = commands; }

  void UpdateRow(int row, int active);
  void RefreshEditRow();
  int CancelPendingEdit();
  void NextSelection();
  void PreviousSelection();
  // drive: the drive whose data the question is about; its device is named under the text.
  int Ask(uint32_t message, int32_t topic, int drive = -1);
  // A reflect was accepted: one more to blink for.
  void StartProgress();
  void StopProgressTimer(int force);
  // WM_MO_REFLECT from a drive's worker; -1 when it concerns no busy row.
  int64_t OnReflectMessage(uint64_t drive, int64_t lParam);
  void OnBlinkTimer();

  CDiskRow* Row(int i) const { return i >= 0 && i < rowCount ? rows_[i].get() : nullptr; }
  QScrollBar* VerticalBar() const { return scrollBar_; }
  int FirstVisible() const { return firstVisible_; }
  int PageRows() const { return pageRows_; }
  bool Scrolling() const { return scrolling_ != 0; }
  int TimerId() const { return timer_; }
  int ActiveReflects() const { return activeReflects_; }
  // The texts of the information bar for the current selection: its five panes, then the
  // device of an attached drive.
  static constexpr int kInformationTexts = 6;
  void PartitionTexts(QString texts[kInformationTexts]);

  int rowCount = 0;
  int editRow = -1;
  int selectedRow = -1;
  int selectedColumn = -1;
  uint32_t commandFlags = 0;
  int charWidth = 0;
  int charHeight = 0;
  int usableWidth = 0;
  int rowHeight = 0;

 signals:
  void SelectionChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void Layout();
  // What the enabling rules read, from the selection and the document.
  EDIT_RULE_STATE RuleState();
  void ScrollTo(int position);
  void ShowPartitionInformation();
  bool IsValidRow(int row) const { return row >= 0 && row < rowCount; }
  bool AnyRowEnabled() const;
  void PostCommand(uint32_t id);

  CViewDocument& document_;
  CEditCommands* editCommands_ = nullptr;
  platform::IUserInterface& ui_;
  QWidget* content_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  std::vector<std::unique_ptr<CDiskRow>> rows_;
  QColor textColour_;
  int scrollBarWidth_ = 0;
  int activeReflects_ = 0;
  int timer_ = 0;
  int firstVisible_ = 0;
  int pageRows_ = 0;
  int inLayout_ = 0;
  int scrolling_ = 0;
  int position_ = 0;
  int wheelDelta_ = 0;  // eighths of a degree not yet turned into a row
};
