#pragma once
// Drives the program's message queue from Qt's event loop: a wake from any thread posts
// one queued call to the application object, which pumps the queue on the user-interface
// thread. Once this object is gone, a wake that was already on its way does nothing.
#include <atomic>
#include <memory>

namespace platform {
class MessageQueue;
}

class CQtMessagePump {
 public:
  // Binds the queue to the calling (user-interface) thread.
  explicit CQtMessagePump(platform::MessageQueue& queue);
  ~CQtMessagePump();
  CQtMessagePump(const CQtMessagePump&) = delete;
  CQtMessagePump& operator=(const CQtMessagePump&) = delete;

 private:
  platform::MessageQueue& queue_;
  std::shared_ptr<std::atomic<platform::MessageQueue*>> target_;
};
