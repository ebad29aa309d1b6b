#include "screen/font.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace ql {
namespace {

using test::FillWithPattern;

constexpr uint8_t kBlock = 219;

struct GlyphCase {
  char key;
  const char* rows[7];  // "#" a block, "." untouched
};

// The digit and disk-letter glyphs, row by row.
const GlyphCase kTable[] = {
    {'0', {".##..", "#..#.", "#..#.", "#..#.", ".##..", ".....", "....."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", ".###.", ".....", "....."}},
    {'2', {".##..", "#..#.", "..#..", ".#...", "####.", ".....", "....."}},
    {'3', {"####.", "...#.", "..#..", "#..#.", ".##..", ".....", "....."}},
    {'4', {"...#.", "..##.", ".#.#.", "#####", "...#.", ".....", "....."}},
    {'5', {"####.", "#....", "###..", "...#.", "###..", ".....", "....."}},
    {'6', {"..#..", ".#...", "###..", "#..#.", ".##..", ".....", "....."}},
    {'7', {"####.", "...#.", "..#..", ".#...", ".#...", ".....", "....."}},
    {'8', {".##..", "#..#.", ".##..", "#..#.", ".##..", ".....", "....."}},
    {'9', {".##..", "#..#.", ".###.", "..#..", ".#...", ".....", "....."}},
    {'A', {".....", ".##..", "#..#.", "####.", "#..#.", ".....", "....."}},
    {'S', {".....", ".###.", "#....", "...#.", "###..", ".....", "....."}},
    {'M', {".....", "##.##", "#.#.#", "#...#", "#...#", ".....", "....."}},
    {'D', {"....#", ".####", "#...#", "#...#", ".####", ".....", "....."}},
    {'U', {".....", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
    {'P', {".....", "###..", "#..#.", "###..", "#....", ".....", "....."}},
};

TEST(Font, DigitAndDiskLetterGlyphsCellByCell) {
  for (const GlyphCase& g : kTable) {
    for (char key : {g.key, static_cast<char>(std::tolower(g.key))}) {
      SCOPED_TRACE(std::string("key ") + key);
      Console before;
      FillWithPattern(before);
      Console console;
      FillWithPattern(console);
      DrawBigGlyph(console, 20, 6, key, 13);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) {
          const int gc = c - 20, gr = r - 6;
          const bool inBox = gc >= 0 && gc < kGlyphColumns && gr >= 0 && gr < kGlyphRows;
          const Cell& cell = console.screen().At(c, r);
          if (inBox && g.rows[gr][gc] == '#') {
            ASSERT_EQ(cell.ch, kBlock) << "cell " << gc << "," << gr;
            ASSERT_EQ(cell.fg, 13) << "cell " << gc << "," << gr;
          } else {
            ASSERT_EQ(cell, before.screen().At(c, r)) << "at " << c << "," << r;
          }
        }
    }
  }
}

TEST(Font, OneAtTheSecondDiskIdPlaceDrawsEightBlocks) {
  Console before;
  FillWithPattern(before);
  Console console;
  FillWithPattern(console);
  DrawBigGlyph(console, 43, 3, '1', 11);
  const std::set<std::pair<int, int>> blocks = {{45, 3}, {44, 4}, {45, 4}, {45, 5},
                                                {45, 6}, {44, 7}, {45, 7}, {46, 7}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = console.screen().At(c, r);
      if (blocks.count({c, r}))
        EXPECT_EQ(cell, (Cell{kBlock, 11, 0})) << "at " << c << "," << r;
      else
        EXPECT_EQ(cell, before.screen().At(c, r)) << "at " << c << "," << r;
    }
}

TEST(Font, KeyMap) {
  const Glyph* q = &GlyphForKey('Q');
  for (const char* pair : {"aA", "sS", "mM", "dD", "uU", "pP"}) {
    EXPECT_EQ(&GlyphForKey(pair[0]), &GlyphForKey(pair[1])) << pair;
    EXPECT_NE(&GlyphForKey(pair[0]), q) << pair;
  }
  // Lower-case banner keys, other letters and signs, codes below "0" or
  // above "u", and negative keys (bytes 128-255 widened with their sign).
  const int16_t others[] = {'q', 'v', 'i', 'l', 'e', 't', ':', 'z', 'B',  'Z',
                            '/', ' ', 0,   'w', '~', 127, -1,  -56, -128, 300};
  for (int16_t key : others) EXPECT_EQ(&GlyphForKey(key), q) << "key " << key;
  EXPECT_NE(&GlyphForKey('u'), q);  // the highest key with a glyph of its own

  // Every key from -128 to 255 reaches one of the 22 glyphs, and each of them
  // is reached.
  std::set<const Glyph*> reached;
  for (int key = -128; key <= 255; ++key) reached.insert(&GlyphForKey(static_cast<int16_t>(key)));
  EXPECT_EQ(reached.size(), static_cast<size_t>(kGlyphCount));
  for (char key : {'V', 'I', 'L', 'E', 'T'}) EXPECT_NE(&GlyphForKey(key), q) << key;
}

TEST(Font, EveryCellIsZeroOrOne) {
  for (int key = -128; key <= 255; ++key) {
    const Glyph& glyph = GlyphForKey(static_cast<int16_t>(key));
    for (uint8_t cell : glyph.cells) ASSERT_LE(cell, 1) << "key " << key;
  }
}

}  // namespace
}  // namespace ql
