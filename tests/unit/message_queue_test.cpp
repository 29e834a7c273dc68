#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using platform::CancelToken;
using platform::MessageQueue;
using namespace std::chrono_literals;

namespace {

struct Seen {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  std::thread::id thread;
};

// Pumps on this thread until done() holds; fails rather than hangs.
template <typename Pred>
bool PumpUntil(MessageQueue& queue, Pred done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    queue.WaitForWork(1ms);
    queue.Pump();
  }
  return true;
}

// Waits, without pumping, until the queue holds n calls.
void WaitQueued(MessageQueue& queue, size_t n) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (queue.QueuedCount() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_GE(queue.QueuedCount(), n);
}

}  // namespace

TEST(MessageQueueTest, PostsRunInOrderOnTheUserInterfaceThreadOnlyWhenPumped) {
  MessageQueue queue;
  std::vector<Seen> seen;
  ASSERT_TRUE(queue.RegisterWindow(7, [&](uint32_t m, uint64_t w, int64_t l) {
    seen.push_back({m, w, l, std::this_thread::get_id()});
    return 0;
  }));
  EXPECT_FALSE(queue.RegisterWindow(7, [](uint32_t, uint64_t, int64_t) { return 0; }));
  EXPECT_FALSE(queue.RegisterWindow(0, [](uint32_t, uint64_t, int64_t) { return 0; }));

  std::thread worker([&] {
    EXPECT_TRUE(queue.PostMessage(7, 1224, 3, 0x80));
    EXPECT_TRUE(queue.PostMessage(7, 1224, 3, 1));
    EXPECT_FALSE(queue.PostMessage(8, 1224, 3, 1));  // no such window
    // Only the user-interface thread may run calls.
    EXPECT_EQ(queue.Pump(), 0u);
  });
  worker.join();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(queue.Pump(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].lParam, 0x80);
  EXPECT_EQ(seen[1].lParam, 1);
  EXPECT_EQ(seen[1].message, 1224u);
  EXPECT_EQ(seen[1].wParam, 3u);
  EXPECT_EQ(seen[1].thread, std::this_thread::get_id());
}

TEST(MessageQueueTest, SendFromWorkerWaitsForThePumpAndGivesTheResult) {
  MessageQueue queue;
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  queue.RegisterWindow(1, [&](uint32_t m, uint64_t w, int64_t l) {
    ranOn = std::this_thread::get_id();
    ran = true;
    return static_cast<int64_t>(m + w + l);
  });
  CancelToken token;
  auto sent = std::async(std::launch::async, [&] {
    int64_t result = 0;
    bool ok = queue.Send(1, 100, 20, 3, &token, &result);
    return std::make_pair(ok, result);
  });
  // The sender must still be waiting: nothing has pumped.
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(PumpUntil(queue, [&] { return ran.load(); }));
  auto [ok, result] = sent.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, 123);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MessageQueueTest, SendFromTheUserInterfaceThreadRunsAtOnce) {
  MessageQueue queue;
  int inner = 0;
  queue.RegisterWindow(2, [&](uint32_t, uint64_t, int64_t l) { return inner = static_cast<int>(l); });
  // A handler that sends to another window of its own thread, as the frame asks the view.
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t l) {
    int64_t r = 0;
    EXPECT_TRUE(queue.Send(2, 1226, 0, l * 2, nullptr, &r));
    return r + 1;
  });
  int64_t result = 0;
  EXPECT_TRUE(queue.Send(1, 1, 0, 21, nullptr, &result));
  EXPECT_EQ(result, 43);
  EXPECT_EQ(inner, 42);
  EXPECT_EQ(queue.QueuedCount(), 0u);
  EXPECT_FALSE(queue.SendMessage(9, 1, 0, 0, nullptr));
  CancelToken cancelled;
  cancelled.Cancel();
  EXPECT_FALSE(queue.SendMessage(1, 1, 0, 0, &cancelled));
}

