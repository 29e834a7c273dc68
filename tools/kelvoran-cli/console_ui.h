#pragma once
// The program's message boxes at a terminal: each box is printed as "Caption: text (number)"
// on standard error; a question is answered by --yes / --no, else at a prompt when standard
// input is a terminal, else refused (No or Cancel).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_services.h"

namespace cli {

class ConsoleUserInterface : public platform::IUserInterface {
 public:
  // answer: 0, platform::kIdYes or platform::kIdNo.
  ConsoleUserInterface(int answer, bool interactive, std::FILE* in = stdin, std::FILE* out = stderr)
      : answer_(answer), interactive_(interactive), in_(in), out_(out) {}

  int MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void ShowHelp(uint32_t) override {}
  bool SetForegroundWindow(platform::WindowId) override { return false; }

  // The number of the message whose text this is (160 to 216), 0 when none.
  static uint32_t MessageNumberOf(std::string_view text);
  // The number of the last box shown, 0 before any.
  uint32_t lastMessage() const { return lastMessage_; }

  // Every box shown, with the answer it got, for a command that reports them.
  struct Shown {
    uint32_t number;  // 0: not a message of the table
    std::string caption;
    std::string text;
    int answer;
  };
  std::vector<Shown> TakeShown() { return std::move(shown_); }

 private:
  int Prompt(const char* choices, int first, int second);
  int Answer(std::string_view text, std::string_view caption, uint32_t style);
  std::vector<Shown> shown_;

  int answer_;
  bool interactive_;
  std::FILE* in_;
  std::FILE* out_;
  uint32_t lastMessage_ = 0;
};

}  // namespace cli
