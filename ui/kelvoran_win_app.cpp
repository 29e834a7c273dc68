#include "ui/kelvoran_win_app.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <QString>

#include "app/kelvoran_doc.h"
#include "app/string_table.h"
#include "platform/machine/machine.h"
#include "ui/document_adapter.h"
#include "ui/edit_commands.h"
#include "ui/foreground_server.h"
#include "ui/help_window.h"
#include "ui/kelvoran_view.h"
#include "ui/main_frame.h"
#include "ui/qt_message_pump.h"

CKELVORANWinApp::CKELVORANWinApp(machine::Machine& machine, const QString& helpFile)
    : machine_(machine),
      app_(WithUserInterface(machine, ui_, queue_)),
      helpFile_(helpFile.isEmpty() ? CHelpWindow::DefaultFile() : helpFile) {
  pump_ = std::make_unique<CQtMessagePump>(queue_);
  const QString runDir = QString::fromStdString(machine_.paths().RunDir());
  ui_.SetRemoteForeground([runDir](platform::WindowId window) { return CForegroundServer::Request(runDir, window); });
  ui_.SetHelpHandler([this](uint32_t topic) { ShowHelp(topic); });
}

const platform::Host& CKELVORANWinApp::WithUserInterface(machine::Machine& machine, CQtUserInterface& ui,
                                                        platform::MessageQueue& queue) {
  machine.host().ui = &ui;
  machine.host().windows = &queue;
  return machine.host();
}

CKELVORANWinApp::~CKELVORANWinApp() {
  if (server_) server_->Close();
  server_.reset();
  if (frame_) {
    app_.SetSharedMainWindow(0);
    ui_.UnregisterWindow(MainWindowId());
  }
  if (adapter_) adapter_->Detach();
  if (view_) view_->SetEditCommands(nullptr);
  editCommands_.reset();
  if (view_) ui_.UnregisterWindow(CDocumentAdapter::WindowOf(view_));
  // The view goes first; the drives' workers are stopped with the document after it, and
  // whatever they still post finds no window.
  delete help_.data();
  frame_.reset();
  view_ = nullptr;
  document_.reset();
  adapter_.reset();
  pump_.reset();
  machine_.host().ui = nullptr;
  machine_.host().windows = nullptr;
}

std::unique_ptr<QSettings> CKELVORANWinApp::ProfileSettings() {
  return std::make_unique<QSettings>(QSettings::UserScope, QApplication::organizationName(), ProfileName());
}

uint64_t CKELVORANWinApp::MainWindowId() { return static_cast<uint64_t>(QCoreApplication::applicationPid()); }

void CKELVORANWinApp::ShowHelp(uint32_t topic) {
  if (!help_) help_ = new CHelpWindow(helpFile_, frame_.get());
  help_->ShowTopic(topic);
}

bool CKELVORANWinApp::InitInstance() {
  const std::string_view name = CStringTable::ApplicationName();
  // The per-user settings live under the organisation "Harwick", profile "Brisvane"; the
  // application name stays the program's, which is the caption of its boxes and window.
  QApplication::setOrganizationName(QStringLiteral("Harwick"));
  QApplication::setApplicationName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  if (app_.RunStartupChecks() != 1) return false;

  document_ = std::make_unique<CKELVORANDoc>(machine_.host(), app_);
  if (document_->OnNewDocument() != 1) {
    document_.reset();
    return false;
  }
  adapter_ = std::make_unique<CDocumentAdapter>(*document_, queue_);
  frame_ = std::make_unique<CMainFrame>();
  view_ = new CKELVORANView(*adapter_, ui_, frame_.get());
  editCommands_ = std::make_unique<CEditCommands>(*view_, *adapter_, *adapter_, ui_, *machine_.host().dosDevices);
  view_->SetEditCommands(editCommands_.get());
  frame_->SetView(view_, view_);
  frame_->SetHelpHandler([this](uint32_t topic) { ShowHelp(topic); });
  if (!adapter_->Attach(view_, frame_.get())) return false;
  ui_.RegisterWindow(CDocumentAdapter::WindowOf(view_), view_);
  ui_.RegisterWindow(MainWindowId(), frame_.get());

  // Wide enough for the information bar to name the longest attached device whole.
  int width = 820;
  for (int i = 0; i < adapter_->DriveCount(); ++i)
    width = std::max(width, frame_->InformationBarWidth(QString::fromStdString(adapter_->DeviceText(i))));
  frame_->resize(width, 520);
  frame_->show();
  view_->OnInitialUpdate();
  // Room for every row up to four of them; more scroll.
  const int rows = std::min(std::max(view_->rowCount, 1), 4);
  const int wanted = view_->charHeight + rows * view_->rowHeight + view_->charHeight / 2;
  frame_->resize(frame_->width(), frame_->height() - view_->height() + wanted);
  // A small screen, or a large scale factor (2 on 1280 x 1024 leaves 640 x 512), gets a
  // window that fits it, less the window manager's frame; the rows scroll inside it.
  if (const QScreen* screen = frame_->screen()) {
    const QRect room = screen->availableGeometry();
    const QSize decoration = frame_->frameGeometry().size() - frame_->geometry().size();
    const int width = std::min(frame_->width(), room.width() - decoration.width());
    const int height = std::min(frame_->height(), room.height() - decoration.height());
    if (width != frame_->width() || height != frame_->height()) {
      frame_->resize(width, height);
      frame_->move(room.topLeft());
    }
  }

  app_.SetSharedMainWindow(MainWindowId());
  server_ = std::make_unique<CForegroundServer>();
  server_->Listen(QString::fromStdString(machine_.paths().RunDir()), MainWindowId(), frame_.get());
  return true;
}
