// terminal_probe: a test and benchmark program for the terminal presenter.
// It opens the terminal display, shows one screen and answers keys:
//   terminal_probe          a screen of hostile bytes, every glyph and colour
//   terminal_probe FILE     the first frame of a QLSETUP_SCREEN file
//   terminal_probe FILE echo  the same, each key echoed at the cursor as the
//                           console does before the menu draws itself again
// Each key is added to the "keys:" line (built-in screen only) and the
// screen is shown again (Ctrl-L empties the line, Ctrl-B beeps); q ends with 0, Ctrl-] crashes on a
// bad memory write, end of input ends with 0. Row 2 shows the process id for signal tests.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "term/console.h"
#include "term/cp437.h"
#include "term/terminal_display.h"
#include "tests/test_support.h"

namespace {

void Put(ql::Screen& s, int col, int row, const std::string& bytes, uint8_t fg) {
  for (unsigned char b : bytes) {
    if (col > ql::kColumns) break;
    s.At(col++, row) = ql::Cell{b, fg, 0};
  }
}

ql::Screen HostileScreen() {
  ql::Screen s;
  Put(s, 1, 1, "\xc9" + std::string(30, '\xcd') + "\xbb", 3);
  Put(s, 1, 2, "\xba pid " + std::to_string(getpid()), 14);
  Put(s, 32, 2, "\xba", 3);
  Put(s, 1, 3, "\xc8" + std::string(30, '\xcd') + "\xbc", 3);
  Put(s, 1, 4, "clear:\x1b[2J home:\x1b[H title:\x1b]0;PWNED\x07", 7);
  Put(s, 1, 5,
      "clip:\x1b]52;c;cHduZWQ=\x07 bell:\x07\x07 csi8:\x9b"
      "2J",
      7);
  Put(s, 1, 6, std::string("ctl:") + '\0' + "\t\r\n\b\x0e\x0f\x7f" + "|", 7);
  std::string low, high;
  for (int b = 1; b < 32; ++b) low += static_cast<char>(b);
  for (int b = 128; b < 208; ++b) high += static_cast<char>(b);
  Put(s, 1, 7, low, 7);
  Put(s, 1, 8, high, 7);
  high.clear();
  for (int b = 208; b < 256; ++b) high += static_cast<char>(b);
  Put(s, 1, 9, high, 7);
  Put(s, 1, 10, "\xda\xc4\xbf \xdb\xdb", 2);
  Put(s, 1, 11, "\xc0\xc4\xd9 \xb3", 2);
  for (int c = 0; c < 16; ++c)
    Put(s, 1 + c * 5, 12, std::string("C").append(std::to_string(c)), static_cast<uint8_t>(c));
  Put(s, 1, 24, "keys:", 7);
  Put(s, 80, 25, "Z", 11);  // the bottom-right cell must not scroll
  s.column = 1;
  s.row = 20;
  return s;
}

bool LoadFrame(const char* path, ql::Screen& s) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<ql::test::Frame> frames = ql::test::ParseFrames(text.str());
  if (frames.empty()) return false;
  std::map<char32_t, uint8_t> byteOf;
  for (int b = 255; b >= 1; --b)
    byteOf[ql::Cp437ToUnicode(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
  const ql::test::Frame& f = frames.front();
  for (int r = 0; r < ql::kRows; ++r) {
    for (int c = 0; c < ql::kColumns; ++c) {
      const auto it = byteOf.find(f.text[r][c]);
      s.cells[r][c] = ql::Cell{it == byteOf.end() ? uint8_t{'?'} : it->second, f.colour[r][c], 0};
    }
  }
  s.column = f.column;
  s.row = f.row;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ql::Screen screen;
  if (argc > 1) {
    if (!LoadFrame(argv[1], screen)) {
      std::fprintf(stderr, "terminal_probe: no frame in %s\n", argv[1]);
      return 2;
    }
  } else {
    screen = HostileScreen();
  }
  std::string error;
  std::unique_ptr<ql::Display> display = ql::OpenTerminalDisplay(error);
  if (!display) {
    std::fprintf(stderr, "terminal_probe: %s\n", error.c_str());
    return 2;
  }
  int keysColumn = 7;
  for (;;) {
    display->Show(screen);
    const std::optional<int> key = display->ReadKey();
    if (!key || *key == 'q') break;
    if (*key == 29) {                   // not a scan code, so no extended key crashes by chance
      volatile uintptr_t address = 16;  // not null: a sanitizer lets it fault
      *reinterpret_cast<volatile int*>(address) = 1;
    }
    if (*key == 2) display->Beep();  // Ctrl-B: the console's beep
    if (argc > 2 && std::string(argv[2]) == "echo" && *key >= 32) {
      Put(screen, screen.column, screen.row, std::string(1, static_cast<char>(*key)), 7);
      if (screen.column < ql::kColumns) ++screen.column;
    }
    if (argc == 1 && *key == 12) {  // Ctrl-L starts the keys line afresh
      Put(screen, 7, 24, std::string(ql::kColumns - 6, ' '), 7);
      keysColumn = 7;
    } else if (argc == 1) {
      const std::string text = std::to_string(*key) + " ";
      if (keysColumn + static_cast<int>(text.size()) > ql::kColumns) keysColumn = 7;
      Put(screen, keysColumn, 24, text, 7);
      keysColumn += static_cast<int>(text.size());
    }
  }
  return 0;
}
