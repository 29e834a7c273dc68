// The drive worker's request protocol on a real machine folder: requests right after the
// start, stops that must never block, codes outside the table, scans without a medium, the
// reflect answered before its work, and the physical-format send that a stop cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/mo_drive.h"
#include "platform/machine/machine.h"
#include "platform/message_queue.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;

constexpr platform::WindowId kView = 7;

struct Message {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// A default machine (MO 0: 230 MB blank, MO 1: unformatted 640 MB, MO 2: empty) with the
// window service of the program over a plain queue, pumped by the test's own thread.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(0, testsupport::RunCommand(testsupport::BinPath("kelvoran-machine") + " --machine " + dir_.path() +
                                             "/m init 2>&1",
                                         &out))
        << out;
    std::string error;
    machine_ = machine::Machine::OpenExisting(dir_.path() + "/m", &error);
    ASSERT_TRUE(machine_) << error;
    host_ = machine_->host();
    host_.windows = &queue_;
    queue_.RegisterWindow(kView, [this](uint32_t m, uint64_t w, int64_t l) {
      received_.push_back({m, w, l});
      return int64_t{0};
    });
  }
  // Pumps until the queue has run `count` messages or the time is up.
  void PumpFor(size_t count, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (received_.size() < count && std::chrono::steady_clock::now() < end) {
      queue_.WaitForWork(10ms);
      queue_.Pump();
    }
  }

  // Until the worker has taken its first state: a test that then plays the engine's part
  // from another thread is not overwritten by a late start.
  static bool WaitForIdle(const CMoDrive& drive, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (drive.state.load() != DS_IDLE) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<machine::Machine> machine_;
  platform::Host host_;
  platform::MessageQueue queue_;
  std::vector<Message> received_;
};

TEST_F(WorkerTest, ConstructionClearsTheRecordAndMarksTheViewStale) {
  CMoDrive drive(host_, 5);
  EXPECT_EQ(drive.index, 5);
  EXPECT_EQ(drive.state.load(), DS_STOPPED);
  EXPECT_EQ(drive.viewStale, 1);
  EXPECT_EQ(drive.scsiAddress, nullptr);
  MO_MEDIA_INFO zero{};
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&zero, &drive.mediaInfo, sizeof zero));
}

TEST_F(WorkerTest, ARequestRightAfterStartIsServed) {
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  EXPECT_EQ(1, drive.threadRunning);
  ASSERT_EQ(1, drive.Request(REQ_SCAN));
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(drive.mediaInfo.totalSectors, 446325u);
  EXPECT_EQ(drive.mediaInfo.bytesPerSector, 512u);
  ASSERT_NE(drive.scsiAddress, nullptr);
  EXPECT_EQ(drive.scsiAddress[0], 1);
  EXPECT_EQ(drive.scsiAddress[2], 2);
  EXPECT_EQ(drive.state.load(), DS_IDLE);
}

TEST_F(WorkerTest, ScanWithoutMediumStillAnswersOne) {
  CMoDrive drive(host_, 2);
  ASSERT_EQ(1, drive.Start());
  ASSERT_EQ(1, drive.Request(REQ_SCAN));
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(drive.mediaInfo.formatType, FT_NO_MEDIA);
  // The edit scan of the same drive fails and says why.
  ASSERT_EQ(1, drive.Request(REQ_OPEN));
  EXPECT_NE(drive.result, 1);
  EXPECT_EQ(drive.errorMessage, 166);
}

TEST_F(WorkerTest, CodesOutsideTheTableAreAnsweredWithOneAndChangeNothing) {
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  ASSERT_EQ(1, drive.Request(REQ_SCAN));
  MO_MEDIA_INFO before;
  std::memcpy(&before, &drive.mediaInfo, sizeof before);
  for (int32_t code : {-1, 6, 7, 1000}) {
    drive.result = 99;
    drive.errorMessage = 98;
    drive.questionMessage = 97;
    ASSERT_EQ(1, drive.Request(code)) << code;
    EXPECT_EQ(drive.result, 1) << code;
    EXPECT_EQ(drive.errorMessage, 0) << code;
    EXPECT_EQ(drive.questionMessage, 0) << code;
    EXPECT_EQ(0, std::memcmp(&before, &drive.mediaInfo, sizeof before)) << code;
  }
}

TEST_F(WorkerTest, StopTwiceAndStopOfADriveNeverStartedDoNothing) {
  CMoDrive never(host_, 0);
  never.Stop();
  never.Stop();
  EXPECT_EQ(never.stopRequested, 0);
  never.result = 42;
  EXPECT_EQ(0, never.Request(REQ_SCAN));
  EXPECT_EQ(never.result, 42);  // left as it was

  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  drive.Stop();
  EXPECT_EQ(drive.state.load(), DS_STOPPED);
  EXPECT_EQ(drive.threadRunning, 0);
  EXPECT_EQ(drive.stopRequested, 1);
  drive.Stop();
  drive.result = 42;
  EXPECT_EQ(0, drive.Request(REQ_SCAN));
  EXPECT_EQ(drive.result, 42);
  EXPECT_EQ(0, drive.Start());  // a drive's worker runs once
}

