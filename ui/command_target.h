#pragma once
// What the main frame routes to the view it holds: commands, their enabling rules, the
// help context for F1 and the question whether the window may close.
#include <cstdint>

class CCommandTarget {
 public:
  virtual ~CCommandTarget() = default;
  // true when the target handles the command (whatever it then does).
  virtual bool OnCommand(uint32_t id) = 0;
  virtual bool IsCommandEnabled(uint32_t id) = 0;
  // For a command its rule refuses: the string that says why, or 0.
  virtual uint32_t DisabledReason(uint32_t /*id*/) { return 0; }
  // The answer to WM_MO_HELP_CONTEXT: the topic of the question on the screen, or 0.
  virtual int32_t HelpContext() = 0;
  virtual bool CanCloseFrame() = 0;
};
