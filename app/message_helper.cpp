#include "app/message_helper.h"

#include <atomic>
#include <iterator>
#include <string>

#include "app/resource_ids.h"
#include "app/string_table.h"
#include "media/mo_media_info.h"

namespace {

using platform::kMbDefButton2;
using platform::kMbIconInformation;
using platform::kMbIconQuestion;
using platform::kMbIconStop;
using platform::kMbOk;
using platform::kMbRetryCancel;
using platform::kMbYesNo;

constexpr uint32_t kStopOk = kMbIconStop | kMbOk;                        // 0x10
constexpr uint32_t kStopRetry = kMbIconStop | kMbRetryCancel;            // 0x15
constexpr uint32_t kAsk = kMbIconQuestion | kMbYesNo;                    // 0x24
constexpr uint32_t kAskNoDefault = kAsk | kMbDefButton2;                 // 0x124
constexpr uint32_t kInformationAsk = kMbIconInformation | kMbYesNo;      // 0x44
constexpr uint32_t kInformationOk = kMbIconInformation | kMbOk;          // 0x40

constexpr uint32_t kError = IDS_CAPTION_ERROR;
constexpr uint32_t kWarning = IDS_CAPTION_WARNING;
constexpr uint32_t kConfirm = IDS_CAPTION_CONFIRM;

constexpr CMessageHelper::MESSAGE_ROW kMessages[] = {
    {164, kError, kStopOk},   {165, kError, kStopRetry},  {166, kError, kStopRetry},
    {167, kError, kStopOk},   {169, kError, kStopOk},     {174, kError, kStopOk},
    {168, kError, kStopOk},   {170, 0, kStopOk},          {171, kError, kStopOk},
    {172, kError, kStopOk},   {173, kError, kStopOk},     {175, kError, kStopOk},
    {176, kError, kStopOk},   {177, kError, kStopOk},     {179, kError, kStopOk},     {180, kConfirm, kAsk},
    {185, kConfirm, kAskNoDefault},
    {187, kConfirm, kAsk},    {186, kConfirm, kAsk},      {189, kConfirm, kAsk},
    {190, kConfirm, kAsk},    {181, kConfirm, kAsk},      {182, kConfirm, kAsk},
    {183, kConfirm, kAsk},    {184, kConfirm, kAsk},      {188, kConfirm, kAsk},
    {211, kWarning, kInformationAsk}, {212, kWarning, kInformationAsk},
    {217, kWarning, kInformationOk}, {218, kError, kStopOk},
    {0, 0, 0},
};

std::atomic<int32_t> gCurrentHelpContext{0};
std::atomic<platform::WindowId> gMessageWindow{0};

bool IsBlank(char c) { return c == ' '; }

}  // namespace

CMessageHelper::CMessageHelper(platform::IUserInterface& ui, platform::WindowId owner) : ui_(ui), owner_(owner) {}

CMessageHelper::~CMessageHelper() {
  if (helpContextSet_ == 1) gCurrentHelpContext = savedHelpContext_;
}

const CMessageHelper::MESSAGE_ROW* CMessageHelper::FindMessage(uint32_t message) {
  for (const MESSAGE_ROW* row = kMessages; row->message != 0; ++row) {
    if (row->message == message) return row;
  }
  return nullptr;
}

int CMessageHelper::ShowMessage(uint32_t message) { return ShowMessage(message, {}); }

int CMessageHelper::ShowMessage(uint32_t message, std::string_view detail) {
  const MESSAGE_ROW* row = FindMessage(message);
  if (!row) return 0;
  std::string text(CStringTable::Load(row->message));
  if (!detail.empty()) text.append("\r\n").append(detail);
  return ShowMessageText(message, text);
}

