#include "app/mo_drive.h"

#include <cstring>
#include <system_error>

#include "device/drive_letter_settings.h"
#include "media/media_engine.h"
#include "platform/processes.h"

CMoDrive::CMoDrive(const platform::Host& host, int32_t driveNumber) : index(driveNumber), host_(host) {
  std::memset(&mediaInfo, 0, sizeof mediaInfo);
  // Built before its first use: viewStale starts at 1.
  std::memset(&layoutView, 0, sizeof layoutView);
}

CMoDrive::~CMoDrive() {
  if (threadRunning == 1 && stopRequested == 0) Stop();
  // A worker that ended on its own (its wait failed) still has to be joined.
  if (thread_.joinable()) thread_.join();
}

int CMoDrive::Start() {
  if (thread_.joinable() || threadRunning == 1 || stopRequested != 0) return 0;
  if (!host_.sync) return 0;
  requestEvent = host_.sync->CreateEvent(false, false);
  doneEvent = host_.sync->CreateEvent(false, false);
  stopEvent = host_.sync->CreateEvent(true, false);
  exitedEvent = host_.sync->CreateEvent(true, false);
  if (!requestEvent || !doneEvent || !stopEvent || !exitedEvent) return 0;
  // Set before the thread exists, so that the worker's own DS_IDLE is never overwritten.
  state.store(DS_STARTING);
  try {
    thread_ = std::thread(DriveWorkerMain, this);
  } catch (const std::system_error&) {
    state.store(DS_STOPPED);
    return 0;
  }
  threadRunning = 1;
  return 1;
}

int CMoDrive::Request(int32_t code) {
  if (state.load() == DS_STOPPED) return 0;
  requestCode = code;
  requestEvent->Set();
  doneEvent->Wait(platform::kInfinite);
  return 1;
}

void CMoDrive::Stop() {
  if (threadRunning != 1 || stopRequested != 0 || state.load() == DS_STOPPED) return;
  stopRequested = 1;
  stopEvent->Set();
  requestEvent->Set();
  // After the stop event, so that a worker that has not yet looked at it never sends; before
  // the wait, so that one already blocked in a send to this thread is released.
  sendCancel_.Cancel();
  exitedEvent->Wait(platform::kInfinite);
  if (thread_.joinable()) thread_.join();
  threadRunning = 0;
}

void CMoDrive::RequestStop() {
  if (threadRunning != 1 || !stopEvent) return;
  stopEvent->Set();
  sendCancel_.Cancel();
}

void CMoDrive::TakeScsiAddress(const CMediaEngine& engine) {
  if (static_cast<uint16_t>(engine.scsiAddress()[0]) == 0xFFFF) return;
  std::memcpy(scsiCopy_, engine.scsiAddress(), sizeof scsiCopy_);
  scsiAddress = scsiCopy_;
}

bool CMoDrive::IsStopRequested() { return stopEvent && stopEvent->Wait(0) == platform::WaitResult::kSignaled; }

void CMoDrive::PhysicalFormatEnded() {
  if (IsStopRequested()) return;
  state.store(DS_FORMATTING);
  if (host_.windows)
    host_.windows->SendMessage(notifyWindow, WM_MO_REFLECT, static_cast<uint64_t>(index),
                               MO_REFLECT_PHYSICAL_FORMAT_ENDED, &sendCancel_);
}

namespace {

CMoDrive::SCAN_STATS ScanStatsOf(const CMediaEngine& engine) {
  const CMoDevice::ReadStats s = engine.readStats();
  return {s.reads, s.sectors, s.bytes};
}

// Request 5 on the worker: the running system's letters first, then the driver settings.
int AssignOnWorker(CMoDrive& drive, CMediaEngine& engine) {
  engine.DismountVolumes();
  engine.Close();
  if (engine.AssignLetters(drive.mediaInfo.driveLetters) != 1) {
    engine.SetMessages(MSG_ASSIGN_FAILED, engine.question());
    return 0;
  }
  uint32_t count = 0;
  char letters[32];
  MapToString(&count, letters, drive.mediaInfo.driveLetters);
  int r = 0;
  if (drive.host().registry) {
    CDriveLetterSettings settings(*drive.host().registry);
    r = settings.WriteLetters(drive.index, count, letters);
  }
  if (r != 1) engine.SetMessages(MSG_REGISTRY_FAILED, engine.question());
  return r;
}

}  // namespace

void DriveWorkerMain(CMoDrive* drive) {
  {
    CMediaEngine engine(drive->host_, static_cast<uint32_t>(drive->index), &drive->mediaInfo, drive);
    drive->state.store(DS_IDLE);
    for (;;) {
      if (drive->requestEvent->Wait(platform::kInfinite) != platform::WaitResult::kSignaled) break;
      if (drive->stopEvent->Wait(0) == platform::WaitResult::kSignaled) break;
      drive->state.store(DS_BUSY);
      int r = 1;
      engine.SetMessages(0, 0);
      bool answered = false;
      switch (drive->requestCode) {
        case REQ_SCAN:
          engine.Scan(0);
          engine.Close();
          drive->TakeScsiAddress(engine);
          drive->scanStats = ScanStatsOf(engine);
          drive->chainBreak = engine.chainBreak();
          drive->contents = engine.contents();
          break;
        case REQ_OPEN:
          r = engine.Scan(1);
          // A drive that had no medium at the first scan learns its address here.
          drive->TakeScsiAddress(engine);
          drive->scanStats = ScanStatsOf(engine);
          drive->chainBreak = engine.chainBreak();
          drive->contents = engine.contents();
          if (r != 1) engine.Close();
          break;
        case REQ_CLOSE:
          engine.Close();
          break;
        case REQ_EJECT:
          r = engine.Eject();
          break;
        case REQ_REFLECT: {
          drive->state.store(drive->mediaInfo.physicalFormat == 1 ? DS_PHYSICAL_FORMAT : DS_FORMATTING);
          drive->result = 1;
          drive->questionMessage = engine.question();
          drive->errorMessage = engine.message();
          drive->doneEvent->Set();
          // From here on the user-interface thread runs on.
          const int v = engine.Reflect();
          drive->reflectFailure = engine.reflectFailure();
          const int32_t message = engine.message();
          const bool changed = engine.mediaChangedMark();
          engine.Close();
          // The record is read again after a reflect, and after another medium stopped one:
          // the edit was of a medium that is no longer there.
          if (v == 1 || changed) {
            engine.Scan(0);
            engine.Close();
            drive->contents = engine.contents();
          }
          // Why the reflect failed, for the view that the post tells.
          drive->errorMessage = v == 1 ? 0 : message;
          if (!drive->IsStopRequested() && drive->host_.windows)
            drive->host_.windows->PostMessage(drive->notifyWindow, WM_MO_REFLECT, static_cast<uint64_t>(drive->index),
                                              v);
          answered = true;
          break;
        }
        case REQ_ASSIGN:
          r = AssignOnWorker(*drive, engine);
          break;
        default:
          break;
      }
      // Idle before the answer, so that the user-interface thread never finds its drive
      // still busy once its request has returned.
      drive->state.store(DS_IDLE);
      if (!answered) {
        drive->result = r;
        drive->questionMessage = engine.question();
        drive->errorMessage = engine.message();
        drive->doneEvent->Set();
      }
    }
  }
  drive->state.store(DS_STOPPED);
  drive->exitedEvent->Set();
}
