#pragma once
#include <cstdint>
#include <string_view>

#include "platform/cancel_token.h"

namespace platform {

using WindowId = uint64_t;

// Message-box styles and answers keep their Windows values.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbRetryCancel = 0x5;
constexpr uint32_t kMbIconStop = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr uint32_t kMbDefButton2 = 0x100;
constexpr uint32_t kMbSetForeground = 0x10000;
constexpr uint32_t kMbButtonMask = 0xF;
constexpr uint32_t kMbIconMask = 0xF0;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdRetry = 4;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;
  // owner 0: no owner window. Returns the answer (kIdOk ...).
  virtual int MessageBox(WindowId owner, std::string_view text, std::string_view caption, uint32_t style) = 0;
  // Counted: the wait cursor shows while more begins than ends were called.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  virtual void ShowHelp(uint32_t topic) = 0;
  virtual bool SetForegroundWindow(WindowId window) = 0;
};

// Window messages from worker threads to the user-interface thread.
class IWindows {
 public:
  virtual ~IWindows() = default;
  // Queued; false when the window does not exist.
  virtual bool PostMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam) = 0;
  // Runs the message on the user-interface thread and waits until it has run, or until
  // cancel is cancelled; a call still queued then does nothing. true when it ran.
  virtual bool SendMessage(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                           CancelToken* cancel) = 0;
};

}  // namespace platform
