#include "term/glyph_map.h"

#include "term/cp437.h"

namespace ql {
namespace {

// Box lines 179-218 by the sides they reach: up, down, left, right.
enum : uint8_t { U = 1, D = 2, L = 4, R = 8 };
constexpr uint8_t kBoxSides[218 - 179 + 1] = {
    U | D,     U | D | L,     U | D | L,     U | D | L, D | L,         D | L,     U | D | L,
    U | D,     D | L,         U | L,         U | L,     U | L,         D | L,     U | R,
    U | L | R, D | L | R,     U | D | R,     L | R,     U | D | L | R, U | D | R, U | D | R,
    U | R,     D | R,         U | L | R,     D | L | R, U | D | R,     L | R,     U | D | L | R,
    U | L | R, U | L | R,     D | L | R,     D | L | R, U | R,         U | R,     D | R,
    D | R,     U | D | L | R, U | D | L | R, U | L,     D | R};

char LineLetter(uint8_t sides) {
  switch (sides) {
    case U | D:
      return 'x';
    case L | R:
      return 'q';
    case D | R:
      return 'l';
    case D | L:
      return 'k';
    case U | R:
      return 'm';
    case U | L:
      return 'j';
    case U | D | R:
      return 't';
    case U | D | L:
      return 'u';
    case U | L | R:
      return 'v';
    case D | L | R:
      return 'w';
    default:
      return 'n';
  }
}

// Line-drawing letters for the rest of the set that the VT100 has.
char OtherLineLetter(uint8_t byte) {
  switch (byte) {
    case 4:
      return '`';  // diamond
    case 7:
    case 249:
    case 250:
      return '~';  // bullet
    case 16:
    case 26:
      return '+';  // right arrow
    case 17:
    case 27:
      return ',';  // left arrow
    case 24:
    case 30:
      return '-';  // up arrow
    case 25:
    case 31:
      return '.';  // down arrow
    case 156:
      return '}';  // pound sign
    case 176:
    case 177:
    case 178:
      return 'a';  // shades
    case 219:
    case 220:
    case 221:
    case 222:
    case 223:
      return '0';  // blocks
    case 227:
      return '{';  // pi
    case 241:
      return 'g';  // plus-minus
    case 242:
      return 'z';  // greater-or-equal
    case 243:
      return 'y';  // less-or-equal
    case 248:
      return 'f';  // degree
    default:
      return 0;
  }
}

// ASCII look-alikes, 0-31 then 128-255 (127 is a house: '^').
constexpr char kAsciiLow[] = " @@****.#o#mfdd*><|!PS-|^v><L-^v";
constexpr char kAsciiHigh[] =
    "CueaaaaceeeiiiAA"   // 128
    "EaAooouuyOUcLYPf"   // 144
    "aiounNao?--//!<>"   // 160
    "###|++++++|+++++"   // 176
    "++++-++++++++=++"   // 192
    "+++++++++++#####"   // 208
    "aBGpSsutFOOd8fen"   // 224
    "=+><()/~o..vn2* ";  // 240

}  // namespace

char AsciiFor(uint8_t byte) {
  if (byte < 32) return kAsciiLow[byte];
  if (byte == 127) return '^';
  if (byte < 128) return static_cast<char>(byte);
  return kAsciiHigh[byte - 128];
}

Glyph GlyphFor(uint8_t byte, bool utf8) {
  if (IsBlank(byte)) return {Glyph::Kind::Ascii, ' '};
  if (byte >= 32 && byte < 127) return {Glyph::Kind::Ascii, byte};
  if (utf8) return {Glyph::Kind::Unicode, Cp437ToUnicode(byte)};
  if (byte >= 179 && byte <= 218)
    return {Glyph::Kind::LineDrawing, static_cast<char32_t>(LineLetter(kBoxSides[byte - 179]))};
  if (const char letter = OtherLineLetter(byte))
    return {Glyph::Kind::LineDrawing, static_cast<char32_t>(letter)};
  return {Glyph::Kind::Ascii, static_cast<char32_t>(AsciiFor(byte))};
}

}  // namespace ql
