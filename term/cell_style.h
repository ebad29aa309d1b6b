// What each model cell asks of the terminal: the PC colours mapped to the
// terminal's colours, and blanks styled to cost the fewest bytes.
#pragma once

#include <cstdint>

#include "term/console.h"

namespace ql {

// A terminal colour for a PC colour: index into the terminal's palette
// (ANSI order), -1 when it has no colours; bright forms through bold when
// it has fewer than 16.
struct TerminalColour {
  int index;
  bool bold;
  bool operator==(const TerminalColour&) const = default;
};
TerminalColour MapColour(int pcColour, int terminalColours);

// A blank's foreground cannot be seen on the default background, so a
// blank takes whatever style is cheapest to send: a short gap between
// texts goes out in the colour already in effect rather than as a cursor
// move or a colour change, and a longer run keeps the cleared state, which
// the terminal skips over.
constexpr int8_t kClearedBlank = -1;
constexpr int kShortGap = 5;

struct StyledCell {
  uint8_t ch;     // code page 437; every blank is ' '
  int8_t colour;  // 0-15, or kClearedBlank
  bool operator==(const StyledCell&) const = default;
};

void StyleRow(const ScreenRow& row, StyledCell (&out)[kColumns]);

}  // namespace ql
