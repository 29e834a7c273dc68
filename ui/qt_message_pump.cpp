#include "ui/qt_message_pump.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/message_queue.h"

CQtMessagePump::CQtMessagePump(platform::MessageQueue& queue)
    : queue_(queue), target_(std::make_shared<std::atomic<platform::MessageQueue*>>(&queue)) {
  queue_.BindToCurrentThread();
  auto target = target_;
  queue_.SetWakeCallback([target] {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !target->load()) return;
    QMetaObject::invokeMethod(
        app,
        [target] {
          if (platform::MessageQueue* q = target->load()) q->Pump();
        },
        Qt::QueuedConnection);
  });
  // Calls queued before the pump existed.
  if (queue_.QueuedCount() != 0)
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target] {
          if (platform::MessageQueue* q = target->load()) q->Pump();
        },
        Qt::QueuedConnection);
}

CQtMessagePump::~CQtMessagePump() {
  target_->store(nullptr);
  queue_.SetWakeCallback(nullptr);
}
