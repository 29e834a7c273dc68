#pragma once
// The user-interface services of the host on Qt: message boxes in the Windows styles with
// their Windows answers, the counted wait cursor, the help window, and bringing a window to
// the front (ours, or the running copy's through its foreground server).
#include <QMap>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/ui_services.h"

class QMessageBox;
class QWidget;

class CQtUserInterface : public platform::IUserInterface {
 public:
  CQtUserInterface();
  ~CQtUserInterface() override;

  // Window ids that boxes may name as owner and that SetForegroundWindow raises here.
  void RegisterWindow(platform::WindowId id, QWidget* widget);
  void UnregisterWindow(platform::WindowId id);
  QWidget* FindWindow(platform::WindowId id) const;

  // Opens the help at a topic; without one, ShowHelp only records the topic.
  void SetHelpHandler(std::function<void(uint32_t topic)> handler) { help_ = std::move(handler); }
  // Asked for a window that is not ours: the running copy's main window. true when the
  // request reached it.
  void SetRemoteForeground(std::function<bool(platform::WindowId)> raise) { remote_ = std::move(raise); }

  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void ShowHelp(uint32_t topic) override;
  bool SetForegroundWindow(platform::WindowId window) override;

  int WaitCursorDepth() const { return waitDepth_; }

  // The box a style asks for (buttons, icon, default button), not yet shown; for the
  // answer of a clicked button see AnswerOf.
  static void SetUpBox(QMessageBox& box, uint32_t style);
  // The Windows answer of a standard button; the box's Escape answer when none was clicked.
  static int AnswerOf(int standardButton, uint32_t style);
  // Windows texts end lines with "\r\n"; Qt wants "\n".
  static QString BoxText(std::string_view text);

 private:
  QMap<platform::WindowId, QPointer<QWidget>> windows_;
  std::function<void(uint32_t)> help_;
  std::function<bool(platform::WindowId)> remote_;
  int waitDepth_ = 0;
};
