#pragma once
// Message boxes by message number, the help context of the question on the screen, and
// the checks of what the user typed into label and size fields. Lives on the stack for
// one operation.
#include <cstdint>
#include <string_view>

#include "platform/ui_services.h"

class CMessageHelper {
 public:
  // owner 0: boxes belong to the message window, or to no window when there is none.
  explicit CMessageHelper(platform::IUserInterface& ui, platform::WindowId owner = 0);
  ~CMessageHelper();
  CMessageHelper(const CMessageHelper&) = delete;
  CMessageHelper& operator=(const CMessageHelper&) = delete;

  // The user's answer (platform::kIdOk ...), or 0 without a box for a number that has no row.
  int ShowMessage(uint32_t message);
  // The same with detail on a line of its own under the text (the device a question is about).
  int ShowMessage(uint32_t message, std::string_view detail);
  // The same box with text in place of the message's own (its template filled in).
  int ShowMessageText(uint32_t message, std::string_view text);
  // A topic other than 0 becomes the current help context until 0 is set or this object
  // dies; then the context from before this object first changed it is back.
  void SetHelpContext(int32_t topic);

  // type: a file-system code (141, 143, 144) or a format type (150 to 153). On success the
  // stored form is in Label(); on failure errorMessage (169 when 0) has been shown.
  int CheckLabel(std::string_view text, uint32_t type, uint32_t errorMessage = 0);
  static int MaxLabelLength(uint32_t type);
  // CheckLabel without a message: whether text is a label the program may write, and its
  // stored form into label (33 bytes).
  static bool NormaliseLabel(std::string_view text, uint32_t type, char* label);
  // A decimal number between minimum and maximum, blanks around it allowed; else message 168.
  int CheckNumber(std::string_view text, uint32_t minimum, uint32_t maximum);
  // megabytes 0: the number of the last CheckNumber. Within one megabyte of maximumSectors
  // (when that is not 0), or beyond it, gives exactly maximumSectors.
  uint32_t MegabytesToSectors(uint32_t megabytes, uint32_t bytesPerSector, uint32_t maximumSectors) const;
  static uint32_t SectorsToMegabytes(uint32_t sectors, uint32_t bytesPerSector, int ceiling);

  const char* Label() const { return label_; }
  uint32_t Number() const { return number_; }

  // One row of the message table: caption string (0: the application name, as the
  // framework's own box gives it) and box style.
  struct MESSAGE_ROW {
    uint32_t message;
    uint32_t caption;
    uint32_t style;
  };
  // The row of a message number, or null when the table has none.
  static const MESSAGE_ROW* FindMessage(uint32_t message);

  // Process-wide: the help topic that F1 opens (0: the platform's default help), and the
  // main view that owns boxes of helpers without an owner. Set at start-up and by tests.
  static int32_t CurrentHelpContext();
  static void SetCurrentHelpContext(int32_t topic);
  static platform::WindowId MessageWindow();
  static void SetMessageWindow(platform::WindowId window);

 private:
  platform::IUserInterface& ui_;
  platform::WindowId owner_;
  char label_[33] = {};
  uint32_t number_ = 0;
  int32_t helpContextSet_ = 0;
  int32_t savedHelpContext_ = 0;
};
