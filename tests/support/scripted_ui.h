#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_services.h"

namespace testsupport {

struct MessageBoxRecord {
  platform::WindowId owner = 0;
  std::string text;
  std::string caption;
  uint32_t style = 0;
  int answer = 0;  // what the box answered
};

// The user-interface services for tests: every box is recorded and answered from a
// script; wait cursor, help and foreground calls are recorded. Any thread may call it.
class ScriptedUserInterface : public platform::IUserInterface {
 public:
  // Answers for the next boxes, in order.
  void QueueAnswer(int answer);
  void QueueAnswers(std::initializer_list<int> answers);
  // The answer of a box with this button set (style & kMbButtonMask) once the script is
  // used up. Without one, a box answers with its default button, as Enter would.
  void SetDefaultAnswer(uint32_t buttons, int answer);
  size_t UnusedAnswers() const;

  std::vector<MessageBoxRecord> Boxes() const;
  std::vector<std::string> BoxTexts() const;
  size_t BoxCount() const;

  int WaitCursorDepth() const;
  int MaxWaitCursorDepth() const;
  int WaitCursorBegins() const;
  // Ends without a matching begin: the depth never goes below 0, these are counted instead.
  int UnbalancedWaitCursorEnds() const;
  std::vector<uint32_t> HelpTopics() const;
  std::vector<platform::WindowId> ForegroundWindows() const;
  // SetForegroundWindow's answer.
  void SetForegroundResult(bool result);

  void Clear();

  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption,
                 uint32_t style) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void ShowHelp(uint32_t topic) override;
  bool SetForegroundWindow(platform::WindowId window) override;

  // The answer of the box's default button: the first button, or the second with
  // MB_DEFBUTTON2, and so on.
  static int DefaultButtonAnswer(uint32_t style);

 private:
  mutable std::mutex mutex_;
  std::deque<int> script_;
  std::map<uint32_t, int> defaults_;
  std::vector<MessageBoxRecord> boxes_;
  int depth_ = 0;
  int maxDepth_ = 0;
  int begins_ = 0;
  int unbalancedEnds_ = 0;
  std::vector<uint32_t> helpTopics_;
  std::vector<platform::WindowId> foreground_;
  bool foregroundResult_ = true;
};

}  // namespace testsupport
