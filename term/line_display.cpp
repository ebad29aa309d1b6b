#include "term/line_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "host/process.h"
#include "term/cp437.h"
#include "term/glyph_map.h"
#include "term/terminal_display.h"
#include "term/terminal_restore.h"

namespace ql {
namespace {

// Box lines, shades and blocks: the frame and the big letters, nothing to
// read.
bool IsBoxGlyph(uint8_t byte) {
  return byte >= 176 && byte <= 223;
}

bool IsRed(uint8_t colour) {
  return colour == 4 || colour == 12;
}

std::string Trimmed(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text.erase(text.find_last_not_of(' ') + 1);
  return text.substr(first);
}

// How an echoed key reads: itself, a control key as ^X.
std::string EchoText(int key, bool utf8) {
  const auto byte = static_cast<uint8_t>(key);
  if (byte == 13 || byte == 10) return {};
  if (byte < 32) return std::string{'^', static_cast<char>(byte + 64)};
  if (byte == 127) return "^?";
  std::string out;
  AppendPlainChar(out, byte, utf8);
  return out;
}

}  // namespace

bool PlainAsked() {
  const char* plain = std::getenv(kPlainVariable);
  return plain && *plain;
}

bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string_view v(value);
    return v.find("UTF-8") != v.npos || v.find("utf8") != v.npos || v.find("utf-8") != v.npos ||
           v.find("UTF8") != v.npos;
  }
  return false;
}

bool PlainTerminal(int fd) {
  static const bool plain = PlainAsked() || !TerminalCanAddress(fd);
  return plain;
}

int PlainOutput() {
  if (isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) return STDOUT_FILENO;
  static const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return tty >= 0 ? tty : STDOUT_FILENO;
}

void AppendPlainChar(std::string& out, uint8_t byte, bool utf8) {
  if (byte >= 32 && byte < 127)
    out += static_cast<char>(byte);
  else if (utf8)
    AppendUtf8(out, Cp437ToUnicode(byte));
  else
    out += AsciiFor(byte);
}

std::string PlainRowText(const ScreenRow& row, bool utf8, int end) {
  std::string text;
  bool red = false, seen = false;
  for (int c = 0; c < end && c < kColumns; ++c) {
    const Cell& cell = row[static_cast<size_t>(c)];
    if (IsBlank(cell.ch) || IsBoxGlyph(cell.ch)) {
      text += ' ';
      continue;
    }
    if (!seen) red = IsRed(cell.fg);
    seen = true;
    AppendPlainChar(text, cell.ch, utf8);
  }
  text = Trimmed(std::move(text));
  return red ? "Error: " + text : text;
}

LineDisplay::LineDisplay(int in, int out, bool utf8) : in_(in), out_(out), utf8_(utf8) {
  terminal_ = isatty(in) && tcgetattr(in, &saved_) == 0;
  if (!terminal_) {
    bytes_.emplace(in);
    return;
  }
  // One key at a time, unechoed (the display echoes it), Ctrl-C a key like
  // any other; given back however the process ends.
  termios modes = saved_;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  ArmTerminalRestore(in, in, saved_);
  SetTerminalRestoreBytes("");
  tcsetattr(in, TCSANOW, &modes);
  keys_.emplace(in, utf8);
}

LineDisplay::~LineDisplay() {
  if (!terminal_) return;
  tcsetattr(in_, TCSANOW, &saved_);
  DisarmTerminalRestore();
}

void LineDisplay::OnFrame(const Screen& screen) {
  written_.resize(static_cast<size_t>(screen.rows()));
  std::string out;
  for (int r = 1; r <= screen.rows(); ++r) {
    if (screen.awaitingKey && r == screen.row) continue;  // the prompt goes last
    std::string text = PlainRowText(screen.cells[static_cast<size_t>(r - 1)], utf8_);
    std::string& before = written_[static_cast<size_t>(r - 1)];
    if (text == before) continue;
    if (!text.empty()) out += text + "\r\n";
    before = std::move(text);
  }
  promptRow_ = 0;
  if (screen.awaitingKey) {
    promptRow_ = screen.row;
    promptColumn_ = screen.column;
    promptCells_ = screen.cells[static_cast<size_t>(screen.row - 1)];
    std::string prompt = PlainRowText(promptCells_, utf8_, screen.column - 1);
    if (!screen.keys.empty()) prompt += (prompt.empty() ? "(" : " (") + screen.keys + ")";
    out += prompt + " ";
    written_[static_cast<size_t>(screen.row - 1)] = PlainRowText(promptCells_, utf8_);
  }
  WriteAll(out_, out);
}

void LineDisplay::OnScroll(const Screen& screen) {
  written_.resize(static_cast<size_t>(screen.rows()));
  // A row that leaves unread is written as it goes.
  const std::string text = PlainRowText(screen.cells[0], utf8_);
  if (!text.empty() && text != written_[0]) WriteAll(out_, text + "\r\n");
  written_.erase(written_.begin());
  written_.emplace_back();
}

std::optional<int> LineDisplay::ReadKey() {
  const std::optional<int> key = keys_ ? keys_->Next() : bytes_->ReadKey();
  if (!key) {
    if (promptRow_) WriteAll(out_, "\r\n");
    promptRow_ = 0;
    return key;
  }
  if (promptRow_) {
    // The console echoes the key at the cursor; the row's text as written
    // then holds it too, and the key reads after the prompt.
    const auto byte = static_cast<uint8_t>(*key);
    if (byte != 7 && byte != 8 && byte != 10 && byte != 13)
      promptCells_[static_cast<size_t>(promptColumn_ - 1)].ch = byte;
    written_[static_cast<size_t>(promptRow_ - 1)] = PlainRowText(promptCells_, utf8_);
    WriteAll(out_, EchoText(*key, utf8_) + "\r\n");
    promptRow_ = 0;
  }
  return key;
}

}  // namespace ql
