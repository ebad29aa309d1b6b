#include "term/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "term/cp437.h"

namespace ql {
namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
  bool utf8 = true;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, DecodeToConsoleCodes) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(DecodeKeys(c.bytes, c.utf8), c.keys);
}

const std::string E = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, Keys,
    ::testing::Values(
        // Plain bytes pass through; Ctrl-C is a key, not a signal.
        KeyCase{"Letters", "aQ?", {'a', 'Q', '?'}}, KeyCase{"CtrlC", "\x03", {3}},
        KeyCase{"Enter", "\r", {13}}, KeyCase{"LineFeedStays", "\n", {10}},
        KeyCase{"TabStays", "\t", {9}}, KeyCase{"NulStays", std::string(1, '\0'), {0}},
        KeyCase{"BackspaceDel", "\x7f", {8}}, KeyCase{"BackspaceCtrlH", "\x08", {8}},
        // Escape: alone, twice, and before an ordinary key (Alt-x).
        KeyCase{"LoneEscape", E, {27}}, KeyCase{"TwoEscapes", E + E, {27, 27}},
        KeyCase{"EscapeThenLetter", E + "x", {27, 'x'}},
        KeyCase{"EscapeThenBracketAlone", E + "[", {27, '['}},
        KeyCase{"EscapeThenO", E + "O", {27, 'O'}},
        // Cursor keys in normal and application mode.
        KeyCase{
            "ArrowsCsi", E + "[A" + E + "[B" + E + "[C" + E + "[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{
            "ArrowsSs3", E + "OA" + E + "OB" + E + "OC" + E + "OD", {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"ArrowWithModifier", E + "[1;5A", {0, 72}},
        KeyCase{"HomeEndLetters",
                E + "[H" + E + "[F" + E + "OH" + E + "OF",
                {0, 71, 0, 79, 0, 71, 0, 79}},
        KeyCase{"EditingKeysTilde",
                E + "[1~" + E + "[2~" + E + "[3~" + E + "[4~" + E + "[5~" + E + "[6~" + E + "[7~" +
                    E + "[8~",
                {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81, 0, 71, 0, 79}},
        KeyCase{"DeleteWithModifier", E + "[3;2~", {0, 83}},
        // Function keys: xterm, vt220/rxvt and the Linux console.
        KeyCase{
            "F1ToF4Ss3", E + "OP" + E + "OQ" + E + "OR" + E + "OS", {0, 59, 0, 60, 0, 61, 0, 62}},
        KeyCase{"F1ToF4Vt",
                E + "[11~" + E + "[12~" + E + "[13~" + E + "[14~",
                {0, 59, 0, 60, 0, 61, 0, 62}},
        KeyCase{"F5ToF10",
                E + "[15~" + E + "[17~" + E + "[18~" + E + "[19~" + E + "[20~" + E + "[21~",
                {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
        KeyCase{"F11F12", E + "[23~" + E + "[24~", {0, 133, 0, 134}},
        KeyCase{"ModifiedF1Csi", E + "[1;2P", {0, 59}},
        KeyCase{"LinuxConsoleF1F5", E + "[[A" + E + "[[E", {0, 59, 0, 63}},
        KeyCase{"ShiftTab", E + "[Z", {0, 15}},
        KeyCase{
            "KeypadApplication", E + "OM" + E + "Op" + E + "Oy" + E + "Ok", {13, '0', '9', '+'}},
        // Unknown and malformed sequences are dropped whole; what follows survives.
        KeyCase{"UnknownTilde", E + "[99~x", {'x'}}, KeyCase{"UnknownFinal", E + "[5nx", {'x'}},
        KeyCase{"FocusReport", E + "[I" + E + "[O", {}},
        KeyCase{"PrivateReport", E + "[?1;2c" + "y", {'y'}},
        KeyCase{"SgrMouse", E + "[<0;10;5M" + "z", {'z'}},
        KeyCase{"CutShortByControl", E + "[1\x03", {3}},
        KeyCase{"IncompleteDropped", E + "[12", {}},
        // Past 32 bytes without a final byte the sequence is noise; the rest reads as keys.
        KeyCase{"OverlongNoise",
                E + "[" + std::string(40, '1') + "~a",
                {'1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '~', 'a'}},
        // UTF-8: a character with a code page 437 byte becomes it; others vanish.
        KeyCase{"Utf8Accent", "\xc3\xa9", {130}}, KeyCase{"Utf8Block", "\xe2\x96\x88", {219}},
        KeyCase{"Utf8BoxLine", "\xe2\x94\x80", {196}},
        KeyCase{"Utf8NoGlyph",
                "\xe2\x82\xac"
                "a",
                {'a'}},  // the euro sign
        KeyCase{"Utf8Emoji",
                "\xf0\x9f\x98\x80"
                "b",
                {'b'}},
        KeyCase{"Utf8ControlGlyphNotAKey", "\xe2\x99\xaa", {}},  // a note glyph is not Enter
        KeyCase{"Utf8StrayContinuation",
                "\x80\xbf"
                "c",
                {'c'}},
        KeyCase{"Utf8CutShort",
                "\xc3"
                "d",
                {'d'}},
        KeyCase{"Utf8Overlong", "\xe0\x80\xaf", {}}, KeyCase{"Utf8Surrogate", "\xed\xa0\x80", {}},
        KeyCase{"Utf8TruncatedAtEnd", "\xe2\x96", {}},
        KeyCase{"EightBitWithoutUtf8",
                "\xc3\xa9"
                "e",
                {'e'},
                false},
        KeyCase{"EscapeThenUtf8", E + "\xc3\xa9", {27, 130}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  const std::string partials[] = {E,          E + "[",  E + "O", E + "[1",
                                  E + "[1;5", E + "[[", "\xe2",  "\xe2\x96"};
  for (const std::string& partial : partials) {
    EXPECT_TRUE(DecodeKey(partial, false, true).needMore) << partial.substr(1);
    EXPECT_FALSE(DecodeKey(partial, true, true).needMore) << partial.substr(1);
  }
}

TEST(KeyDecoder, ConsumesOnlyTheFirstKey) {
  const KeyDecode d = DecodeKey(E + "[Aq", false, true);
  ASSERT_FALSE(d.needMore);
  EXPECT_EQ(d.consumed, 3u);
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.keys[1], 72);
  // A lone Escape before a key leaves that key in place.
  EXPECT_EQ(DecodeKey(E + "q", false, true).consumed, 1u);
}

TEST(KeyDecoder, EveryHighGlyphTypesAsItsByte) {
  for (int byte = 128; byte < 256; ++byte) {
    std::string utf8;
    AppendUtf8(utf8, Cp437ToUnicode(static_cast<uint8_t>(byte)));
    EXPECT_EQ(DecodeKeys(utf8, true), std::vector<int>{byte}) << byte;
  }
}

}  // namespace
}  // namespace ql
