#include "tools/frame_file.h"

#include <charconv>

#include "platform/cp437.h"

namespace ql {
namespace {

// A frame taller than any terminal is a damaged file.
constexpr int kMaxFrameRows = 1000;

// Decodes UTF-8; false on a malformed sequence.
bool DecodeUtf8(std::string_view s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out += cp;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseInt(std::string_view s, int& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

class Lines {
 public:
  explicit Lines(std::string_view file) : file_(file) {}
  bool Next(std::string_view& line) {
    if (pos_ >= file_.size()) return false;
    const size_t end = file_.find('\n', pos_);
    const size_t stop = end == std::string_view::npos ? file_.size() : end;
    line = file_.substr(pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = stop + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view file_;
  size_t pos_ = 0;
  int number_ = 0;
};

}  // namespace

bool ParseFrameFile(std::string_view file, std::vector<FrameImage>& frames, std::string& error) {
  frames.clear();
  Lines lines(file);
  std::string_view line;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lines.number()) + ": " + why;
    return false;
  };
  while (lines.Next(line)) {
    if (line.empty()) continue;
    if (line.substr(0, 6) != "frame ") return fail("expected \"frame N\"");
    std::string_view header = line.substr(6);
    int number = 0, height = kRows;
    if (const size_t gap = header.find(' '); gap != std::string_view::npos) {
      const std::string_view size = header.substr(gap + 1);
      header = header.substr(0, gap);
      if (size.substr(0, 3) != "80x" || !ParseInt(size.substr(3), height) || height < kRows ||
          height > kMaxFrameRows)
        return fail("expected \"frame N\" or \"frame N 80xH\" with H from 25 to 1000");
    }
    if (!ParseInt(header, number)) return fail("expected \"frame N\"");
    FrameImage frame(height);
    frame.number = number;
    for (int r = 0; r < height; ++r) {
      if (!lines.Next(line))
        return fail("the frame ends before its " + std::to_string(height) + " text rows");
      std::u32string& text = frame.text[static_cast<size_t>(r)];
      if (!DecodeUtf8(line, text)) return fail("not UTF-8");
      if (text.size() != kColumns) return fail("a text row is not 80 characters");
    }
    for (int r = 0; r < height; ++r) {
      if (!lines.Next(line))
        return fail("the frame ends before its " + std::to_string(height) + " colour rows");
      if (line.size() != kColumns) return fail("a colour row is not 80 hex digits");
      for (int c = 0; c < kColumns; ++c) {
        const int v = HexValue(line[static_cast<size_t>(c)]);
        if (v < 0) return fail("a colour row holds a character that is not a hex digit");
        frame.colour[static_cast<size_t>(r)][static_cast<size_t>(c)] = static_cast<uint8_t>(v);
      }
    }
    if (!lines.Next(line)) return fail("the frame has no cursor line");
    const size_t gap = line.find(' ', 7);
    if (line.substr(0, 7) != "cursor " || gap == std::string_view::npos ||
        !ParseInt(line.substr(7, gap - 7), frame.column) ||
        !ParseInt(line.substr(gap + 1), frame.row))
      return fail("expected \"cursor C R\"");
    frames.push_back(std::move(frame));
  }
  return true;
}

FrameImage FrameFromScreen(const Screen& screen, int number) {
  FrameImage frame(screen.rows());
  frame.number = number;
  for (int r = 1; r <= screen.rows(); ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      frame.text[static_cast<size_t>(r - 1)] += Cp437ToUnicode(screen.At(c, r).ch);
      frame.colour[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] =
          screen.At(c, r).fg & 0x0f;
    }
  }
  frame.column = screen.column;
  frame.row = screen.row;
  return frame;
}

}  // namespace ql
