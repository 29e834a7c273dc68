// The one conversion of a medium's text: code pages, UTF-16 identifiers of UDF, cuts at
// whole characters, and the escaping every face shows it through.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/label_text.h"

namespace {

using namespace platform;

TEST(LabelText, OemCodePagesReadAndWriteBack) {
  struct Case {
    uint32_t page;
    std::string bytes, text;
  } cases[] = {
      {437, "\x8E" "RZTE", "ÄRZTE"},
      {850, "\x8E" "RZTE", "ÄRZTE"},
      {437, "\x9D" "5", "¥5"},         // 437 and 850 part above 0x9B
      {850, "\x9D" "5", "Ø5"},
      {866, "\x80\xA0", "Аа"},
      {1234, "\x8E", "Ä"},             // an unknown page reads as 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(OemToUtf8(c.bytes, c.page), c.text);
    std::string back;
    if (KnownOemCodePage(c.page)) {
      ASSERT_TRUE(Utf8ToOem(c.text, c.page, &back));
      EXPECT_EQ(back, c.bytes);
    }
  }
  std::string none;
  EXPECT_FALSE(Utf8ToOem("Ж", 437, &none));  // no byte for it in 437
  EXPECT_FALSE(KnownOemCodePage(1252));      // an ANSI page, not an OEM one
}

TEST(LabelText, LongLabelsAreCutAtWholeCharacters) {
  std::string c19, c35, c31;
  for (int i = 0; i < 35; ++i) {
    if (i < 19) c19 += "Ж";
    if (i < 31) c31 += "Ж";
    c35 += "Ж";
  }
  EXPECT_EQ(CutLongLabel(c19), c19);
  EXPECT_EQ(CutLongLabel(c35), c31 + "?");
  EXPECT_EQ(CutLongLabel(std::string(40, 'A')), std::string(31, 'A') + "?");
  EXPECT_EQ(Utf8Length(c35), 35u);
  EXPECT_EQ(Utf8Prefix("aЖb", 2), "aЖ");
}

TEST(LabelText, ShownTextEscapesControlsAndStrayBytes) {
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"plain Ärzte", "plain Ärzte"},
      {"A\x1b[2JB\nC", "A\\x1b[2JB\\x0aC"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},  // U+009B, the one-character CSI
      {"half\xd0", "half\\xd0"},               // a lead byte without its continuation
      {"\xc0\xaf", "\\xc0\\xaf"},              // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},     // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.in), c.shown) << c.shown;
}

TEST(LabelText, OstaCompressedIdentifiers) {
  uint8_t field[32] = {};
  const std::string latin = "Volume Label";
  field[0] = 8;
  for (size_t i = 0; i < latin.size(); ++i) field[1 + i] = static_cast<uint8_t>(latin[i]);
  field[31] = static_cast<uint8_t>(latin.size() + 1);
  EXPECT_EQ(OstaDstringToUtf8(field, 32), "Volume Label");
  field[1] = 0xC4;  // Latin-1 Ä
  EXPECT_EQ(OstaDstringToUtf8(field, 32), "Äolume Label");

  uint8_t wide[32] = {16, 0x04, 0x16, 0x04, 0x16, 0xD8, 0x3D, 0xDE, 0x00};  // Ж Ж U+1F600
  wide[31] = 9;
  EXPECT_EQ(OstaDstringToUtf8(wide, 32), "ЖЖ\xF0\x9F\x98\x80");
  wide[0] = 3;  // the program's own form (a length) is no OSTA string
  EXPECT_EQ(OstaDstringToUtf8(wide, 32), "");
}

}  // namespace
