#include "shell/output.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cp437.h"
#include "platform/process.h"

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
  WriteAll(fd_, bytes);  // a closed or full output loses the text, as on DOS
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\r\n");
}

namespace {

// Set by a signal that arrives while a key is awaited in raw mode; the
// terminal is put back before the signal takes its course.
volatile sig_atomic_t gKeySignal = 0;

void NoteSignal(int sig) {
  gKeySignal = sig;
}

}  // namespace

std::optional<char> ReadKey(int fd) {
  termios saved{};
  const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  gKeySignal = 0;
  struct sigaction old[4] = {};
  if (terminal) {
    struct sigaction note {};
    note.sa_handler = NoteSignal;  // no SA_RESTART: the read is interrupted
    sigemptyset(&note.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &note, &old[i]);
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
  } while (n < 0 && errno == EINTR && gKeySignal == 0);
  if (terminal) {
    tcsetattr(fd, TCSANOW, &saved);
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &old[i], nullptr);
    if (gKeySignal != 0) raise(gKeySignal);
  }
  if (n != 1) return std::nullopt;
  return c;
}

std::string GroupThousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 3 == lead) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace ql
