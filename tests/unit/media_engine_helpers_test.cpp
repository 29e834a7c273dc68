#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/media_engine.h"

namespace {

TEST(CopyIdentifier, ReadsLengthPrefixedFieldCappedAt31) {
  struct Case {
    uint8_t length;
    std::string expected;
  } cases[] = {{0, ""}, {5, "ABCDE"}, {31, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234")}, {200, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"}};
  for (const Case& c : cases) {
    char field[32];
    field[0] = static_cast<char>(c.length);
    std::memcpy(field + 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 31);
    char text[34];
    std::memset(text, 'x', sizeof text);
    CMediaEngine::CopyIdentifier(text, field, 0);
    EXPECT_EQ(std::string(text), c.expected) << int(c.length);
  }
}

TEST(CopyIdentifier, WritesSpacePaddedFieldWithoutNul) {
  char field[34];
  std::memset(field, 'x', sizeof field);
  CMediaEngine::CopyIdentifier(field, "MO DISK", 32);
  EXPECT_EQ(field[0], 7);
  EXPECT_EQ(std::string(field + 1, 31), "MO DISK" + std::string(24, ' '));
  EXPECT_EQ(field[32], 'x');  // nothing past the width

  std::string longText(40, 'L');
  CMediaEngine::CopyIdentifier(field, longText.c_str(), 32);
  EXPECT_EQ(field[0], 31);
  EXPECT_EQ(std::string(field + 1, 31), std::string(31, 'L'));
}

TEST(TagChecksum, SumOfTagBytesExceptTheChecksum) {
  uint8_t tag[16] = {5, 0, 2, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xF0, 1, 0x10, 1, 0, 0};
  EXPECT_EQ(CMediaEngine::TagChecksum(tag, 0), 0);
  EXPECT_EQ(CMediaEngine::TagChecksum(tag, 1), 1);
  const int sum = (5 + 2 + 1 + 0xFF + 0xFF + 0xF0 + 1 + 0x10 + 1) % 256;
  EXPECT_EQ(tag[4], sum);
  EXPECT_EQ(CMediaEngine::TagChecksum(tag, 0), 1);
  tag[15] = 1;
  EXPECT_EQ(CMediaEngine::TagChecksum(tag, 0), 0);
}

TEST(Crc16, MatchesTheEcma167Example) {
  // ECMA-167 gives CRC 3299 (hex) for the bytes 70 6A 77.
  const uint8_t bytes[] = {0x70, 0x6A, 0x77};
  EXPECT_EQ(CMediaEngine::Crc16(bytes, 3), 0x3299);
  EXPECT_EQ(CMediaEngine::Crc16(bytes, 0), 0);
  // Against a bitwise reference over a longer, varied buffer.
  uint8_t data[496];
  for (int i = 0; i < 496; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  uint16_t ref = 0;
  for (uint8_t b : data) {
    ref ^= static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) ref = static_cast<uint16_t>(ref & 0x8000 ? (ref << 1) ^ 0x1021 : ref << 1);
  }
  EXPECT_EQ(CMediaEngine::Crc16(data, sizeof data), ref);
}

TEST(CompleteTag, StoresCrcLengthCrcAndChecksum) {
  uint8_t d[512] = {};
  d[0] = 5;
  d[2] = 2;
  for (int i = 16; i < 512; ++i) d[i] = static_cast<uint8_t>(i);
  CMediaEngine::CompleteTag(d, 512);
  EXPECT_EQ(d[10] | (d[11] << 8), 496);
  EXPECT_EQ(d[8] | (d[9] << 8), CMediaEngine::Crc16(d + 16, 496));
  EXPECT_EQ(CMediaEngine::TagChecksum(d, 0), 1);
}

}  // namespace
