#include "platform/frame_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"
#include "platform/process.h"

namespace ql {

std::string FormatFrame(const Screen& screen, int number) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int rows = screen.rows();
  // An 80x25 screen keeps the plain header; a taller one says its size.
  std::string out =
      "frame " + std::to_string(number) +
      (rows == kRows ? "" : " " + std::to_string(kColumns) + "x" + std::to_string(rows)) + "\n";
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
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text);
  ::close(fd);
}

}  // namespace ql
