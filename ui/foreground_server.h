#pragma once
// How a second copy of the program brings the running copy's main window to the front on
// Linux: the running copy listens on a local socket named after its main-window id in the
// machine's run/ folder; the second copy connects and asks. Nothing but that one request
// is read from the socket.
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

class QLocalServer;
class QWidget;

class CForegroundServer : public QObject {
  Q_OBJECT

 public:
  explicit CForegroundServer(QObject* parent = nullptr);
  ~CForegroundServer() override;

  // The socket of a main-window id in a run folder.
  static QString SocketPath(const QString& runDir, uint64_t window);
  // Starts listening for window; a request raises target. false when the socket cannot be
  // made (its path too long, the folder not writable): a second copy then only shows its
  // message.
  bool Listen(const QString& runDir, uint64_t window, QWidget* target);
  void Close();
  // From the second copy: true when the running copy took the request.
  static bool Request(const QString& runDir, uint64_t window, int timeoutMs = 1000);

  int RequestsServed() const { return served_; }

 signals:
  void Raised();

 private:
  void OnConnection();

  QLocalServer* server_ = nullptr;
  QPointer<QWidget> target_;
  int served_ = 0;
};
