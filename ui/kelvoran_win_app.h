#pragma once
// The program with its windows on one machine: the start-up checks of CKELVORANApp with
// real message boxes, then the document, CMainFrame and CKELVORANView, the help window, the
// message queue driven by Qt, and the foreground requests of a second copy.
#include <QPointer>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/kelvoran_app.h"
#include "platform/message_queue.h"
#include "ui/help_window.h"
#include "ui/qt_user_interface.h"

class CDocumentAdapter;
class CEditCommands;
class CForegroundServer;
class CKELVORANDoc;
class CKELVORANView;
class CMainFrame;
class CQtMessagePump;

namespace machine {
class Machine;
}

class CKELVORANWinApp {
 public:
  // Fills the user-interface slots of the machine's host; they are cleared again at
  // destruction. helpFile empty: the file beside the program.
  CKELVORANWinApp(machine::Machine& machine, const QString& helpFile);
  ~CKELVORANWinApp();
  CKELVORANWinApp(const CKELVORANWinApp&) = delete;
  CKELVORANWinApp& operator=(const CKELVORANWinApp&) = delete;

  // true with the main window shown; false after the one message box that says why not
  // (or when the drives could not be started).
  bool InitInstance();

  // This copy's main-window id in the shared storage.
  static uint64_t MainWindowId();

  CKELVORANApp& app() { return app_; }
  CKELVORANDoc* document() const { return document_.get(); }
  CMainFrame* frame() const { return frame_.get(); }
  CKELVORANView* view() const { return view_; }
  CDocumentAdapter* adapter() const { return adapter_.get(); }
  CEditCommands* editCommands() const { return editCommands_.get(); }
  CQtUserInterface& ui() { return ui_; }
  platform::MessageQueue& queue() { return queue_; }
  CHelpWindow* helpWindow() const { return help_; }
  CForegroundServer* foregroundServer() const { return server_.get(); }
  void ShowHelp(uint32_t topic);
  // The framework's per-user settings: "Harwick", "Brisvane". The program stores nothing in
  // them of its own.
  static QString ProfileName() { return QStringLiteral("Brisvane"); }
  static std::unique_ptr<QSettings> ProfileSettings();

 private:
  // The host with this window's services in its user-interface slots, for the app and the
  // document, which keep copies.
  static const platform::Host& WithUserInterface(machine::Machine& machine, CQtUserInterface& ui,
                                                 platform::MessageQueue& queue);

  machine::Machine& machine_;
  platform::MessageQueue queue_;
  CQtUserInterface ui_;
  std::unique_ptr<CQtMessagePump> pump_;
  CKELVORANApp app_;
  std::unique_ptr<CKELVORANDoc> document_;
  std::unique_ptr<CDocumentAdapter> adapter_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CEditCommands> editCommands_;
  CKELVORANView* view_ = nullptr;  // owned by the frame
  QPointer<CHelpWindow> help_;
  std::unique_ptr<CForegroundServer> server_;
  QString helpFile_;
};
