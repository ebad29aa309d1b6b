#include "shell/output.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cp437.h"

namespace ql {

Output::Output(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

void Output::Write(std::string_view bytes) {
  if (!terminal_) {
    WriteRaw(bytes);
    return;
  }
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n' || c == '\t' || c == '\b' || (byte >= 32 && byte < 127))
      shown += c;
    else
      AppendUtf8(shown, Cp437ToUnicode(byte));
  }
  WriteRaw(shown);
}

void Output::WriteRaw(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full output loses the text, as on DOS
    done += static_cast<std::size_t>(n);
  }
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\r\n");
}

std::optional<char> ReadKey(int fd) {
  termios saved{};
  const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
  }
  char c = 0;
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (terminal) tcsetattr(fd, TCSANOW, &saved);
  if (n != 1) return std::nullopt;
  return c;
}

}  // namespace ql
