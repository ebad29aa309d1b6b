// The console as plain lines of text, for screen readers and terminals that
// cannot place the cursor: a display beside the terminal and the frame
// file, looking only at the model. Whenever a key is awaited, and at the
// end, it writes the text of each row that changed since the last time, in
// reading order: trimmed, blank rows left out, box and block glyphs left
// out, red text after "Error: ". The row the cursor waits on goes last, as
// the prompt: its text up to the cursor, then the keys it takes. No
// cursor movement, no colour, no byte below 32 but CR and LF.
#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "term/console.h"
#include "term/headless_display.h"
#include "term/key_reader.h"

namespace ql {

// The variable that asks every program of the chain for lines.
inline constexpr char kPlainVariable[] = "QLSETUP_PLAIN";

// Lines were asked for: QLSETUP_PLAIN is set and not empty (qlsetup --plain
// and ql____p --plain set it).
bool PlainAsked();

// Whether the locale's character set is UTF-8: LC_ALL, LC_CTYPE or LANG,
// the first one set, names it.
bool Utf8Locale();

// Whether what goes to the terminal on fd is to be plain lines: asked for,
// or its type cannot move the cursor. Decided once, at the first call.
bool PlainTerminal(int fd);

// Where the lines go: standard output, or the controlling terminal when
// the keys come from a terminal and standard output is redirected.
int PlainOutput();

// A byte for a plain-text line: its code page 437 character in UTF-8, or a
// printable ASCII stand-in.
void AppendPlainChar(std::string& out, uint8_t byte, bool utf8);

// One row's cells [0, end) as the line display writes them, without a line
// end; empty for a row with nothing to read.
std::string PlainRowText(const ScreenRow& row, bool utf8, int end = kColumns);

class LineDisplay : public Display, public FrameListener {
 public:
  // Keys come from in (a terminal is put in key-at-a-time mode until the
  // display ends; from anything else each byte is a key), lines go to out.
  LineDisplay(int in, int out, bool utf8);
  ~LineDisplay() override;

  void Show(const Screen&) override {}
  std::optional<int> ReadKey() override;
  void Beep() override {}

  void OnFrame(const Screen& screen) override;
  void OnScroll(const Screen& screen) override;

 private:
  int in_;
  int out_;
  bool utf8_;
  bool terminal_ = false;
  termios saved_{};
  std::optional<KeyReader> keys_;         // at a terminal
  std::optional<HeadlessDisplay> bytes_;  // otherwise
  std::vector<std::string> written_;      // each row's text as last written
  int promptRow_ = 0;                     // 1-based while a key is awaited
  int promptColumn_ = 0;
  ScreenRow promptCells_{};
};

}  // namespace ql
