#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/message_helper.h"
#include "app/string_table.h"
#include "media/mo_media_info.h"

namespace {

using platform::WindowId;

// Records every box and answers with a set value.
class RecordingUi : public platform::IUserInterface {
 public:
  struct Box {
    WindowId owner;
    std::string text;
    std::string caption;
    uint32_t style;
  };
  int answer = platform::kIdOk;
  std::vector<Box> boxes;

  int MessageBox(WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override {
    boxes.push_back({owner, std::string(text), std::string(caption), style});
    return answer;
  }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void ShowHelp(uint32_t) override {}
  bool SetForegroundWindow(WindowId) override { return true; }
};

class Messages : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    CMessageHelper::SetCurrentHelpContext(0);
    CMessageHelper::SetMessageWindow(0);
  }
  RecordingUi ui;
};

TEST_F(Messages, EachNumberHasItsCaptionAndStyle) {
  struct Case {
    uint32_t message;
    const char* caption;
    uint32_t style;
  };
  const Case cases[] = {
      {164, "Error", 0x10},    {165, "Error", 0x15},    {166, "Error", 0x15},     {167, "Error", 0x10},
      {168, "Error", 0x10},    {169, "Error", 0x10},    {170, "KELVORAN", 0x10},  {171, "Error", 0x10},
      {172, "Error", 0x10},    {173, "Error", 0x10},    {174, "Error", 0x10},     {175, "Error", 0x10},
      {176, "Error", 0x10},    {177, "Error", 0x10},    {180, "Confirm", 0x24},  {181, "Confirm", 0x24},   {182, "Confirm", 0x24},
      {183, "Confirm", 0x24},  {184, "Confirm", 0x24},  {185, "Confirm", 0x124},  {186, "Confirm", 0x24},
      {187, "Confirm", 0x24},  {188, "Confirm", 0x24},  {189, "Confirm", 0x24},   {190, "Confirm", 0x24},
      {211, "Warning", 0x44},  {212, "Warning", 0x44},
  };
  CMessageHelper::SetMessageWindow(0x500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ui.boxes.clear();
    ui.answer = platform::kIdRetry;
    CMessageHelper helper(ui, 0x77);
    EXPECT_EQ(helper.ShowMessage(c.message), platform::kIdRetry);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, CStringTable::Load(c.message));
    EXPECT_FALSE(ui.boxes[0].text.empty());
    EXPECT_EQ(ui.boxes[0].caption, c.caption);
    EXPECT_EQ(ui.boxes[0].style, c.style);
    // The framework's own box for 170 belongs to the main window, not to the helper's owner.
    EXPECT_EQ(ui.boxes[0].owner, c.message == 170 ? 0x500u : 0x77u);
  }
}

TEST_F(Messages, NumbersOutsideTheTableShowNothing) {
  CMessageHelper helper(ui, 0x77);
  // Start-up messages and texts of rows and maps are shown elsewhere, not through the table.
  for (uint32_t message : {0u, 160u, 161u, 162u, 163u, 178u, 200u, 202u, 210u, 214u, 9999u}) {
    EXPECT_EQ(helper.ShowMessage(message), 0) << message;
  }
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Messages, OwnerFallsBackToTheMessageWindowThenToTheApplicationBox) {
  struct Case {
    WindowId owner;
    WindowId messageWindow;
    WindowId shownOwner;
    const char* caption;
  };
  const Case cases[] = {
      {0x11, 0x22, 0x11, "Confirm"},
      {0, 0x22, 0x22, "Confirm"},
      {0, 0, 0, "KELVORAN"},  // no window at all: the caption string is not used
  };
  for (const Case& c : cases) {
    ui.boxes.clear();
    CMessageHelper::SetMessageWindow(c.messageWindow);
    CMessageHelper helper(ui, c.owner);
    ui.answer = platform::kIdNo;
    EXPECT_EQ(helper.ShowMessage(187), platform::kIdNo);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].owner, c.shownOwner);
    EXPECT_EQ(ui.boxes[0].caption, c.caption);
    EXPECT_EQ(ui.boxes[0].text, "New disk partition is reflected ?");
  }
}

