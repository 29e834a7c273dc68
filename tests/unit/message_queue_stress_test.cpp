// Workers send and post to the user-interface thread while it pumps, and the user-interface
// thread stops them (cancel, then join) at random moments, sometimes from inside a handler
// as a modal loop would. A stop must never hang, and a worker's send must never run once
// its stop has begun.
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using platform::CancelToken;
using platform::MessageQueue;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kSend = 1;
constexpr uint32_t kPost = 2;

int Runs() {
  const char* env = std::getenv("KELVORAN_STRESS_RUNS");
  return env ? std::max(1, std::atoi(env)) : 300;
}

// Aborts the whole process when a round takes far too long: a hang must fail, not stall.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Kick() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++round_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      long seen = round_;
      if (!cv_.wait_for(lock, 60s, [&] { return done_ || round_ != seen; })) {
        std::fprintf(stderr, "message queue stress: a round hung (stop or send deadlocked)\n");
        std::abort();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  long round_ = 0;
  bool done_ = false;
  std::thread thread_;
};

struct Worker {
  int index = 0;
  CancelToken token;
  std::thread thread;
  bool stopped = false;  // user-interface thread only: set once cancel and join are done
  bool stopping = false;  // user-interface thread only: cancel has been called
  // Written by the worker, read after join.
  std::vector<uint64_t> sentOk;
  std::vector<uint64_t> sentFailed;
};

struct Round {
  MessageQueue queue;
  std::vector<std::unique_ptr<Worker>> workers;
  std::mt19937 rng;
  // User-interface thread only.
  std::vector<uint64_t> handledSends;
  size_t handledPosts = 0;
  std::vector<std::string> faults;

  explicit Round(unsigned seed) : rng(seed) {}

  void Stop(Worker& w) {
    if (w.stopping) return;
    w.stopping = true;
    w.token.Cancel();
    w.thread.join();
    w.stopped = true;
  }
};

void RunRound(unsigned seed) {
  Round round(seed);
  constexpr int kWorkers = 4;
  std::uniform_int_distribution<int> percent(0, 99);

  round.queue.RegisterWindow(1, [&](uint32_t message, uint64_t wParam, int64_t) -> int64_t {
    Worker& w = *round.workers[wParam >> 32];
    if (message == kSend) {
      if (w.stopping) round.faults.push_back("a send of worker " + std::to_string(w.index) + " ran after its stop");
      round.handledSends.push_back(wParam);
      // Now and then the stop comes from inside the handler of the very call the worker waits for.
      if (percent(round.rng) < 3) round.Stop(w);
    } else {
      ++round.handledPosts;
    }
    return 0;
  });

  for (int i = 0; i < kWorkers; ++i) {
    auto w = std::make_unique<Worker>();
    w->index = i;
    round.workers.push_back(std::move(w));
  }
  for (auto& wp : round.workers) {
    Worker* w = wp.get();
    unsigned workerSeed = seed * 31 + static_cast<unsigned>(w->index);
    w->thread = std::thread([&round, w, workerSeed] {
      std::mt19937 rng(workerSeed);
      for (uint64_t n = 0; !w->token.IsCancelled(); ++n) {
        uint64_t id = (static_cast<uint64_t>(w->index) << 32) | n;
        if (rng() % 3 == 0) {
          round.queue.PostMessage(1, kPost, id, 0);
        } else if (round.queue.SendMessage(1, kSend, id, 0x80, &w->token)) {
          w->sentOk.push_back(id);
        } else {
          w->sentFailed.push_back(id);
        }
        if (rng() % 8 == 0) std::this_thread::yield();
      }
    });
  }

  // The user-interface thread: pump, and stop workers at random moments.
  std::uniform_int_distribution<int> pick(0, kWorkers - 1);
  auto allStopped = [&] {
    for (auto& w : round.workers)
      if (!w->stopped) return false;
    return true;
  };
  while (!allStopped()) {
    round.queue.WaitForWork(std::chrono::microseconds(200));
    int p = percent(round.rng);
    if (p < 5) {
      round.Stop(*round.workers[pick(round.rng)]);
    } else if (p < 8) {
      std::this_thread::sleep_for(std::chrono::microseconds(percent(round.rng) * 5));
    }
    round.queue.Pump();
  }
  // What is still queued (posts of stopped workers) must not bring a stopped worker's send back.
  round.queue.Pump();

  for (const auto& fault : round.faults) ADD_FAILURE() << "seed " << seed << ": " << fault;
  std::set<uint64_t> handled;
  for (uint64_t id : round.handledSends) {
    if (!handled.insert(id).second) ADD_FAILURE() << "seed " << seed << ": a send ran twice";
  }
  for (auto& w : round.workers) {
    // Every send that reported success ran; a failed one may have run only if the stop
    // came while its handler ran, and that is the handler's own stop here.
    for (uint64_t id : w->sentOk)
      if (!handled.count(id)) ADD_FAILURE() << "seed " << seed << ": a send reported success but never ran";
    EXPECT_LE(w->sentFailed.size(), 1u) << "seed " << seed << ": a worker kept sending after its stop";
  }
}

}  // namespace

TEST(MessageQueueStressTest, StopNeverHangsAndNoCancelledSendRuns) {
  Watchdog watchdog;
  int runs = Runs();
  for (int i = 0; i < runs; ++i) {
    RunRound(static_cast<unsigned>(i) + 1);
    watchdog.Kick();
    if (HasFailure()) break;
  }
}

TEST(MessageQueueStressTest, StopOfASenderBlockedOnABusyUserInterfaceThread) {
  // The user-interface thread is busy (not pumping) when it decides to stop: the classic
  // blocking-queued deadlock. Every stop must return while the send is still queued.
  Watchdog watchdog;
  int runs = Runs();
  for (int i = 0; i < runs; ++i) {
    MessageQueue queue;
    std::atomic<int> ran{0};
    queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) { return ++ran; });
    CancelToken token;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      queue.SendMessage(1, 1224, 0, 0x80, &token);
      returned = true;
    });
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
    token.Cancel();
    worker.join();
    EXPECT_TRUE(returned.load());
    queue.Pump();
    EXPECT_EQ(ran.load(), 0) << "round " << i;
    watchdog.Kick();
    if (HasFailure()) break;
  }
}
