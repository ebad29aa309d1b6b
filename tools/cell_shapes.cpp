#include "tools/cell_shapes.h"

namespace ql {
namespace {

struct BoxChar {
  char32_t ch;
  BoxArms arms;  // up, down, left, right
};

// The box-drawing characters of code page 437.
constexpr BoxChar kBoxChars[] = {
    {0x2500, {0, 0, 1, 1}}, {0x2502, {1, 1, 0, 0}}, {0x250C, {0, 1, 0, 1}}, {0x2510, {0, 1, 1, 0}},
    {0x2514, {1, 0, 0, 1}}, {0x2518, {1, 0, 1, 0}}, {0x251C, {1, 1, 0, 1}}, {0x2524, {1, 1, 1, 0}},
    {0x252C, {0, 1, 1, 1}}, {0x2534, {1, 0, 1, 1}}, {0x253C, {1, 1, 1, 1}}, {0x2550, {0, 0, 2, 2}},
    {0x2551, {2, 2, 0, 0}}, {0x2552, {0, 1, 0, 2}}, {0x2553, {0, 2, 0, 1}}, {0x2554, {0, 2, 0, 2}},
    {0x2555, {0, 1, 2, 0}}, {0x2556, {0, 2, 1, 0}}, {0x2557, {0, 2, 2, 0}}, {0x2558, {1, 0, 0, 2}},
    {0x2559, {2, 0, 0, 1}}, {0x255A, {2, 0, 0, 2}}, {0x255B, {1, 0, 2, 0}}, {0x255C, {2, 0, 1, 0}},
    {0x255D, {2, 0, 2, 0}}, {0x255E, {1, 1, 0, 2}}, {0x255F, {2, 2, 0, 1}}, {0x2560, {2, 2, 0, 2}},
    {0x2561, {1, 1, 2, 0}}, {0x2562, {2, 2, 1, 0}}, {0x2563, {2, 2, 2, 0}}, {0x2564, {0, 1, 2, 2}},
    {0x2565, {0, 2, 1, 1}}, {0x2566, {0, 2, 2, 2}}, {0x2567, {1, 0, 2, 2}}, {0x2568, {2, 0, 1, 1}},
    {0x2569, {2, 0, 2, 2}}, {0x256A, {1, 1, 2, 2}}, {0x256B, {2, 2, 1, 1}}, {0x256C, {2, 2, 2, 2}},
};

}  // namespace

CellShape ShapeOf(char32_t ch) {
  CellShape shape;
  for (const BoxChar& box : kBoxChars) {
    if (box.ch == ch) {
      shape.kind = CellShape::Kind::Box;
      shape.arms = box.arms;
      return shape;
    }
  }
  auto block = [&](uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t percent = 100) {
    shape.kind = CellShape::Kind::Block;
    shape.block = {x0, y0, x1, y1, percent};
    return shape;
  };
  switch (ch) {
    case 0x2588:
      return block(0, 0, 8, 8);  // full block
    case 0x2580:
      return block(0, 0, 8, 4);  // upper half
    case 0x2584:
      return block(0, 4, 8, 8);  // lower half
    case 0x258C:
      return block(0, 0, 4, 8);  // left half
    case 0x2590:
      return block(4, 0, 8, 8);  // right half
    case 0x25A0:
      return block(2, 3, 6, 6);  // small square (254)
    case 0x2591:
      return block(0, 0, 8, 8, 25);  // light shade
    case 0x2592:
      return block(0, 0, 8, 8, 50);  // medium shade
    case 0x2593:
      return block(0, 0, 8, 8, 75);  // dark shade
    default:
      return shape;
  }
}

}  // namespace ql
