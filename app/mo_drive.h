#pragma once
// One MO drive at work: the worker thread that owns the drive's engine, the four events
// that order every access between it and the user-interface thread, the request fields,
// and the drive's media record and layout view.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/resource_ids.h"
#include "media/engine_drive.h"
#include "media/layout_view.h"
#include "media/mo_media_info.h"
#include "media/write_plan.h"
#include "platform/cancel_token.h"
#include "platform/host.h"

// Requests the user-interface thread hands a worker.
constexpr int32_t REQ_SCAN = 0;
constexpr int32_t REQ_OPEN = 1;
constexpr int32_t REQ_CLOSE = 2;
constexpr int32_t REQ_EJECT = 3;
constexpr int32_t REQ_REFLECT = 4;
constexpr int32_t REQ_ASSIGN = 5;

// Worker states. There is no state 2.
constexpr int32_t DS_STOPPED = -1;
constexpr int32_t DS_STARTING = -2;
constexpr int32_t DS_IDLE = 0;
constexpr int32_t DS_BUSY = 1;
constexpr int32_t DS_PHYSICAL_FORMAT = 3;
constexpr int32_t DS_FORMATTING = 4;

class CMediaEngine;

class CMoDrive : public IEngineDrive {
 public:
  CMoDrive(const platform::Host& host, int32_t driveNumber);
  ~CMoDrive() override;
  CMoDrive(const CMoDrive&) = delete;
  CMoDrive& operator=(const CMoDrive&) = delete;

  // Creates the events and the worker; 1 on success. A drive's worker is started once.
  int Start();
  // Hands the worker a request and waits for its answer: 1 when it answered, 0 when there
  // is no worker. The outcome is in result, errorMessage and questionMessage.
  int Request(int32_t code);
  // Ends the worker and waits for it; a send of the worker is cancelled first.
  void Stop();
  // Sets the stop event without waiting: a running reflect gives up at its next check and
  // posts no end. Stop still ends the worker later.
  void RequestStop();

  // IEngineDrive, called by the engine on the worker.
  bool IsStopRequested() override;
  void PhysicalFormatEnded() override;
  int SerialSeed() override { return serialSeed; }
  void FormatProgress(int percent) override { formatPercent.store(percent); }

  const platform::Host& host() const { return host_; }

  int32_t index;
  std::unique_ptr<platform::IEvent> requestEvent;  // auto-reset: a request is waiting
  std::unique_ptr<platform::IEvent> stopEvent;     // manual-reset: the worker must end
  std::unique_ptr<platform::IEvent> doneEvent;     // auto-reset: the request is answered
  std::unique_ptr<platform::IEvent> exitedEvent;   // manual-reset: the worker has ended
  platform::WindowId notifyWindow = 0;
  int32_t requestCode = 0;
  MO_MEDIA_INFO mediaInfo;
  int32_t serialSeed = 0;
  int32_t errorMessage = 0;
  int32_t questionMessage = 0;
  int32_t result = 0;
  // Written by the worker, read by the user-interface thread at any time for display.
  std::atomic<int32_t> state{DS_STOPPED};
  // The running format utility's percent, -1 when it has told none; for display only.
  std::atomic<int32_t> formatPercent{-1};
  // Port, path id, target id, logical unit once a scan has read them; null before.
  const int16_t* scsiAddress = nullptr;
  int32_t stopRequested = 0;
  int32_t threadRunning = 0;
  int32_t viewStale = 1;
  MO_LAYOUT_VIEW layoutView;
  // What the last REQ_SCAN or REQ_OPEN cost in reads of the medium (all of them, the volume
  // services' included); written by the worker before it answers, read by the user-interface
  // thread after the request, like mediaInfo.
  struct SCAN_STATS {
    uint64_t reads;
    uint64_t sectors;
    uint64_t bytes;
  } scanStats{0, 0, 0};
  // Where the last REQ_SCAN or REQ_OPEN found the extended chain broken, with what lay
  // before the break; written and read like scanStats.
  MO_CHAIN_BREAK chainBreak{};
  // What the last scan identified of other systems on the medium (CMediaEngine::contents):
  // written by the worker after REQ_SCAN, REQ_OPEN and a reflect's closing scan, read by the
  // user-interface thread only while the worker is idle.
  std::vector<platform::FoundContent> contents;
  // Where the last reflect failed: its step, the failed transfer and the host's answer, or
  // the utility's words (CMediaEngine::reflectFailure); step -1 after one that did not fail.
  // Written by the worker before it posts the end of the reflect.
  REFLECT_FAILURE reflectFailure;

 private:
  friend void DriveWorkerMain(CMoDrive* drive);
  // On the worker, before it answers: the engine's address once it is known.
  void TakeScsiAddress(const CMediaEngine& engine);

  platform::Host host_;
  // Cancelled by Stop before it waits, so that a send of the worker never holds it up.
  platform::CancelToken sendCancel_;
  std::thread thread_;
  int16_t scsiCopy_[4] = {-1, 0, 0, 0};
};

// The worker thread's procedure.
void DriveWorkerMain(CMoDrive* drive);
