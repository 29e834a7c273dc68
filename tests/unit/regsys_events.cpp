#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/machine/factories.h"
#include "platform/processes.h"

using platform::WaitResult;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<platform::IEvent> Make(bool manual, bool initial) {
  auto event = machine::MakeSync()->CreateEvent(manual, initial);
  EXPECT_NE(event, nullptr);
  return event;
}

// Starts n threads that each wait once for ever and count their wake-ups.
struct Waiters {
  Waiters(platform::IEvent& event, int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&] {
        if (event.Wait(platform::kInfinite) == WaitResult::kSignaled) ++woken;
      });
  }
  // Waits (a loaded machine may be slow) until at least n threads woke, then lets any
  // extra wake-up happen before it answers how many woke.
  int WokenAtLeast(int n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (woken.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    return woken.load();
  }
  void Join() {
    for (auto& t : threads) t.join();
  }
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
};

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  auto event = Make(false, false);
  Waiters waiters(*event, 3);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(waiters.woken.load(), 0);
  for (int expected = 1; expected <= 3; ++expected) {
    event->Set();
    EXPECT_EQ(waiters.WokenAtLeast(expected), expected);
  }
  waiters.Join();
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout) << "every Set was consumed";
}

TEST(Events, AutoResetStaysSetUntilOneWaitTakesIt) {
  auto event = Make(false, true);
  EXPECT_EQ(event->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
  event->Set();
  event->Set();  // setting a set event changes nothing
  EXPECT_EQ(event->Wait(10), WaitResult::kSignaled);
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
  event->Set();
  event->Reset();
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
}

TEST(Events, ManualResetReleasesEveryoneAndStaysSet) {
  auto event = Make(true, false);
  Waiters waiters(*event, 4);
  std::this_thread::sleep_for(50ms);
  event->Set();
  EXPECT_EQ(waiters.WokenAtLeast(4), 4);
  waiters.Join();
  EXPECT_EQ(event->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(event->Wait(platform::kInfinite), WaitResult::kSignaled);
  event->Reset();
  EXPECT_EQ(event->Wait(0), WaitResult::kTimeout);
  EXPECT_EQ(Make(true, true)->Wait(0), WaitResult::kSignaled);
}

TEST(Events, TimedWaits) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    auto event = Make(manual, false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event->Wait(60), WaitResult::kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

    // A Set during a long timed wait ends it early.
    std::thread setter([&] {
      std::this_thread::sleep_for(30ms);
      event->Set();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(event->Wait(10000), WaitResult::kSignaled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setter.join();
  }
}

}  // namespace