TEST_F(Messages, HelpContextNestsAndRestoresInReverseOrder) {
  CMessageHelper::SetCurrentHelpContext(42);
  {
    CMessageHelper outer(ui);
    outer.SetHelpContext(98307);
    EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 98307);
    outer.SetHelpContext(98308);  // a second topic keeps the value from before the first
    {
      CMessageHelper inner(ui);
      inner.SetHelpContext(131202);
      EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 131202);
      inner.SetHelpContext(0);
      EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 98308);
      inner.SetHelpContext(131203);
    }
    EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 98308);
    {
      CMessageHelper untouched(ui);
    }
    EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 98308);
  }
  EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 42);
}

// F1 on a question no command asked (212 when a drive is opened) opens that question's own
// topic; a command's question keeps the command's.
TEST_F(Messages, AQuestionOutsideACommandHasTheTopicOfItsMessage) {
  struct TopicUi : RecordingUi {
    std::vector<int32_t> topics;
    int MessageBox(WindowId owner, std::string_view text, std::string_view caption, uint32_t style) override {
      topics.push_back(CMessageHelper::CurrentHelpContext());
      return RecordingUi::MessageBox(owner, text, caption, style);
    }
  } topicUi;
  CMessageHelper::SetCurrentHelpContext(0);
  {
    CMessageHelper helper(topicUi);
    helper.ShowMessage(212);
    helper.SetHelpContext(98307);
    helper.ShowMessage(186);
  }
  EXPECT_EQ(topicUi.topics, (std::vector<int32_t>{0x30000 + 212, 98307}));
  EXPECT_EQ(CMessageHelper::CurrentHelpContext(), 0);
}

TEST_F(Messages, CheckLabel) {
  struct Case {
    const char* text;
    uint32_t type;
    uint32_t error;
    int ok;
    const char* label;  // when accepted
    uint32_t shown;     // the message of a refusal
  };
  const std::string letters32(32, 'A');
  const std::string letters33(33, 'A');
  const std::string letters31(31, 'B');
  const Case cases[] = {
      {"TWO WORDS", FS_FAT, 0, 0, "", 169},
      {"abcde  ", FS_FAT, 0, 1, "ABCDE", 0},
      {"    ", FS_FAT, 0, 1, "", 0},
      {"", FS_FAT, 0, 1, "", 0},
      {" A", FS_FAT, 0, 0, "", 169},
      {"Mixed_Case9", FS_NTFS, 0, 1, "Mixed_Case9", 0},
      {"Mixed_Case9", FS_HPFS, 0, 1, "MIXED_CASE9", 0},
      {"ABCDEFGHIJKL", FS_FAT, 0, 0, "", 169},
      {"ABCDEFGHIJK", FS_FAT, 0, 1, "ABCDEFGHIJK", 0},
      {"ABCDEFGHIJKL", FS_NTFS, 0, 1, "ABCDEFGHIJKL", 0},
      {"A", FT_PCAT, 0, 0, "", 169},
      {"  ", FT_PCAT, 0, 1, "", 0},
      {letters33.c_str(), FS_NTFS, 0, 0, "", 169},
      {letters33.c_str(), FS_HPFS, 0, 0, "", 169},
      {letters33.c_str(), FT_NSR, 0, 0, "", 169},
      {letters32.c_str(), FS_NTFS, 0, 1, letters32.c_str(), 0},
      {letters32.c_str(), FS_HPFS, 0, 1, letters32.c_str(), 0},
      {letters32.c_str(), FT_NSR, 0, 0, "", 169},
      {letters31.c_str(), FT_NSR, 0, 1, letters31.c_str(), 0},
      {"ABC-DEF", FS_FAT, 0, 0, "", 169},
      {"CAF\xC3\x89", FS_NTFS, 0, 0, "", 169},
      {"TAB\tX", FS_FAT, 0, 0, "", 169},
      {"vol_1", FT_SFPD_NT, 174, 1, "VOL_1", 0},
      {"vol 1", FT_SFPD_NT, 174, 0, "", 174},
      {"ABCDEFGHIJKL", FT_SFPD_NT, 174, 0, "", 174},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' for " << c.type);
    ui.boxes.clear();
    CMessageHelper helper(ui, 1);
    EXPECT_EQ(helper.CheckLabel(c.text, c.type, c.error), c.ok);
    if (c.ok) {
      EXPECT_STREQ(helper.Label(), c.label);
      EXPECT_TRUE(ui.boxes.empty());
    } else {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].text, CStringTable::Load(c.shown));
    }
  }
}

