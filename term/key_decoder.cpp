#include "term/key_decoder.h"

#include "term/cp437.h"

namespace ql {
namespace {

constexpr char kEsc = 0x1b;
// Longer than any key a terminal sends: past this a sequence is noise.
constexpr size_t kMaxSequence = 32;

KeyDecode Done(size_t consumed) {
  return KeyDecode{false, consumed, {}, 0};
}
KeyDecode Key(size_t consumed, int key) {
  return KeyDecode{false, consumed, {key, 0}, 1};
}
KeyDecode Extended(size_t consumed, int scanCode) {
  return KeyDecode{false, consumed, {0, scanCode}, 2};
}
KeyDecode NeedMore() {
  return KeyDecode{true, 0, {}, 0};
}

int FunctionKey(int n) {
  return n <= 10 ? scan::kF1 + n - 1 : n == 11 ? scan::kF11 : scan::kF12;
}

// The key of a final byte shared by CSI and SS3 forms, or -1.
int CursorKey(char final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
      return FunctionKey(1);
    case 'Q':
      return FunctionKey(2);
    case 'R':
      return FunctionKey(3);
    case 'S':
      return FunctionKey(4);
    default:
      return -1;
  }
}

// "ESC [ n ~" keys (vt220, xterm, rxvt, the Linux console).
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(n - 11);
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      return -1;
  }
}

// A control sequence: parameters 0x30-0x3F, intermediates 0x20-0x2F, one
// final byte 0x40-0x7E.
struct SequenceEnd {
  enum { Final, Incomplete, Malformed } kind;
  size_t at;  // the final byte, or the first byte that cannot belong
};

SequenceEnd FindFinal(std::string_view b, size_t from) {
  size_t i = from;
  while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3f) ++i;
  while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2f) ++i;
  if (i == b.size()) return {SequenceEnd::Incomplete, i};
  const auto c = static_cast<unsigned char>(b[i]);
  if (c >= 0x40 && c <= 0x7e) return {SequenceEnd::Final, i};
  return {SequenceEnd::Malformed, i};
}

int FirstParameter(std::string_view params) {
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000) break;
  }
  return n;
}

// bytes starts with ESC and an introducer ('[' or 'O') and has more after it.
KeyDecode DecodeSequence(std::string_view b, bool settled) {
  const bool csi = b[1] == '[';
  if (csi && b[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (b.size() < 4) return settled ? Done(b.size()) : NeedMore();
    if (b[3] >= 'A' && b[3] <= 'E') return Extended(4, FunctionKey(b[3] - 'A' + 1));
    return Done(4);
  }
  const SequenceEnd end = FindFinal(b.substr(0, kMaxSequence), 2);
  if (end.kind == SequenceEnd::Incomplete) {
    if (end.at >= kMaxSequence || settled) return Done(end.at);
    return NeedMore();
  }
  if (end.kind == SequenceEnd::Malformed) return Done(end.at);  // the odd byte starts afresh
  const size_t found = end.at;
  const size_t used = found + 1;
  const char final = b[found];
  const std::string_view params = b.substr(2, found - 2);
  // Private markers start reports and mouse events, never keys.
  if (!params.empty() && params[0] >= 0x3c && params[0] <= 0x3f) return Done(used);
  if (csi) {
    if (final == '~') {
      const int key = TildeKey(FirstParameter(params));
      return key < 0 ? Done(used) : Extended(used, key);
    }
    if (final == 'Z') return Extended(used, scan::kShiftTab);
    const int key = CursorKey(final);
    return key < 0 ? Done(used) : Extended(used, key);
  }
  // SS3: application cursor and keypad keys.
  if (const int key = CursorKey(final); key >= 0) return Extended(used, key);
  if (final == 'M') return Key(used, 13);
  if (final >= 'p' && final <= 'y') return Key(used, '0' + (final - 'p'));
  switch (final) {
    case 'j':
      return Key(used, '*');
    case 'k':
      return Key(used, '+');
    case 'l':
      return Key(used, ',');
    case 'm':
      return Key(used, '-');
    case 'n':
      return Key(used, '.');
    case 'o':
      return Key(used, '/');
    case 'X':
      return Key(used, '=');
    default:
      return Done(used);
  }
}

// A character that is not (yet) whole or not valid is dropped.
KeyDecode DecodeUtf8Key(std::string_view b, bool settled) {
  const Utf8Char u = DecodeUtf8Char(b);
  if (u.status == Utf8Char::Status::Truncated) return settled ? Done(u.length) : NeedMore();
  if (u.status == Utf8Char::Status::Invalid) return Done(u.length);
  const int byte = UnicodeToCp437High(u.codePoint);
  return byte < 0 ? Done(u.length) : Key(u.length, byte);
}

}  // namespace

int UnicodeToCp437High(char32_t codePoint) {
  for (int byte = 128; byte < 256; ++byte)
    if (Cp437ToUnicode(static_cast<uint8_t>(byte)) == codePoint) return byte;
  return -1;
}

KeyDecode DecodeKey(std::string_view b, bool settled, bool utf8) {
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == kEsc) {
    if (b.size() == 1) return settled ? Key(1, 27) : NeedMore();
    if (b[1] != '[' && b[1] != 'O') return Key(1, 27);  // the next byte is a key of its own
    if (b.size() == 2) return settled ? Key(1, 27) : NeedMore();
    return DecodeSequence(b, settled);
  }
  if (c == 127 || c == 8) return Key(1, 8);
  if (c < 128) return Key(1, c);
  if (!utf8) return Done(1);
  return DecodeUtf8Key(b, settled);
}

std::vector<int> DecodeKeys(std::string_view bytes, bool utf8) {
  std::vector<int> keys;
  while (!bytes.empty()) {
    KeyDecode d = DecodeKey(bytes, false, utf8);
    if (d.needMore) d = DecodeKey(bytes, true, utf8);
    for (int k = 0; k < d.count; ++k) keys.push_back(d.keys[k]);
    bytes.remove_prefix(d.consumed);
  }
  return keys;
}

}  // namespace ql
