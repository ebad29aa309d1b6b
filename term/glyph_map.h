// How each code page 437 byte is drawn on a terminal: as its Unicode
// character where the locale is UTF-8, else from the terminal's own
// line-drawing set or as a plain ASCII look-alike. Never as a control.
#pragma once

#include <cstdint>

namespace ql {

struct Glyph {
  enum class Kind : uint8_t { Unicode, LineDrawing, Ascii };
  Kind kind;
  // Unicode: the character; LineDrawing: the VT100 line-drawing letter
  // (the key of the terminal's acsc table, such as 'q' for a horizontal
  // line); Ascii: a printable ASCII character.
  char32_t ch;
};

// 0, 32 and 255 all show as an empty cell.
inline bool IsBlank(uint8_t byte) {
  return byte == 0 || byte == ' ' || byte == 255;
}

Glyph GlyphFor(uint8_t byte, bool utf8);

// A printable ASCII stand-in for any byte, for where nothing better exists.
char AsciiFor(uint8_t byte);

}  // namespace ql
