#include "platform/message_queue.h"

#include <algorithm>
#include <optional>

namespace platform {

MessageQueue::MessageQueue() : uiThread_(std::this_thread::get_id()) {}

MessageQueue::~MessageQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& call : queue_) Finish(*call, CallState::kDropped);
  queue_.clear();
}

void MessageQueue::BindToCurrentThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  uiThread_ = std::this_thread::get_id();
}

bool MessageQueue::IsUiThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uiThread_ == std::this_thread::get_id();
}

bool MessageQueue::RegisterWindow(WindowId id, Handler handler) {
  if (id == 0 || !handler) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_.emplace(id, std::make_shared<const Handler>(std::move(handler))).second;
}

void MessageQueue::UnregisterWindow(WindowId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(id);
  auto gone = std::stable_partition(queue_.begin(), queue_.end(),
                                    [id](const std::shared_ptr<Call>& call) { return call->window != id; });
  for (auto it = gone; it != queue_.end(); ++it) Finish(**it, CallState::kDropped);
  queue_.erase(gone, queue_.end());
}

bool MessageQueue::HasWindow(WindowId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_.count(id) != 0;
}

void MessageQueue::SetWakeCallback(std::function<void()> wake) {
  auto shared = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(shared);
}

std::shared_ptr<const MessageQueue::Handler> MessageQueue::FindHandler(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

void MessageQueue::Enqueue(const std::shared_ptr<Call>& call) {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(call);
    wake = wake_;
  }
  workArrived_.notify_all();
  // Outside the lock: the toolkit's wake may post an event or even pump right away.
  if (wake) (*wake)();
}

void MessageQueue::Finish(Call& call, CallState state) {
  call.state = state;
  if (!call.abandoned) call.finished.notify_all();
}

bool MessageQueue::PostMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  auto call = std::make_shared<Call>();
  call->window = window;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!FindHandler(window)) return false;
  }
  Enqueue(call);
  return true;
}

bool MessageQueue::SendMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                               CancelToken* cancel) {
  return Send(window, message, wParam, lParam, cancel, nullptr);
}

bool MessageQueue::Send(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                        CancelToken* cancel, int64_t* result) {
  if (IsUiThread()) {
    // Queuing would wait for ourselves: run it here, as a send to a window of one's own thread does.
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = FindHandler(window);
    }
    if (!handler || (cancel && cancel->IsCancelled())) return false;
    int64_t value = (*handler)(message, wParam, lParam);
    if (result) *result = value;
    return true;
  }

  auto call = std::make_shared<Call>();
  call->window = window;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  call->isSend = true;
  call->cancel = cancel;

  // Set up before the last look at the token, so that a cancel in between still wakes us.
  std::optional<CancelToken::Waker> waker;
  if (cancel) {
    Call* raw = call.get();
    waker.emplace(*cancel, [this, raw] {
      { std::lock_guard<std::mutex> lock(mutex_); }
      raw->finished.notify_all();
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!FindHandler(window) || (cancel && cancel->IsCancelled())) return false;
  }
  Enqueue(call);

  std::unique_lock<std::mutex> lock(mutex_);
  call->finished.wait(lock, [&] {
    return call->state == CallState::kDone || call->state == CallState::kDropped ||
           (cancel && cancel->IsCancelled());
  });
  if (call->state == CallState::kDone) {
    if (result) *result = call->result;
    return true;
  }
  // Cancelled or dropped. A call still queued must never run now, and one that is running
  // must not reach back to a token that may be gone once we return.
  call->abandoned = true;
  call->cancel = nullptr;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), call), queue_.end());
  return false;
}

size_t MessageQueue::Pump() {
  if (!IsUiThread()) return 0;
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    budget = queue_.size();
  }
  size_t ran = 0;
  for (; budget > 0; --budget) {
    std::shared_ptr<Call> call;
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      call = std::move(queue_.front());
      queue_.pop_front();
      if (call->abandoned) continue;
      // The sender may not have woken from its cancel yet; the call is dead all the same.
      if (call->cancel && call->cancel->IsCancelled()) {
        Finish(*call, CallState::kDropped);
        continue;
      }
      handler = FindHandler(call->window);
      if (!handler) {
        Finish(*call, CallState::kDropped);
        continue;
      }
      call->state = CallState::kRunning;
    }
    int64_t value = (*handler)(call->message, call->wParam, call->lParam);
    ++ran;
    std::lock_guard<std::mutex> lock(mutex_);
    call->result = value;
    Finish(*call, CallState::kDone);
  }
  return ran;
}

bool MessageQueue::WaitForWork(std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return workArrived_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

size_t MessageQueue::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace platform
