// 32 drives doing random requests while others stop, many times over: no stop may hang, no
// cancelled physical-format send may run after its drive stopped, and every request made
// before a drive's stop is answered. Run under ThreadSanitizer too (-DKELVORAN_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "app/mo_drive.h"
#include "platform/machine/machine.h"
#include "platform/message_queue.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDrives = 32;
constexpr platform::WindowId kView = 3;

int Runs() {
  const char* v = std::getenv("KELVORAN_STRESS_RUNS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 25;
}

class WorkerStress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("worker-stress");
    const std::string tool = testsupport::BinPath("kelvoran-machine") + " --machine " + dir_->path() + "/m ";
    std::string script = tool + "init --empty";
    for (int i = 0; i < kDrives; ++i) script += " && " + tool + "add-drive";
    // Media in every third drive, an unformatted one in some more; the rest are empty.
    for (int i = 0; i < kDrives; i += 3) script += " && " + tool + "insert " + std::to_string(i) + " --new 128MB";
    for (int i = 1; i < kDrives; i += 6)
      script += " && " + tool + "insert " + std::to_string(i) + " --new 128MB --unformatted";
    script += " && " + tool + "boot";
    std::string out;
    ASSERT_EQ(0, testsupport::RunCommand("(" + script + ") 2>&1", &out)) << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testsupport::TempDir* dir_;
};
testsupport::TempDir* WorkerStress::dir_ = nullptr;

TEST_F(WorkerStress, RandomRequestsWhileOthersStop) {
  std::string error;
  auto m = machine::Machine::OpenExisting(dir_->path() + "/m", &error);
  ASSERT_TRUE(m) << error;
  const int runs = Runs();
  std::mt19937 seeds(20240501);
  for (int run = 0; run < runs; ++run) {
    platform::MessageQueue queue;
    platform::Host host = m->host();
    host.windows = &queue;
    std::atomic<bool> stopped[kDrives];
    for (auto& s : stopped) s = false;
    // Which drives had stopped before the pump now running began: a send of theirs that it
    // runs was cancelled before the pump looked at it. A send of a drive that stops while
    // the pump runs may have been taken up before the cancel, and rightly runs.
    bool stoppedBeforePump[kDrives] = {};
    auto pump = [&] {
      for (int i = 0; i < kDrives; ++i) stoppedBeforePump[i] = stopped[i].load();
      queue.Pump();
    };
    std::atomic<int> lateSends{0};
    std::atomic<int> formatSends{0};
    queue.RegisterWindow(kView, [&](uint32_t message, uint64_t wParam, int64_t lParam) {
      if (message == WM_MO_REFLECT && lParam == MO_REFLECT_PHYSICAL_FORMAT_ENDED) {
        ++formatSends;
        if (wParam < kDrives && stoppedBeforePump[wParam]) ++lateSends;
      }
      return int64_t{0};
    });

    std::vector<std::unique_ptr<CMoDrive>> drives;
    for (int i = 0; i < kDrives; ++i) {
      drives.push_back(std::make_unique<CMoDrive>(host, i));
      drives.back()->notifyWindow = kView;
      ASSERT_EQ(1, drives.back()->Start());
    }

    std::atomic<int> unanswered{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDrives; ++i) {
      const unsigned seed = seeds();
      threads.emplace_back([&, i, seed] {
        CMoDrive& d = *drives[i];
        std::mt19937 rng(seed);
        // Sends as the physical format of a reflect would, until the drive stops.
        std::atomic<bool> done{false};
        std::thread sender([&, senderSeed = rng()] {
          std::mt19937 senderRng(senderSeed);
          while (!done.load() && !d.IsStopRequested()) {
            d.PhysicalFormatEnded();
            std::this_thread::sleep_for(std::chrono::microseconds(senderRng() % 200));
          }
        });
        static constexpr int32_t kCodes[] = {REQ_SCAN, REQ_OPEN, REQ_CLOSE, REQ_REFLECT, REQ_SCAN, 9, REQ_ASSIGN};
        const int requests = static_cast<int>(rng() % 12);
        for (int k = 0; k < requests; ++k) {
          const int32_t code = kCodes[rng() % std::size(kCodes)];
          if (d.Request(code) != 1) ++unanswered;
          if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        }
        d.Stop();
        stopped[i] = true;
        done = true;
        sender.join();
        // Not the state: the sender above plays the worker's part from another thread and may
        // still store "formatting" after the worker has ended, which the real worker cannot.
        if (d.threadRunning != 0 || d.exitedEvent->Wait(0) != platform::WaitResult::kSignaled) ++unanswered;
        ++finished;
      });
    }
    // The view's thread pumps now and then, so that sends sometimes run and sometimes wait.
    auto limit = std::chrono::steady_clock::now() + 60s;
    std::mt19937 pumpRng(seeds());
    while (finished.load() < kDrives && std::chrono::steady_clock::now() < limit) {
      if (pumpRng() % 3 == 0) pump();
      std::this_thread::sleep_for(std::chrono::microseconds(pumpRng() % 300));
    }
    if (finished.load() != kDrives) {
      std::fprintf(stderr, "a stop hung in run %d\n", run);
      std::abort();  // the threads cannot be joined
    }
    for (auto& t : threads) t.join();
    pump();
    EXPECT_EQ(lateSends.load(), 0) << "run " << run;
    EXPECT_EQ(unanswered.load(), 0) << "run " << run;
    drives.clear();
  }
}

}  // namespace