int CMessageHelper::ShowMessageText(uint32_t message, std::string_view shown) {
  const MESSAGE_ROW* row = FindMessage(message);
  if (!row) return 0;
  const std::string text(shown);
  const std::string appName(CStringTable::ApplicationName());
  // Asked by no command: F1 while it is up opens the topic of the message itself.
  struct PROMPT_TOPIC {
    bool set;
    PROMPT_TOPIC(uint32_t message) : set(gCurrentHelpContext == 0) {
      if (set) gCurrentHelpContext = HELP_PROMPT_BASE + static_cast<int32_t>(message);
    }
    ~PROMPT_TOPIC() {
      if (set) gCurrentHelpContext = 0;
    }
  } promptTopic(message);
  // The framework's own box: captioned with the application name, owned by the main window.
  if (row->caption == 0) return ui_.MessageBox(MessageWindow(), text, appName, row->style);
  const platform::WindowId owner = owner_ ? owner_ : MessageWindow();
  if (owner == 0) return ui_.MessageBox(0, text, appName, row->style);
  const std::string caption(CStringTable::Load(row->caption));
  return ui_.MessageBox(owner, text, caption, row->style);
}

void CMessageHelper::SetHelpContext(int32_t topic) {
  if (helpContextSet_ == 0) savedHelpContext_ = gCurrentHelpContext;
  if (topic != 0) {
    gCurrentHelpContext = topic;
    helpContextSet_ = 1;
  } else {
    gCurrentHelpContext = savedHelpContext_;
    helpContextSet_ = 0;
  }
}

int CMessageHelper::MaxLabelLength(uint32_t type) {
  switch (type) {
    case FS_NTFS:
    case FS_HPFS:
      return 32;
    case FT_PCAT:
      return 0;
    case FT_NSR:
      return 31;
    default:
      return 11;
  }
}

int CMessageHelper::CheckLabel(std::string_view text, uint32_t type, uint32_t errorMessage) {
  if (!NormaliseLabel(text, type, label_)) {
    ShowMessage(errorMessage ? errorMessage : MSG_LABEL_SYNTAX);
    return 0;
  }
  return 1;
}

bool CMessageHelper::NormaliseLabel(std::string_view text, uint32_t type, char* label_) {
  size_t count = 0;
  bool acceptable = true;
  size_t i = 0;
  if (!text.empty() && IsBlank(text[0])) {
    // All blanks is the empty label; a blank before anything else is not allowed.
    while (i < text.size() && IsBlank(text[i])) ++i;
    acceptable = i == text.size();
  } else {
    while (count < 32 && i < text.size()) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') {
        if (type != FS_NTFS) c = static_cast<char>(c - 'a' + 'A');
      } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
        break;
      }
      label_[count++] = c;
      ++i;
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i != text.size()) acceptable = false;
    if (static_cast<size_t>(MaxLabelLength(type)) < count) acceptable = false;
  }
  label_[count] = '\0';
  return acceptable;
}

int CMessageHelper::CheckNumber(std::string_view text, uint32_t minimum, uint32_t maximum) {
  uint64_t number = 0;
  bool acceptable = true;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
    if (number > maximum) {
      acceptable = false;
      break;
    }
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size()) acceptable = false;
  if (number < minimum || number > maximum) acceptable = false;
  number_ = number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
  if (!acceptable) ShowMessage(MSG_INVALID_SIZE);
  return acceptable ? 1 : 0;
}

uint32_t CMessageHelper::MegabytesToSectors(uint32_t megabytes, uint32_t bytesPerSector,
                                            uint32_t maximumSectors) const {
  if (megabytes == 0) megabytes = number_;
  if (bytesPerSector == 0) return 0;
  const uint64_t perMegabyte = 1048576 / bytesPerSector;
  const uint64_t sectors = uint64_t{megabytes} * perMegabyte;
  if (maximumSectors != 0 && sectors + perMegabyte > maximumSectors) return maximumSectors;
  return sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors);
}

uint32_t CMessageHelper::SectorsToMegabytes(uint32_t sectors, uint32_t bytesPerSector, int ceiling) {
  if (bytesPerSector == 0) return 0;
  const uint64_t perMegabyte = 1048576 / bytesPerSector;
  if (perMegabyte == 0) return 0;
  if (ceiling == 1) return static_cast<uint32_t>((uint64_t{sectors} + perMegabyte - 1) / perMegabyte);
  return static_cast<uint32_t>(sectors / perMegabyte);
}

int32_t CMessageHelper::CurrentHelpContext() { return gCurrentHelpContext; }
void CMessageHelper::SetCurrentHelpContext(int32_t topic) { gCurrentHelpContext = topic; }
platform::WindowId CMessageHelper::MessageWindow() { return gMessageWindow; }
void CMessageHelper::SetMessageWindow(platform::WindowId window) { gMessageWindow = window; }
