#include "ui/foreground_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {
const QByteArray kRequest = QByteArrayLiteral("raise\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
}  // namespace

CForegroundServer::CForegroundServer(QObject* parent) : QObject(parent) {}

CForegroundServer::~CForegroundServer() { Close(); }

QString CForegroundServer::SocketPath(const QString& runDir, uint64_t window) {
  return runDir + QStringLiteral("/window-%1.sock").arg(window);
}

bool CForegroundServer::Listen(const QString& runDir, uint64_t window, QWidget* target) {
  Close();
  target_ = target;
  const QString path = SocketPath(runDir, window);
  // A socket left by a copy that died under the same id.
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &CForegroundServer::OnConnection);
  return true;
}

void CForegroundServer::Close() {
  if (!server_) return;
  const QString path = server_->fullServerName();
  server_->close();
  delete server_;
  server_ = nullptr;
  QLocalServer::removeServer(path);
}

void CForegroundServer::OnConnection() {
  while (server_ && server_->hasPendingConnections()) {
    QLocalSocket* socket = server_->nextPendingConnection();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // One short line; anything longer or different is dropped with the connection.
      if (socket->bytesAvailable() < kRequest.size()) return;
      const QByteArray line = socket->read(kRequest.size());
      if (line == kRequest && target_) {
        QWidget* top = target_->window();
        if (top->isMinimized()) top->showNormal();
        top->show();
        top->raise();
        top->activateWindow();
        ++served_;
        socket->write(kAnswer);
        socket->flush();
        emit Raised();
      }
      socket->disconnectFromServer();
    });
  }
}

bool CForegroundServer::Request(const QString& runDir, uint64_t window, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath(runDir, window));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kRequest);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (answer.size() < kAnswer.size() && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  return answer.startsWith(kAnswer);
}