TEST(MessageQueueTest, CancelReleasesAQueuedSendAndTheCallNeverRuns) {
  MessageQueue queue;
  int runs = 0;
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) { return ++runs; });
  CancelToken token;
  auto sent = std::async(std::launch::async, [&] { return queue.SendMessage(1, 1224, 0, 0x80, &token); });
  WaitQueued(queue, 1);
  token.Cancel();
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  queue.Pump();
  EXPECT_EQ(runs, 0);

  // A token that is cancelled already queues nothing.
  std::thread late([&] { EXPECT_FALSE(queue.SendMessage(1, 1224, 0, 0x80, &token)); });
  late.join();
  EXPECT_EQ(queue.QueuedCount(), 0u);

  // Reset makes it usable again.
  token.Reset();
  auto again = std::async(std::launch::async, [&] { return queue.SendMessage(1, 1224, 0, 0x80, &token); });
  ASSERT_TRUE(PumpUntil(queue, [&] { return again.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(again.get());
  EXPECT_EQ(runs, 1);
}

TEST(MessageQueueTest, CancelDuringTheHandlerReleasesTheSenderAtOnce) {
  // The stop can come from inside the handler (a box's own loop closing the program):
  // the sender must not wait for the handler to return.
  MessageQueue queue;
  CancelToken token;
  std::thread worker;
  bool senderResult = true;
  bool handlerFinished = false;
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) {
    token.Cancel();
    worker.join();  // would deadlock if the sender still waited for us
    handlerFinished = true;
    return 0;
  });
  worker = std::thread([&] { senderResult = queue.SendMessage(1, 1224, 0, 0x80, &token); });
  ASSERT_TRUE(PumpUntil(queue, [&] { return handlerFinished; }));
  EXPECT_FALSE(senderResult);
}

TEST(MessageQueueTest, UnregisteringDropsQueuedCallsAndReleasesSenders) {
  MessageQueue queue;
  int runs = 0, otherRuns = 0;
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) { return ++runs; });
  queue.RegisterWindow(2, [&](uint32_t, uint64_t, int64_t) { return ++otherRuns; });
  std::thread poster([&] {
    queue.PostMessage(1, 1, 0, 0);
    queue.PostMessage(2, 1, 0, 0);
  });
  poster.join();
  // Without a token the sender waits for ever unless the window goes.
  auto sent = std::async(std::launch::async, [&] { return queue.SendMessage(1, 2, 0, 0, nullptr); });
  WaitQueued(queue, 3);
  queue.UnregisterWindow(1);
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(queue.Pump(), 1u);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(otherRuns, 1);

  // The same id registered again does not receive the old window's calls.
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) { return ++runs; });
  EXPECT_EQ(queue.Pump(), 0u);
  EXPECT_EQ(runs, 0);
}

TEST(MessageQueueTest, HandlersMayRepostAndUnregisterThemselves) {
  MessageQueue queue;
  int runs = 0;
  queue.RegisterWindow(1, [&](uint32_t m, uint64_t, int64_t) {
    ++runs;
    if (m == 1) queue.PostMessage(1, 2, 0, 0);    // waits for the next pump
    if (m == 2) queue.UnregisterWindow(1);        // its own handler is still running
    return 0;
  });
  queue.PostMessage(1, 1, 0, 0);
  queue.PostMessage(1, 1, 0, 0);
  EXPECT_EQ(queue.Pump(), 2u);
  EXPECT_EQ(queue.QueuedCount(), 2u);
  EXPECT_EQ(queue.Pump(), 1u);  // the first re-post unregisters, dropping the second
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(queue.HasWindow(1));
  EXPECT_EQ(queue.QueuedCount(), 0u);
}

TEST(MessageQueueTest, NestedPumpFromAHandlerRunsTheRest) {
  MessageQueue queue;
  std::vector<int> order;
  queue.RegisterWindow(1, [&](uint32_t m, uint64_t, int64_t) {
    order.push_back(static_cast<int>(m));
    if (m == 1) queue.Pump();  // a modal loop inside the handler
    return 0;
  });
  for (uint32_t m = 1; m <= 3; ++m) queue.PostMessage(1, m, 0, 0);
  queue.Pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MessageQueueTest, WakeIsCalledForEveryQueuedCallFromAnyThread) {
  MessageQueue queue;
  std::atomic<int> wakes{0};
  queue.SetWakeCallback([&] { ++wakes; });
  queue.RegisterWindow(1, [](uint32_t, uint64_t, int64_t) { return 0; });
  CancelToken token;
  std::thread worker([&] {
    queue.PostMessage(1, 1, 0, 0);
    queue.PostMessage(5, 1, 0, 0);  // refused: no wake
  });
  worker.join();
  EXPECT_EQ(wakes.load(), 1);
  auto sent = std::async(std::launch::async, [&] { return queue.SendMessage(1, 1, 0, 0, &token); });
  ASSERT_TRUE(PumpUntil(queue, [&] { return sent.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(wakes.load(), 2);
}

TEST(MessageQueueTest, BindMovesTheUserInterfaceThread) {
  MessageQueue queue;
  int runs = 0;
  queue.RegisterWindow(1, [&](uint32_t, uint64_t, int64_t) { return ++runs; });
  queue.PostMessage(1, 1, 0, 0);
  std::thread ui([&] {
    queue.BindToCurrentThread();
    EXPECT_EQ(queue.Pump(), 1u);
  });
  ui.join();
  queue.PostMessage(1, 1, 0, 0);
  EXPECT_FALSE(queue.IsUiThread());
  EXPECT_EQ(queue.Pump(), 0u);
  EXPECT_EQ(runs, 1);
}