TEST_F(WorkerTest, DestroyingAnIdleDriveEndsItsWorker) {
  for (int i = 0; i < 20; ++i) {
    auto drive = std::make_unique<CMoDrive>(host_, i % 3);
    ASSERT_EQ(1, drive->Start());
    if (i % 2) drive->Request(REQ_SCAN);
    drive.reset();  // must not hang
  }
}

// Device files whose whole-medium open waits at a gate: a request that takes as long as the
// test wants.
class GatedDeviceFiles : public platform::IDeviceFiles {
 public:
  explicit GatedDeviceFiles(platform::IDeviceFiles& inner) : inner_(inner) {}
  platform::Error Open(std::string_view name, uint32_t access, uint32_t share,
                       std::unique_ptr<platform::IDeviceHandle>* out) override {
    if (name.find("PhysicalMo") != std::string_view::npos && !entered_.exchange(true)) {
      enteredPromise_.set_value();
      gate_.wait_for(10s);
    }
    return inner_.Open(name, access, share, out);
  }
  std::promise<void> open;
  std::shared_future<void> gate_ = open.get_future().share();
  std::promise<void> enteredPromise_;
  std::atomic<bool> entered_{false};

 private:
  platform::IDeviceFiles& inner_;
};

TEST_F(WorkerTest, AStopDuringALongRequestWaitsForItsAnswer) {
  GatedDeviceFiles gated(*host_.deviceFiles);
  platform::Host host = host_;
  host.deviceFiles = &gated;
  CMoDrive drive(host, 0);
  ASSERT_EQ(1, drive.Start());
  auto entered = gated.enteredPromise_.get_future();
  int requestAnswer = -1;
  std::thread ui([&] { requestAnswer = drive.Request(REQ_SCAN); });
  ASSERT_EQ(std::future_status::ready, entered.wait_for(10s));
  EXPECT_EQ(drive.state.load(), DS_BUSY);
  auto stopped = std::async(std::launch::async, [&] { drive.Stop(); });
  EXPECT_EQ(std::future_status::timeout, stopped.wait_for(100ms));  // the scan is still running
  gated.open.set_value();
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(10s));
  ui.join();
  EXPECT_EQ(requestAnswer, 1);
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(drive.mediaInfo.totalSectors, 446325u);
  EXPECT_EQ(drive.state.load(), DS_STOPPED);
}

TEST_F(WorkerTest, ReflectIsAnsweredBeforeItsWorkAndPostsItsEnd) {
  CMoDrive drive(host_, 0);
  ASSERT_EQ(1, drive.Start());
  ASSERT_EQ(1, drive.Request(REQ_OPEN));
  ASSERT_EQ(drive.result, 1);
  drive.notifyWindow = kView;
  drive.serialSeed = 1234;
  EXPECT_EQ(drive.SerialSeed(), 1234);
  ASSERT_EQ(1, drive.Request(REQ_REFLECT));
  EXPECT_EQ(drive.result, 1);
  EXPECT_EQ(drive.errorMessage, 0);
  PumpFor(1);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].message, WM_MO_REFLECT);
  EXPECT_EQ(received_[0].wParam, 0u);
  EXPECT_EQ(received_[0].lParam & MO_REFLECT_PHYSICAL_FORMAT_ENDED, 0);  // the end, not the format step
  // Back at its wait: the next request is served.
  ASSERT_EQ(1, drive.Request(REQ_SCAN));
  EXPECT_EQ(drive.state.load(), DS_IDLE);
}

TEST_F(WorkerTest, ThePhysicalFormatSendRunsOnTheViewAndTurnsTheDriveToFormatting) {
  CMoDrive drive(host_, 1);
  ASSERT_EQ(1, drive.Start());
  drive.notifyWindow = kView;
  ASSERT_TRUE(WaitForIdle(drive));
  std::thread engine([&] { drive.PhysicalFormatEnded(); });
  PumpFor(1);
  engine.join();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].message, WM_MO_REFLECT);
  EXPECT_EQ(received_[0].wParam, 1u);
  EXPECT_EQ(received_[0].lParam, MO_REFLECT_PHYSICAL_FORMAT_ENDED);
  EXPECT_EQ(drive.state.load(), DS_FORMATTING);
}

TEST_F(WorkerTest, AStopNeverBlocksAgainstThePhysicalFormatSend) {
  CMoDrive drive(host_, 1);
  ASSERT_EQ(1, drive.Start());
  drive.notifyWindow = kView;
  // The view's thread (this one) is busy stopping and never pumps until the stop is over.
  std::thread engine([&] { drive.PhysicalFormatEnded(); });
  for (int i = 0; i < 500 && queue_.QueuedCount() == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(queue_.QueuedCount(), 1u);
  drive.Stop();
  engine.join();
  EXPECT_EQ(0u, queue_.Pump());  // the cancelled send never runs
  EXPECT_TRUE(received_.empty());
  // Once stopped the drive sends nothing at all.
  drive.PhysicalFormatEnded();
  EXPECT_EQ(queue_.QueuedCount(), 0u);
  EXPECT_EQ(drive.state.load(), DS_STOPPED);
}

}  // namespace
