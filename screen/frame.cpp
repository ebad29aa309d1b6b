#include "screen/frame.h"

namespace ql {
namespace {

struct BoxChars {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

constexpr BoxChars kSingle{218, 191, 192, 217, 196, 179};
constexpr BoxChars kDouble{201, 187, 200, 188, 205, 186};

void PutAt(Console& console, int column, int row, uint8_t ch) {
  console.MoveCursor(column, row);
  console.PutChar(ch);
}

}  // namespace

void DrawFrame(Console& console, int16_t left, int16_t right, int16_t top, int16_t bottom,
               int16_t doubleLine, int16_t colour) {
  const BoxChars& box = doubleLine ? kDouble : kSingle;
  console.SetTextColour(colour);
  PutAt(console, left, top, box.topLeft);
  PutAt(console, right, top, box.topRight);
  PutAt(console, left, bottom, box.bottomLeft);
  PutAt(console, right, bottom, box.bottomRight);
  for (int x = left + 1; x < right; ++x) {
    PutAt(console, x, top, box.horizontal);
    PutAt(console, x, bottom, box.horizontal);
  }
  for (int y = top + 1; y < bottom; ++y) {
    PutAt(console, left, y, box.vertical);
    PutAt(console, right, y, box.vertical);
  }
}

}  // namespace ql
