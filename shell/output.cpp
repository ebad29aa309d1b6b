#include "shell/output.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/process.h"
#include "shell/host_process.h"
#include "shell/session_report.h"
#include "term/cp437.h"
#include "term/line_display.h"

namespace ql {

Output::Output(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

void Output::Write(std::string_view bytes) {
  if (transcript_) transcript_->Append(bytes);
  if (!terminal_) {
    WriteRaw(bytes);
    return;
  }
  if (plain()) {
    WriteRaw(PlainText(bytes));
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

bool Output::plain() const {
  return terminal_ && PlainTerminal(fd_);
}

std::string PlainText(std::string_view bytes) {
  static const bool utf8 = Utf8Locale();
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      shown += c;
    } else if (c == '\t') {
      shown += ' ';
    } else if (c == '\b') {
      // Backs over what it can of this text (a progress count); the rest
      // of the line is already out.
      while (!shown.empty() && (shown.back() & 0xc0) == 0x80) shown.pop_back();
      if (!shown.empty() && shown.back() != '\n' && shown.back() != '\r') shown.pop_back();
    } else if (byte >= 32 && byte < 127) {
      shown += c;
    } else if (byte == 7) {
      // A beep is a sound, not text.
    } else {
      AppendPlainChar(shown, byte, utf8);
    }
  }
  return shown;
}

void Output::WriteRaw(std::string_view bytes) {
  WriteAll(fd_, bytes);  // a closed or full output loses the text, as on DOS
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\r\n");
}

namespace {

// The key reader's state for its signal handlers, which can reach nothing
// else: the terminal, its modes outside and inside the read, and what
// happened meanwhile.
volatile sig_atomic_t gKeySignal = 0;
volatile sig_atomic_t gResumed = 0;
int gKeyFd = -1;
termios gOutside{};
termios gInside{};

void NoteSignal(int sig) {
  gKeySignal = sig;
}

// Ctrl-Z: the terminal goes back to the modes the shell knows, the process
// stops; after fg the key reader's modes come back and the prompt is drawn
// again.
void OnStop(int) {
  const int savedErrno = errno;
  tcsetattr(gKeyFd, TCSANOW, &gOutside);
  struct sigaction mine {
  }, stop{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);  // stops here until continued
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  tcsetattr(gKeyFd, TCSANOW, &gInside);
  gResumed = 1;
  errno = savedErrno;
}

}  // namespace

std::optional<char> ReadKey(int fd, Output* out, std::string_view prompt) {
  bool timedOut = false;
  return ReadKeyWithin(fd, -1, timedOut, out, prompt);
}

std::optional<char> ReadKeyWithin(int fd, int timeoutMs, bool& timedOut, Output* out,
                                  std::string_view prompt) {
  timedOut = false;
  termios saved{};
  const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
  constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
  gKeySignal = 0;
  gResumed = 0;
  struct sigaction old[kCount] = {};
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gKeyFd = fd;
    gOutside = saved;
    gInside = raw;
    for (int i = 0; i < kCount; ++i) {
      struct sigaction note {};
      note.sa_handler = kSignals[i] == SIGTSTP ? OnStop : NoteSignal;
      sigemptyset(&note.sa_mask);  // no SA_RESTART: the read is interrupted
      sigaction(kSignals[i], nullptr, &old[i]);
      // A process that may not stop (an orphaned group) keeps ignoring it.
      if (kSignals[i] == SIGTSTP && old[i].sa_handler == SIG_IGN) continue;
      sigaction(kSignals[i], &note, nullptr);
    }
    tcsetattr(fd, TCSANOW, &raw);
  }
  char c = 0;
  ssize_t n = -1;
  if (timeoutMs >= 0) {
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do ready = poll(&wait, 1, timeoutMs);
    while (ready < 0 && errno == EINTR && gKeySignal == 0);
    timedOut = ready == 0;
    if (ready <= 0) n = -2;  // no read: the time ran out or a signal came
  }
  while (n != -2) {
    n = read(fd, &c, 1);
    if (n >= 0 || errno != EINTR || gKeySignal != 0) break;
    if (gResumed) {
      gResumed = 0;
      if (out) out->Write(prompt);
    }
  }
  if (terminal) {
    tcsetattr(fd, TCSANOW, &saved);
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &old[i], nullptr);
    // Ctrl-C is a key here, the break key: the caller asks what to do.
    if (gKeySignal == SIGINT) return '\x03';
    // A termination ends the session the way one during a program does:
    // unwound, so that what it made is cleaned up, then by the signal.
    if (gKeySignal == SIGTERM || gKeySignal == SIGHUP) throw SessionSignalled{gKeySignal};
    if (gKeySignal != 0) raise(gKeySignal);
  }
  if (n != 1) return std::nullopt;
  return c;
}

std::string ResolveOverstrikes(std::string_view line) {
  std::string shown;
  std::size_t column = 0;
  for (const char c : line) {
    if (c == '\b') {
      if (column > 0) --column;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < shown.size())
        shown[column] = c;
      else
        shown += c;
      ++column;
    }
  }
  return shown;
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
