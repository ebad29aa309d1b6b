#include "term/cell_style.h"

#include "term/glyph_map.h"

namespace ql {

TerminalColour MapColour(int pc, int colours) {
  // PC order is blue-green-red from bit 0; ANSI order is red-green-blue.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  pc &= 0x0f;
  const bool bright = pc >= 8;
  if (colours >= 16) return {kAnsi[pc & 7] + (bright ? 8 : 0), false};
  if (colours >= 8) return {kAnsi[pc & 7], bright};
  return {-1, bright};
}

void StyleRow(const ScreenRow& row, StyledCell (&out)[kColumns]) {
  int c = 0;
  while (c < kColumns) {
    if (!IsBlank(row[c].ch)) {
      out[c] = {row[c].ch, static_cast<int8_t>(row[c].fg & 0x0f)};
      ++c;
      continue;
    }
    int end = c;
    while (end < kColumns && IsBlank(row[end].ch)) ++end;
    const bool between = c > 0 && end < kColumns;
    const int8_t colour = between && end - c <= kShortGap ? out[c - 1].colour : kClearedBlank;
    for (; c < end; ++c) out[c] = {' ', colour};
  }
}

}  // namespace ql
