#include "term/frame_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "host/process.h"
#include "term/cp437.h"

namespace ql {

std::string FormatFrame(const Screen& screen, int number) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int rows = screen.rows();
  // An 80x25 screen keeps the plain header; a taller one says its size.
  std::string out = "frame ";
  out.append(std::to_string(number));
  if (rows != kRows)
    out.append(" ").append(std::to_string(kColumns)).append("x").append(std::to_string(rows));
  out += '\n';
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= kColumns; ++c) AppendUtf8(out, Cp437ToUnicode(screen.At(c, r).ch));
    out += '\n';
  }
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= kColumns; ++c) out += kHex[screen.At(c, r).fg & 0x0f];
    out += '\n';
  }
  out += "cursor " + std::to_string(screen.column) + " " + std::to_string(screen.row) + "\n";
  return out;
}

void FrameLog::OnFrame(const Screen& screen) {
  const std::string text = FormatFrame(screen, ++count_);
  // Appended in one write so that runs sharing the file never interleave.
  const int fd = OpenRetrying(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  WriteAll(fd, text);
  ::close(fd);
}

namespace {

// A frame taller than any terminal is a damaged file.
constexpr int kMaxFrameRows = 1000;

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
