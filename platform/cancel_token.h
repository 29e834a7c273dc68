#pragma once
#include <condition_variable>
#include <mutex>

namespace platform {

// A stop flag that a waiting thread can be woken by. The drive's stop cancels it before
// it waits for the worker, so a worker blocked in a send can never hold the stop up.
class CancelToken {
 public:
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
  }
  bool IsCancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  // Waits until done() holds or the token is cancelled; done() is evaluated under the
  // token's mutex, so whoever makes it true must call Notify() after.
  template <typename Pred>
  bool WaitFor(Pred done) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return cancelled_ || done(); });
    return !cancelled_ || done();
  }
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

}  // namespace platform
