#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui_services.h"

namespace platform {

// The window messages of the program over a plain queue, free of any toolkit: windows are
// registered with a handler, workers post and send to them, and the user-interface thread
// runs the queued calls in Pump(). A toolkit drives it by setting the wake callback (which
// may be called from any thread) to something that makes its own loop call Pump().
//
// A send waits for its call to run on the user-interface thread, but gives up as soon as
// its cancel token is cancelled; a call whose sender gave up never runs. That is what lets
// a stop on the user-interface thread cancel, then join a worker that is blocked in a send.
class MessageQueue : public IWindows {
 public:
  using Handler = std::function<int64_t(uint32_t message, uint64_t wParam, int64_t lParam)>;

  // The constructing thread is the user-interface thread until BindToCurrentThread.
  MessageQueue();
  ~MessageQueue() override;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void BindToCurrentThread();
  bool IsUiThread() const;

  // false when id is 0 or already registered.
  bool RegisterWindow(WindowId id, Handler handler);
  // Drops the window's queued calls; their senders return false.
  void UnregisterWindow(WindowId id);
  bool HasWindow(WindowId id) const;

  void SetWakeCallback(std::function<void()> wake);

  bool PostMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) override;
  bool SendMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                   CancelToken* cancel) override;
  // As SendMessage, also giving the handler's result when it ran.
  bool Send(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam, CancelToken* cancel,
            int64_t* result);

  // Runs, on the user-interface thread, the calls that were queued when it began (calls
  // queued meanwhile wait for the next wake). Handlers may pump again, post, send, and
  // register or unregister windows. Returns the number of handlers run; 0 and nothing run
  // when called from another thread.
  size_t Pump();
  // For loops without a toolkit: waits until a call is queued or the time is up.
  bool WaitForWork(std::chrono::microseconds timeout);
  size_t QueuedCount() const;

 private:
  enum class CallState { kQueued, kRunning, kDone, kDropped };
  struct Call {
    WindowId window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    bool isSend = false;
    // Valid only while the sender waits, i.e. while state is kQueued or kRunning and
    // abandoned is false; read under the queue's mutex.
    CancelToken* cancel = nullptr;
    bool abandoned = false;  // the sender gave up: never run, never signal
    CallState state = CallState::kQueued;
    int64_t result = 0;
    std::condition_variable finished;
  };

  std::shared_ptr<const Handler> FindHandler(WindowId id) const;  // caller holds mutex_
  void Enqueue(const std::shared_ptr<Call>& call);                 // caller holds nothing
  void Finish(Call& call, CallState state);                         // caller holds mutex_

  mutable std::mutex mutex_;
  std::condition_variable workArrived_;
  std::map<WindowId, std::shared_ptr<const Handler>> windows_;
  std::deque<std::shared_ptr<Call>> queue_;
  std::shared_ptr<const std::function<void()>> wake_;
  std::thread::id uiThread_;  // under mutex_
};

}  // namespace platform
