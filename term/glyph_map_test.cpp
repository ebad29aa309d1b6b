#include "term/glyph_map.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "term/cp437.h"

namespace ql {
namespace {

bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7f && ch < 0xa0);
}

TEST(GlyphMap, Utf8ShowsEveryByteAsItsCharacterNeverAControl) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const Glyph g = GlyphFor(byte, true);
    EXPECT_FALSE(IsControl(g.ch)) << b;
    if (IsBlank(byte)) {
      EXPECT_EQ(g.ch, U' ') << b;
    } else {
      EXPECT_EQ(g.ch, Cp437ToUnicode(byte)) << b;
      EXPECT_EQ(g.kind, b >= 32 && b < 127 ? Glyph::Kind::Ascii : Glyph::Kind::Unicode) << b;
    }
  }
  EXPECT_EQ(GlyphFor(9, true).ch, U'\u25CB');  // a tab is its glyph
  EXPECT_EQ(GlyphFor(27, true).ch, U'\u2190');
}

TEST(GlyphMap, WithoutUtf8EveryByteIsLineDrawingOrPrintableAscii) {
  const std::u32string acsLetters = U"lkmjqxtuvwn0a`~+,-.}{gzyf";
  for (int b = 0; b < 256; ++b) {
    const Glyph g = GlyphFor(static_cast<uint8_t>(b), false);
    if (g.kind == Glyph::Kind::LineDrawing) {
      EXPECT_NE(acsLetters.find(g.ch), std::u32string::npos) << b;
    } else {
      ASSERT_EQ(g.kind, Glyph::Kind::Ascii) << b;
      EXPECT_TRUE(g.ch >= 0x20 && g.ch < 0x7f) << b;
    }
    EXPECT_TRUE(AsciiFor(static_cast<uint8_t>(b)) >= 0x20 &&
                AsciiFor(static_cast<uint8_t>(b)) < 0x7f);
  }
}

TEST(GlyphMap, FallbacksForTheCharactersInUse) {
  struct Case {
    uint8_t byte;
    Glyph::Kind kind;
    char32_t ch;
  };
  const Case cases[] = {{218, Glyph::Kind::LineDrawing, 'l'}, {191, Glyph::Kind::LineDrawing, 'k'},
                        {192, Glyph::Kind::LineDrawing, 'm'}, {217, Glyph::Kind::LineDrawing, 'j'},
                        {196, Glyph::Kind::LineDrawing, 'q'}, {179, Glyph::Kind::LineDrawing, 'x'},
                        {201, Glyph::Kind::LineDrawing, 'l'}, {187, Glyph::Kind::LineDrawing, 'k'},
                        {200, Glyph::Kind::LineDrawing, 'm'}, {188, Glyph::Kind::LineDrawing, 'j'},
                        {205, Glyph::Kind::LineDrawing, 'q'}, {186, Glyph::Kind::LineDrawing, 'x'},
                        {197, Glyph::Kind::LineDrawing, 'n'}, {204, Glyph::Kind::LineDrawing, 't'},
                        {219, Glyph::Kind::LineDrawing, '0'}, {130, Glyph::Kind::Ascii, 'e'},
                        {9, Glyph::Kind::Ascii, 'o'},         {7, Glyph::Kind::LineDrawing, '~'},
                        {27, Glyph::Kind::LineDrawing, ','},  {1, Glyph::Kind::Ascii, '@'},
                        {0, Glyph::Kind::Ascii, ' '},         {255, Glyph::Kind::Ascii, ' '},
                        {'A', Glyph::Kind::Ascii, 'A'},       {127, Glyph::Kind::Ascii, '^'}};
  for (const Case& c : cases) {
    const Glyph g = GlyphFor(c.byte, false);
    EXPECT_EQ(g.kind, c.kind) << int(c.byte);
    EXPECT_EQ(g.ch, c.ch) << int(c.byte);
  }
  // Where the line-drawing set is missing, box lines still read as boxes.
  EXPECT_EQ(AsciiFor(196), '-');
  EXPECT_EQ(AsciiFor(205), '=');
  EXPECT_EQ(AsciiFor(179), '|');
  EXPECT_EQ(AsciiFor(218), '+');
  EXPECT_EQ(AsciiFor(219), '#');
}

// The presenter relies on every glyph taking one column; it falls back to
// ASCII for any that a C library counts otherwise.
TEST(GlyphMap, EveryGlyphIsOneColumnWideInCUtf8) {
  const std::string old = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(GlyphFor(static_cast<uint8_t>(b), true).ch)), 1) << b;
  std::setlocale(LC_CTYPE, old.c_str());
}

}  // namespace
}  // namespace ql
