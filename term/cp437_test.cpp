#include "term/cp437.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

using Status = Utf8Char::Status;

struct DecodeCase {
  const char* name = "";
  std::string bytes = {};
  Status status = Status::Ok;
  char32_t codePoint = 0;
  size_t length = 1;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, TakesTheFirstCharacter) {
  const DecodeCase& c = GetParam();
  const Utf8Char u = DecodeUtf8Char(c.bytes);
  EXPECT_EQ(u.status, c.status);
  if (c.status == Status::Ok) {
    EXPECT_EQ(u.codePoint, c.codePoint);
  }
  EXPECT_EQ(u.length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cp437, Utf8Decode,
    ::testing::Values(
        DecodeCase{.name = "Ascii", .bytes = "ab", .codePoint = U'a'},
        DecodeCase{.name = "TwoBytes", .bytes = "\xc3\xa9x", .codePoint = 0xe9, .length = 2},
        DecodeCase{.name = "ThreeBytes", .bytes = "\xe2\x95\x94", .codePoint = 0x2554, .length = 3},
        DecodeCase{
            .name = "FourBytes", .bytes = "\xf0\x9f\x98\x80", .codePoint = 0x1f600, .length = 4},
        DecodeCase{.name = "LargestCodePoint",
                   .bytes = "\xf4\x8f\xbf\xbf",
                   .codePoint = 0x10ffff,
                   .length = 4},
        DecodeCase{.name = "StrayContinuation", .bytes = "\x80", .status = Status::Invalid},
        DecodeCase{.name = "OverlongTwoByteLead", .bytes = "\xc0\x80", .status = Status::Invalid},
        DecodeCase{.name = "NoCharacterStartsWithF5",
                   .bytes = "\xf5\x80\x80\x80",
                   .status = Status::Invalid},
        DecodeCase{
            .name = "CutShort", .bytes = "\xe2\x95x", .status = Status::Invalid, .length = 2},
        DecodeCase{.name = "OverlongThreeBytes",
                   .bytes = "\xe0\x80\xaf",
                   .status = Status::Invalid,
                   .length = 3},
        DecodeCase{
            .name = "Surrogate", .bytes = "\xed\xa0\x80", .status = Status::Invalid, .length = 3},
        DecodeCase{.name = "PastTheLast",
                   .bytes = "\xf4\x90\x80\x80",
                   .status = Status::Invalid,
                   .length = 4},
        DecodeCase{
            .name = "EndsInside", .bytes = "\xe2\x95", .status = Status::Truncated, .length = 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte of code page 437 is one character and comes back as it went.
TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
  std::string text;
  std::u32string expected;
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    AppendUtf8(text, cp);
    expected += cp;
  }
  std::u32string decoded;
  ASSERT_TRUE(DecodeUtf8(text, decoded));
  EXPECT_EQ(decoded, expected);
  EXPECT_FALSE(DecodeUtf8(text + "\xe2\x95", decoded));  // cut off at the end
  EXPECT_EQ(decoded, expected);                          // what came before it
}

}  // namespace
}  // namespace ql
