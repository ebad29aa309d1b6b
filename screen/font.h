// The big-glyph font of the banner and the disk id: 5 by 7 bitmaps drawn one
// full block per set cell.
#pragma once

#include <cstdint>

#include "term/console.h"

namespace ql {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphCount = 22;

// Cell of column c and row r is cells[c + 5 * r]: 1 draws a block, 0 leaves
// the screen cell as it is.
struct Glyph {
  uint8_t cells[kGlyphColumns * kGlyphRows];
  bool At(int c, int r) const { return cells[c + kGlyphColumns * r] != 0; }
};

// Digits, the disk letters A S M D U P in either case, and the banner word's
// letters under Q V I L E T (upper case only). Every other key gets the
// banner word's first letter, the glyph keyed "Q".
const Glyph& GlyphForKey(int16_t key);

// Draws the glyph with its top-left cell at (x, y); the caller keeps the
// whole box on the screen.
void DrawBigGlyph(Console& console, int16_t x, int16_t y, int16_t key, int16_t colour);

}  // namespace ql