TEST_F(Messages, MaxLabelLength) {
  const std::pair<uint32_t, int> cases[] = {{FS_NTFS, 32}, {FS_HPFS, 32}, {FT_PCAT, 0},     {FT_NSR, 31},
                                            {FS_FAT, 11},  {FT_SFPD_NT, 11}, {FT_SFPD_DOS, 11}, {0, 11}};
  for (const auto& [type, length] : cases) EXPECT_EQ(CMessageHelper::MaxLabelLength(type), length) << type;
}

TEST_F(Messages, CheckNumber) {
  struct Case {
    const char* text;
    uint32_t minimum;
    uint32_t maximum;
    int ok;
    uint32_t number;  // when accepted
  };
  const Case cases[] = {
      {"  120  ", 2, 120, 1, 120},
      {"2", 2, 120, 1, 2},
      {"121", 2, 120, 0, 0},
      {"1", 2, 120, 0, 0},
      {"", 2, 120, 0, 0},
      {"   ", 2, 120, 0, 0},
      {"", 0, 10, 1, 0},
      {"   ", 0, 10, 1, 0},
      {"12a", 0, 100, 0, 0},
      {"1 2", 0, 100, 0, 0},
      {"-5", 0, 100, 0, 0},
      {"007", 0, 10, 1, 7},
      {"4294967295", 0, 4294967295u, 1, 4294967295u},
      {"99999999999999999999", 0, 4294967295u, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' in " << c.minimum << ".." << c.maximum);
    ui.boxes.clear();
    CMessageHelper helper(ui, 1);
    EXPECT_EQ(helper.CheckNumber(c.text, c.minimum, c.maximum), c.ok);
    if (c.ok) {
      EXPECT_EQ(helper.Number(), c.number);
      EXPECT_TRUE(ui.boxes.empty());
    } else {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].text, "Invalid size.");
    }
  }
}

TEST_F(Messages, MegabyteConversions) {
  CMessageHelper helper(ui);
  struct ToSectors {
    uint32_t megabytes;
    uint32_t bytesPerSector;
    uint32_t maximum;
    uint32_t sectors;
  };
  const ToSectors toSectors[] = {
      {100, 512, 0, 100 * 2048},
      {119, 512, 120 * 2048, 119 * 2048},
      {120, 512, 120 * 2048, 120 * 2048},
      {119, 512, 120 * 2048 - 1, 120 * 2048 - 1},  // within a megabyte of the maximum
      {500, 512, 120 * 2048, 120 * 2048},
      {10, 2048, 0, 5120},
      {10, 1024, 0, 10240},
      {3000000, 512, 0, 0xFFFFFFFFu},  // beyond 32 bits it stays at the largest count
  };
  for (const ToSectors& c : toSectors) {
    EXPECT_EQ(helper.MegabytesToSectors(c.megabytes, c.bytesPerSector, c.maximum), c.sectors) << c.megabytes;
  }
  // 0 megabytes: the value of the last CheckNumber.
  ASSERT_EQ(helper.CheckNumber(" 33 ", 1, 100), 1);
  EXPECT_EQ(helper.MegabytesToSectors(0, 512, 0), 33u * 2048);

  struct ToMegabytes {
    uint32_t sectors;
    uint32_t bytesPerSector;
    int ceiling;
    uint32_t megabytes;
  };
  const ToMegabytes toMegabytes[] = {
      {2049, 512, 1, 2},   {2049, 512, 0, 1},   {2048, 512, 1, 1},        {2047, 512, 0, 0},
      {0, 512, 1, 0},      {1025, 1024, 1, 2},  {0xFFFFFFFFu, 512, 1, 2097152}, {511, 2048, 1, 1},
  };
  for (const ToMegabytes& c : toMegabytes) {
    EXPECT_EQ(CMessageHelper::SectorsToMegabytes(c.sectors, c.bytesPerSector, c.ceiling), c.megabytes)
        << c.sectors << " " << c.ceiling;
  }
}

