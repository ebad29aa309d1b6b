// How a character cell is drawn in a picture of the screen: box-drawing
// characters as lines and block elements as filled areas, the way a PC's
// character generator draws them edge to edge, and everything else as a
// glyph of a font.
#pragma once

#include <cstdint>

namespace ql {

// The lines a box-drawing character sends from the cell's centre to each
// edge: 0 none, 1 single, 2 double.
struct BoxArms {
  uint8_t up = 0, down = 0, left = 0, right = 0;
  bool operator==(const BoxArms&) const = default;
};

// A filled part of the cell, in eighths of its width and height.
struct BlockArea {
  uint8_t x0 = 0, y0 = 0, x1 = 8, y1 = 8;
  uint8_t percent = 100;  // coverage of the shades
};

struct CellShape {
  enum class Kind { Glyph, Box, Block };
  Kind kind = Kind::Glyph;
  BoxArms arms;
  BlockArea block;
};

CellShape ShapeOf(char32_t ch);

}  // namespace ql
