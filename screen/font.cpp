#include "screen/font.h"

namespace ql {
namespace {

// A glyph from its picture, seven rows of five cells, "#" set and "." clear.
// Any other character stops the build.
constexpr Glyph Picture(const char (&rows)[kGlyphColumns * kGlyphRows + 1]) {
  Glyph glyph{};
  for (int i = 0; i < kGlyphColumns * kGlyphRows; ++i) {
    if (rows[i] != '#' && rows[i] != '.') throw "glyph pictures hold only # and .";
    glyph.cells[i] = rows[i] == '#' ? 1 : 0;
  }
  if (rows[kGlyphColumns * kGlyphRows] != '\0') throw "glyph pictures have 35 cells";
  return glyph;
}

enum GlyphIndex {
  kDigitZero = 0,  // "0" to "9" follow in order
  kDiskA = 10,
  kDiskS,
  kDiskM,
  kDiskD,
  kDiskU,
  kDiskP,
  kWordQ,  // Q u i l l e t: the banner word, its two l's one glyph
  kWordU,
  kWordI,
  kWordL,
  kWordE,
  kWordT,
};

// clang-format off
constexpr Glyph kFont[kGlyphCount] = {
    Picture(".##.." "#..#." "#..#." "#..#." ".##.." "....." "....."),  // 0
    Picture("..#.." ".##.." "..#.." "..#.." ".###." "....." "....."),  // 1
    Picture(".##.." "#..#." "..#.." ".#..." "####." "....." "....."),  // 2
    Picture("####." "...#." "..#.." "#..#." ".##.." "....." "....."),  // 3
    Picture("...#." "..##." ".#.#." "#####" "...#." "....." "....."),  // 4
    Picture("####." "#...." "###.." "...#." "###.." "....." "....."),  // 5
    Picture("..#.." ".#..." "###.." "#..#." ".##.." "....." "....."),  // 6
    Picture("####." "...#." "..#.." ".#..." ".#..." "....." "....."),  // 7
    Picture(".##.." "#..#." ".##.." "#..#." ".##.." "....." "....."),  // 8
    Picture(".##.." "#..#." ".###." "..#.." ".#..." "....." "....."),  // 9
    Picture("....." ".##.." "#..#." "####." "#..#." "....." "....."),  // A
    Picture("....." ".###." "#...." "...#." "###.." "....." "....."),  // S
    Picture("....." "##.##" "#.#.#" "#...#" "#...#" "....." "....."),  // M
    Picture("....#" ".####" "#...#" "#...#" ".####" "....." "....."),  // D
    Picture("....." "#...#" "#...#" "#...#" ".###." "....." "....."),  // U
    Picture("....." "###.." "#..#." "###.." "#...." "....." "....."),  // P
    // The banner word stands on one baseline (row 6), lower case five rows
    // high. Its boxes sit 3, 8, 14, 17, 19, 23 and 28 columns in, so the
    // narrow letters keep their stems off the left of the box: i at 15, the
    // l's at 18 and 20, a column apart, and e clear of the second l.
    Picture(".###." "#...#" "#...#" "#...#" "#.#.#" "#..#." ".##.#"),  // Q
    Picture("....." "....." ".#..#" ".#..#" ".#..#" ".#.##" "..#.#"),  // u
    Picture(".#..." "....." ".#..." ".#..." ".#..." ".#..." "..#.."),  // i
    Picture(".#..." ".#..." ".#..." ".#..." ".#..." ".#..." "..#.."),  // l
    Picture("....." "....." ".##.." "#..#." "####." "#...." ".###."),  // e
    Picture("....." ".#..." "###.." ".#..." ".#..." ".#..." "..##."),  // t
};
// clang-format on

int GlyphIndexForKey(int16_t key) {
  if (key >= '0' && key <= '9') return kDigitZero + (key - '0');
  switch (key) {
    case 'A':
    case 'a':
      return kDiskA;
    case 'S':
    case 's':
      return kDiskS;
    case 'M':
    case 'm':
      return kDiskM;
    case 'D':
    case 'd':
      return kDiskD;
    case 'U':
    case 'u':
      return kDiskU;
    case 'P':
    case 'p':
      return kDiskP;
    case 'Q':
      return kWordQ;
    case 'V':
      return kWordU;
    case 'I':
      return kWordI;
    case 'L':
      return kWordL;
    case 'E':
      return kWordE;
    case 'T':
      return kWordT;
    default:
      return kWordQ;
  }
}

}  // namespace

const Glyph& GlyphForKey(int16_t key) {
  return kFont[GlyphIndexForKey(key)];
}

void DrawBigGlyph(Console& console, int16_t x, int16_t y, int16_t key, int16_t colour) {
  constexpr uint8_t kFullBlock = 219;
  const Glyph& glyph = GlyphForKey(key);
  console.MoveCursor(x, y);
  console.SetTextColour(colour);
  for (int c = 0; c < kGlyphColumns; ++c) {
    for (int r = 0; r < kGlyphRows; ++r) {
      console.MoveCursor(x + c, y + r);
      if (glyph.At(c, r)) console.PutChar(kFullBlock);
    }
  }
}

}  // namespace ql
