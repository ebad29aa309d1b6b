// Turns the bytes a terminal sends for keys into the console's key codes:
// 0-255, an extended key as 0 followed by its PC scan code. Pure, so that
// every sequence can be tested without a terminal.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ql {

// PC scan codes of the extended keys.
namespace scan {
constexpr int kF1 = 59;  // F1-F10 are 59-68
constexpr int kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77;
constexpr int kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
constexpr int kShiftTab = 15, kF11 = 133, kF12 = 134;
}  // namespace scan

struct KeyDecode {
  bool needMore = false;  // the bytes may be the start of a longer sequence
  size_t consumed = 0;    // bytes used up, when !needMore
  int keys[2] = {};       // key codes for them: none (dropped), one, or 0 and a scan code
  int count = 0;
};

// Decodes the first key of `bytes` (not empty). `settled` says no further
// byte arrived within the escape timeout, so a sequence cut short must be
// read as what it is: a lone Escape followed by ordinary keys. With `utf8`
// a UTF-8 character becomes its code page 437 byte (128-255) when it has
// one; otherwise, and for bytes >= 128 without `utf8`, it is dropped.
KeyDecode DecodeKey(std::string_view bytes, bool settled, bool utf8);

// Decodes a whole stream, as if it arrived at once and then input paused.
std::vector<int> DecodeKeys(std::string_view bytes, bool utf8);

// The code page 437 byte (128-255) showing this character, or -1.
int UnicodeToCp437High(char32_t codePoint);

}  // namespace ql
