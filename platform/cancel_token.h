#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// A stop flag that a waiting thread can be woken by. The drive's stop cancels it before
// it waits for the worker, so a worker blocked in a send can never hold the stop up.
class CancelToken {
 public:
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_.store(true);
    }
    cv_.notify_all();
    // Wakers run under their own mutex so that a waiter cannot leave (and take what the
    // waker touches with it) while one of them runs.
    std::lock_guard<std::mutex> lock(wakersMutex_);
    for (Waker* waker : wakers_) waker->wake();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(false);
  }
  // Takes no lock, so it may be asked while holding another mutex that a waker takes.
  bool IsCancelled() const { return cancelled_.load(); }
  // Waits until done() holds or the token is cancelled; done() is evaluated under the
  // token's mutex, so whoever makes it true must call Notify() after.
  template <typename Pred>
  bool WaitFor(Pred done) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return cancelled_.load() || done(); });
    return !cancelled_.load() || done();
  }
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

  // For a thread that sleeps on a condition of its own: while a Waker lives, Cancel calls
  // its function. Set it up before the last look at IsCancelled() and the wake cannot be
  // missed. The function must not take the token's locks.
  class Waker {
   public:
    Waker(CancelToken& token, std::function<void()> wake) : token_(token), wake(std::move(wake)) {
      std::lock_guard<std::mutex> lock(token_.wakersMutex_);
      token_.wakers_.push_back(this);
    }
    ~Waker() {
      std::lock_guard<std::mutex> lock(token_.wakersMutex_);
      auto& list = token_.wakers_;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

   private:
    friend class CancelToken;
    CancelToken& token_;
    std::function<void()> wake;
  };

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> cancelled_{false};
  std::mutex wakersMutex_;
  std::vector<Waker*> wakers_;
};

}  // namespace platform
