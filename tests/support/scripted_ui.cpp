#include "support/scripted_ui.h"

namespace testsupport {

namespace {
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 5;
}  // namespace

void ScriptedUserInterface::QueueAnswer(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(answer);
}

void ScriptedUserInterface::QueueAnswers(std::initializer_list<int> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.insert(script_.end(), answers.begin(), answers.end());
}

void ScriptedUserInterface::SetDefaultAnswer(uint32_t buttons, int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaults_[buttons & platform::kMbButtonMask] = answer;
}

size_t ScriptedUserInterface::UnusedAnswers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.size();
}

std::vector<MessageBoxRecord> ScriptedUserInterface::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<std::string> ScriptedUserInterface::BoxTexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

size_t ScriptedUserInterface::BoxCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_.size();
}

int ScriptedUserInterface::WaitCursorDepth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_;
}

int ScriptedUserInterface::MaxWaitCursorDepth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxDepth_;
}

int ScriptedUserInterface::WaitCursorBegins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return begins_;
}

int ScriptedUserInterface::UnbalancedWaitCursorEnds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unbalancedEnds_;
}

std::vector<uint32_t> ScriptedUserInterface::HelpTopics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return helpTopics_;
}

std::vector<platform::WindowId> ScriptedUserInterface::ForegroundWindows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return foreground_;
}

void ScriptedUserInterface::SetForegroundResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  foregroundResult_ = result;
}

void ScriptedUserInterface::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.clear();
  defaults_.clear();
  boxes_.clear();
  depth_ = maxDepth_ = begins_ = unbalancedEnds_ = 0;
  helpTopics_.clear();
  foreground_.clear();
  foregroundResult_ = true;
}

int ScriptedUserInterface::DefaultButtonAnswer(uint32_t style) {
  using namespace platform;
  static const std::map<uint32_t, std::vector<int>> kButtons = {
      {kMbOk, {kIdOk}},
      {kMbOkCancel, {kIdOk, kIdCancel}},
      {0x2, {kIdAbort, kIdRetry, kIdIgnore}},  // MB_ABORTRETRYIGNORE
      {0x3, {kIdYes, kIdNo, kIdCancel}},       // MB_YESNOCANCEL
      {kMbYesNo, {kIdYes, kIdNo}},
      {kMbRetryCancel, {kIdRetry, kIdCancel}},
  };
  auto it = kButtons.find(style & kMbButtonMask);
  if (it == kButtons.end()) return kIdOk;
  size_t index = (style >> 8) & 0xF;  // MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200
  // A default button past the last one falls back to the first, as Windows does.
  return index < it->second.size() ? it->second[index] : it->second[0];
}

int ScriptedUserInterface::MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption,
                                      uint32_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  int answer;
  if (!script_.empty()) {
    answer = script_.front();
    script_.pop_front();
  } else if (auto it = defaults_.find(style & platform::kMbButtonMask); it != defaults_.end()) {
    answer = it->second;
  } else {
    answer = DefaultButtonAnswer(style);
  }
  boxes_.push_back({owner, std::string(text), std::string(caption), style, answer});
  return answer;
}

void ScriptedUserInterface::BeginWaitCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++begins_;
  if (++depth_ > maxDepth_) maxDepth_ = depth_;
}

void ScriptedUserInterface::EndWaitCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ == 0) {
    ++unbalancedEnds_;
    return;
  }
  --depth_;
}

void ScriptedUserInterface::ShowHelp(uint32_t topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  helpTopics_.push_back(topic);
}

bool ScriptedUserInterface::SetForegroundWindow(platform::WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  foreground_.push_back(window);
  return foregroundResult_;
}

}  // namespace testsupport