TEST(StringTable, TextsAreTheProgramsOwn) {
  const std::pair<uint32_t, const char*> cases[] = {
      {140, "FREE"},
      {142, "UNKNOWN"},
      {146, "UNFORMATED"},
      {150, "S-FPD-NT"},
      {155, "UNFORMATED"},
      {157, "NON INSERT"},
      {158, "UNKNOWN FORMAT"},
      {165, "The specified drive is write-protected.\r\nDiskard the write-protection and click Retry."},
      {176, "Registory access failed."},
      {185, "New disk configuration has not been reflected or MO is in formatting.\r\nIf youe choose \"Yes\", "
            "data in MO may be destroied!"},
      {186, "Warnning: all data clear in MO will be lost.\r\nNew disk format is reflected ?"},
      {200, "In physical formatting."},
      {204, "Logical drive"},
      {213, "Label for Volume %c: "},
      {216, "Confirm"},
      {57345, "For Help, press F1"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(CStringTable::Load(id), text) << id;

  // Every number the program names has a string.
  std::vector<uint32_t> ids;
  for (uint32_t id = 140; id <= 146; ++id) ids.push_back(id);
  for (uint32_t id = 150; id <= 158; ++id) ids.push_back(id);
  for (uint32_t id = 160; id <= 177; ++id) ids.push_back(id);
  for (uint32_t id = 180; id <= 190; ++id) ids.push_back(id);
  for (uint32_t id = 200; id <= 204; ++id) ids.push_back(id);
  for (uint32_t id = 210; id <= 218; ++id) ids.push_back(id);
  for (uint32_t id = 32771; id <= 32781; ++id) ids.push_back(id);
  for (uint32_t id = 57664; id <= 57669; ++id) ids.push_back(id);
  for (uint32_t id : ids) EXPECT_NE(CStringTable::Find(id), nullptr) << id;
  for (uint32_t id : {0u, 159u, 178u, 191u, 205u, 219u, 32782u}) {
    EXPECT_EQ(CStringTable::Find(id), nullptr) << id;
    EXPECT_TRUE(CStringTable::Load(id).empty());
  }
}

TEST(StringTable, FieldsOfPromptsAndTheTemplateString) {
  EXPECT_EQ(CStringTable::ApplicationName(), "KELVORAN");
  EXPECT_EQ(CStringTable::Field(128, 2), "TIRSEN");
  EXPECT_EQ(CStringTable::Field(128, 1), "");
  EXPECT_EQ(CStringTable::Field(128, 6), "TIRSEN Document");
  EXPECT_EQ(CStringTable::Field(128, 7), "");
  EXPECT_EQ(CStringTable::Field(32776, 0), "Create extended partition");
  EXPECT_EQ(CStringTable::Field(32776, 1), "Create Extended");
  EXPECT_EQ(CStringTable::Field(57345, 1), "");
}

}  // namespace
