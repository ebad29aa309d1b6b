#include "term/terminal_display.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <optional>

#include "host/process.h"
#include "term/cell_style.h"
#include "term/cp437.h"
#include "term/glyph_map.h"
#include "term/key_reader.h"
#include "term/terminal_restore.h"

// curses.h defines these as macros; keep them out of the code below.
#undef lines
#undef columns

#if defined(__SANITIZE_ADDRESS__)
// ncurses keeps the screen it began for a terminal type it cannot find
// (once a process: the line display takes over then).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:new_prescr\n";
}
// Said on the terminal, that would stand among the screen's lines.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace ql {
namespace {

std::string SizeMessage(int width, int height, int rows = kRows) {
  return "the terminal is " + std::to_string(width) + "x" + std::to_string(height) +
         "; qlsetup needs at least " + std::to_string(kColumns) + "x" + std::to_string(rows);
}

// A capability as bytes to send ourselves: without the delays ("$<5>")
// that only tputs understands, which would otherwise reach the screen.
std::string TerminalString(const char* capability) {
  const char* s = tigetstr(capability);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string CannotAddress() {
  const char* term = std::getenv("TERM");
  return "the terminal type \"" + std::string(term ? term : "") +
         "\" cannot move the cursor; qlsetup needs a terminal that can (set TERM to its type)";
}

std::string UnknownTerminal() {
  const char* term = std::getenv("TERM");
  return term && *term ? "the terminal type \"" + std::string(term) + "\" is unknown"
                       : std::string("TERM is not set");
}

bool WindowSize(int fd, int& width, int& height) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  width = ws.ws_col;
  height = ws.ws_row;
  return true;
}

class TerminalDisplay : public Display {
 public:
  ~TerminalDisplay() override;
  bool Open(std::string& error, bool& cannotAddress);

  void Show(const Screen& screen) override;
  std::optional<int> ReadKey() override;
  void Beep() override { beepPending_ = true; }
  int Rows() const override { return rows_; }

 private:
  void GiveBack();
  void SetUpColours();
  void SetUpGlyphs();
  void Paint();
  bool WriteDirect(int row, int first, int last);
  void Update();
  void MakeCell(const StyledCell& cell, cchar_t& out) const;
  void HandleResize();
  void ShowTooSmall(int width, int height);
  int RowEnd(int r) const;
  int LastUsedRow() const;
  void WriteLastScreen() const;
  void PlaceCursorBelowScreen() const;
  std::string RestoreBytes(int height) const;

  SCREEN* screen_ = nullptr;
  int out_ = -1;  // the terminal's output
  bool ownOut_ = false;
  FILE* outFile_ = nullptr;
  termios saved_{};
  bool utf8_ = false;
  bool altScreen_ = false;
  int colours_ = 0;  // 16, 8, or 0 for none

  struct GlyphCode {
    wchar_t ch;
    attr_t attr;  // A_ALTCHARSET for the terminal's line-drawing set
  };
  GlyphCode glyphs_[256] = {};

  int rows_ = kRows;  // the screen's height: the terminal's at the start
  Screen model_;
  bool haveModel_ = false;
  std::vector<std::array<StyledCell, kColumns>> shown_;
  bool shownValid_ = false;
  bool tooSmall_ = false;
  bool beepPending_ = false;
  struct StyledRow {
    StyledCell cells[kColumns];
  };
  std::vector<StyledRow> styled_;           // the model, styled
  int cursorRow_ = -1, cursorColumn_ = -1;  // where curses left the cursor
  int8_t liveColour_ = kClearedBlank;       // set by WriteDirect, curses unaware
  int cursesOut_ = -1;
  int frameFd_ = -1;  // where curses draws a frame, to be sent in one write
  std::string cup_, setaf_, backOne_, plainAttributes_;
  std::optional<KeyReader> keys_;
};

bool TerminalDisplay::Open(std::string& error, bool& cannotAddress) {
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // The screen goes to the terminal the keys come from, standard output
  // when that is it, else the controlling terminal (output redirected).
  if (isatty(STDOUT_FILENO)) {
    out_ = STDOUT_FILENO;
  } else {
    out_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out_ < 0) {
      error = std::string("cannot open the terminal /dev/tty: ") + std::strerror(errno);
      return false;
    }
    ownOut_ = true;
  }

  if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
    error = std::string("cannot read the terminal modes: ") + std::strerror(errno);
    return false;
  }
  // The terminal's description is read once, by curses, and checked before
  // anything is drawn. Curses writes to a descriptor of its own: what it
  // has prepared for a terminal that is then refused goes to nowhere.
  const int cursesFd = fcntl(out_, F_DUPFD_CLOEXEC, 3);
  outFile_ = cursesFd >= 0 ? fdopen(cursesFd, "w") : nullptr;
  if (!outFile_) {
    if (cursesFd >= 0) ::close(cursesFd);
    error = std::string("cannot open the terminal: ") + std::strerror(errno);
    return false;
  }
  // Armed before curses starts, so that curses leaves these signals to us.
  ArmTerminalRestore(STDIN_FILENO, out_, saved_);
  screen_ = newterm(nullptr, outFile_, stdin);
  const auto refuse = [&](std::string why) {
    if (screen_) {
      if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        dup2(null, cursesFd);
        ::close(null);
      }
      delscreen(screen_);
      screen_ = nullptr;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    DisarmTerminalRestore();
    error = std::move(why);
    return false;
  };
  if (!screen_) {
    cannotAddress = true;
    return refuse(UnknownTerminal());
  }
  if (TerminalString("cup").empty()) {
    cannotAddress = true;
    return refuse(CannotAddress());
  }
  int width = 0, height = 0;
  if (!WindowSize(out_, width, height)) {
    // No size from the terminal driver: take the terminal description's.
    width = tigetnum("cols");
    height = tigetnum("lines");
  }
  if (width < kColumns || height < kRows)
    return refuse(width > 0 && height > 0 ? SizeMessage(width, height)
                                          : std::string("cannot tell the size of the terminal"));
  // A taller terminal gets a taller screen; it stays 80 columns wide.
  rows_ = height;
  shown_.assign(static_cast<size_t>(rows_), {});
  styled_.assign(static_cast<size_t>(rows_), {});
  cursesOut_ = cursesFd;
  frameFd_ = memfd_create("qlsetup-frame", MFD_CLOEXEC);
  cup_ = TerminalString("cup");
  setaf_ = TerminalString("setaf");
  backOne_ = TerminalString("cub1");
  if (backOne_.empty()) backOne_ = "\b";
  plainAttributes_ = TerminalString("sgr0");
  altScreen_ = !TerminalString("smcup").empty();
  SetTerminalRestoreBytes(RestoreBytes(height));

  raw();
  noecho();
  nonl();
  // Eight-bit input for UTF-8 keys, set here: curses' meta() would also
  // send the terminal a meta-mode sequence that nothing here needs.
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
    modes.c_cflag = (modes.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  keypad(stdscr, FALSE);  // keys are read and decoded here, not by curses
  typeahead(-1);          // a frame is always sent whole, keys or not
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, TRUE);     // a scrolled screen goes out as a scroll, not a redraw
  leaveok(stdscr, FALSE);  // the cursor stays visible where the model has it
  SetUpColours();
  SetUpGlyphs();
  keys_.emplace(STDIN_FILENO, utf8_, [this] { HandleResize(); });
  return true;
}

TerminalDisplay::~TerminalDisplay() {
  if (screen_) GiveBack();
  if (outFile_) std::fclose(outFile_);
  if (frameFd_ >= 0) ::close(frameFd_);
  if (ownOut_) ::close(out_);
}

void TerminalDisplay::GiveBack() {
  if (liveColour_ != kClearedBlank) WriteAll(cursesOut_, plainAttributes_);
  endwin();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  // Leaving the alternate screen would take the last screen (a failure
  // message, say) away with it: it stays readable on the normal screen.
  if (haveModel_ && !tooSmall_) {
    if (altScreen_)
      WriteLastScreen();
    else
      PlaceCursorBelowScreen();
  }
  DisarmTerminalRestore();
  delscreen(screen_);
}

// What a signal handler sends to give the terminal back, for a terminal of
// this height: a CAN first ends any escape sequence cut in half; then
// attributes, character set, insert mode, keypad and cursor back to normal,
// the scrolling region (which curses may have narrowed; it is not kept per
// screen) to the whole screen, and the alternate screen left.
std::string TerminalDisplay::RestoreBytes(int height) const {
  std::string bytes(1, '\x18');
  for (const char* cap : {"sgr0", "rmacs", "rmir", "rmkx", "cnorm"}) bytes += TerminalString(cap);
  const std::string region = TerminalString("csr");
  if (!region.empty()) bytes += tiparm(region.c_str(), 0, height - 1);
  const std::string leave = TerminalString("rmcup");
  const std::string move = TerminalString("cup");
  // Without an alternate screen the shell goes on below the last row.
  if (leave.empty() && !move.empty()) bytes += tiparm(move.c_str(), height - 1, 0);
  return bytes + leave;
}

void TerminalDisplay::SetUpColours() {
  if (!has_colors() || start_color() != OK) return;
  const short background = use_default_colors() == OK ? -1 : COLOR_BLACK;
  colours_ = COLORS >= 16 && COLOR_PAIRS > 16 ? 16 : COLORS >= 8 && COLOR_PAIRS > 8 ? 8 : 0;
  for (int pc = 0; pc < colours_; ++pc)
    init_pair(static_cast<short>(pc + 1), static_cast<short>(MapColour(pc, colours_).index),
              background);
}

void TerminalDisplay::SetUpGlyphs() {
  for (int b = 0; b < 256; ++b) {
    const Glyph g = GlyphFor(static_cast<uint8_t>(b), utf8_);
    GlyphCode& code = glyphs_[b];
    code = {static_cast<wchar_t>(g.ch), A_NORMAL};
    if (g.kind == Glyph::Kind::Unicode && wcwidth(code.ch) != 1) {
      code.ch = static_cast<wchar_t>(AsciiFor(static_cast<uint8_t>(b)));
    } else if (g.kind == Glyph::Kind::LineDrawing) {
      // curses gives its own ASCII stand-in where the terminal lacks one.
      const chtype acs = NCURSES_ACS(static_cast<unsigned char>(g.ch));
      code = {static_cast<wchar_t>(acs & A_CHARTEXT), static_cast<attr_t>(acs & A_ALTCHARSET)};
      if (code.ch == 0) code = {static_cast<wchar_t>(AsciiFor(static_cast<uint8_t>(b))), A_NORMAL};
    }
  }
}

void TerminalDisplay::MakeCell(const StyledCell& cell, cchar_t& out) const {
  const GlyphCode& glyph = glyphs_[cell.ch];
  attr_t attr = glyph.attr;
  short pair = 0;
  if (cell.colour != kClearedBlank) {
    const TerminalColour colour = MapColour(cell.colour, colours_);
    if (colour.bold) attr |= A_BOLD;
    if (colours_ > 0) pair = static_cast<short>((cell.colour & (colours_ - 1)) + 1);
  }
  const wchar_t text[2] = {glyph.ch, L'\0'};
  setcchar(&out, text, attr, pair, nullptr);
}

void TerminalDisplay::Show(const Screen& screen) {
  model_ = screen;
  haveModel_ = true;
  if (TakeResizeNotice()) HandleResize();
  if (!tooSmall_) Paint();
}

void TerminalDisplay::Paint() {
  const int rows = std::min(model_.rows(), rows_);
  struct Change {
    int row, first, last;
  };
  std::vector<Change> changes;
  for (int r = 0; r < rows; ++r) {
    StyledCell* row = styled_[static_cast<size_t>(r)].cells;
    StyleRow(model_.cells[static_cast<size_t>(r)], styled_[static_cast<size_t>(r)].cells);
    auto& shown = shown_[static_cast<size_t>(r)];
    int first = 0, last = kColumns - 1;
    if (shownValid_) {
      // A blank looks the same in any colour: over a blank it changes nothing.
      for (int c = 0; c < kColumns; ++c)
        if (row[c].ch == ' ' && shown[c].ch == ' ') row[c] = shown[c];
      while (first < kColumns && row[first] == shown[first]) ++first;
      if (first == kColumns) continue;
      while (row[last] == shown[last]) --last;
    }
    changes.push_back({r, first, last});
  }
  const int cursorRow = model_.row - 1, cursorColumn = model_.column - 1;
  if (shownValid_ && changes.size() == 1 && !beepPending_ &&
      WriteDirect(changes[0].row, changes[0].first, changes[0].last))
    return;
  for (const Change& change : changes) {
    const StyledCell* row = styled_[static_cast<size_t>(change.row)].cells;
    auto& shown = shown_[static_cast<size_t>(change.row)];
    cchar_t cells[kColumns];
    for (int c = change.first; c <= change.last; ++c) {
      MakeCell(row[c], cells[c]);
      shown[c] = row[c];
    }
    // Written in place: no wrapping, no scrolling, not even at the last cell.
    mvwadd_wchnstr(stdscr, change.row, change.first, cells + change.first,
                   change.last - change.first + 1);
  }
  shownValid_ = true;
  wmove(stdscr, cursorRow, cursorColumn);
  wnoutrefresh(stdscr);
  Update();
  cursorRow_ = cursorRow;
  cursorColumn_ = cursorColumn;
  if (beepPending_) beep();
  beepPending_ = false;
}

// Curses sends the terminal back to plain attributes after every update,
// 11 bytes that would double the cost of an echoed key. A run of cells of
// one colour in one row, the cursor back where curses left it, goes out
// here instead, told to curses as already on the screen, and the colour
// stays in effect until curses writes again.
bool TerminalDisplay::WriteDirect(int r, int first, int last) {
  const int cursorRow = model_.row - 1, cursorColumn = model_.column - 1;
  if (cursorRow != cursorRow_ || cursorColumn != cursorColumn_ || last >= kColumns - 1 ||
      colours_ == 0)
    return false;
  const StyledCell* row = styled_[static_cast<size_t>(r)].cells;
  const int8_t colour = row[first].colour;
  if (colour == kClearedBlank || MapColour(colour, colours_).bold || setaf_.empty() ||
      plainAttributes_.empty())
    return false;
  std::string bytes;
  if (r != cursorRow_ || first != cursorColumn_) bytes += tiparm(cup_.c_str(), r, first);
  if (colour != liveColour_) bytes += tiparm(setaf_.c_str(), MapColour(colour, colours_).index);
  for (int c = first; c <= last; ++c) {
    const GlyphCode& glyph = glyphs_[row[c].ch];
    if (row[c].colour != colour || glyph.attr != A_NORMAL || (!utf8_ && glyph.ch > 127))
      return false;
    AppendUtf8(bytes, static_cast<char32_t>(glyph.ch));
  }
  if (cursorRow != r || cursorColumn != last + 1)
    bytes += cursorRow == r && cursorColumn == last
                 ? backOne_
                 : std::string(tiparm(cup_.c_str(), cursorRow, cursorColumn));
  if (bytes.size() > 16) return false;  // not worth leaving curses for
  WriteAll(cursesOut_, bytes);
  cchar_t cells[kColumns];
  auto& shown = shown_[static_cast<size_t>(r)];
  for (int c = first; c <= last; ++c) {
    MakeCell(row[c], cells[c]);
    shown[c] = row[c];
  }
  mvwadd_wchnstr(stdscr, r, first, cells + first, last - first + 1);
  mvwadd_wchnstr(curscr, r, first, cells + first, last - first + 1);
  wmove(stdscr, cursorRow, cursorColumn);
  liveColour_ = colour;
  return true;
}

// Every update by curses starts from the plain attributes it believes in.
// Curses writes out what it has at every cursor move, a write per row of a
// new screen; it draws into memory instead (its descriptor pointed there
// meanwhile), and the frame goes to the terminal in one write.
void TerminalDisplay::Update() {
  std::string frame;
  if (liveColour_ != kClearedBlank) frame = plainAttributes_;
  liveColour_ = kClearedBlank;
  if (frameFd_ < 0 || ::dup3(frameFd_, cursesOut_, O_CLOEXEC) < 0) {
    WriteAll(cursesOut_, frame);
    doupdate();
    return;
  }
  doupdate();
  const off_t size = ::lseek(frameFd_, 0, SEEK_CUR);
  ::dup3(out_, cursesOut_, O_CLOEXEC);
  if (size > 0) {
    const size_t start = frame.size();
    frame.resize(start + static_cast<size_t>(size));
    const ssize_t got = ::pread(frameFd_, frame.data() + start, static_cast<size_t>(size), 0);
    frame.resize(start + static_cast<size_t>(got > 0 ? got : 0));
  }
  // The next frame is written over this one's pages; only what it writes is read.
  if (::lseek(frameFd_, 0, SEEK_SET) != 0) {
    ::close(frameFd_);  // drawn straight to the terminal from now on
    frameFd_ = -1;
  }
  WriteAll(cursesOut_, frame);
}

void TerminalDisplay::HandleResize() {
  int width = 0, height = 0;
  if (!WindowSize(out_, width, height)) return;
  resizeterm(height, width);
  SetTerminalRestoreBytes(RestoreBytes(height));
  // The terminal may have moved or reflowed anything: start from clean.
  wclear(stdscr);
  shownValid_ = false;
  tooSmall_ = width < kColumns || height < rows_;
  if (tooSmall_) {
    ShowTooSmall(width, height);
  } else if (haveModel_) {
    Paint();
  }
}

void TerminalDisplay::ShowTooSmall(int width, int height) {
  std::string text = SizeMessage(width, height, rows_) + ". Make it larger to go on.";
  text[0] = 'T';
  int row = 0;
  size_t at = 0;
  while (at < text.size() && row < height) {
    // Broken at blanks, so that even a narrow window reads whole words.
    size_t end = std::min(text.size(), at + static_cast<size_t>(width));
    if (end < text.size()) {
      const size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > at) end = blank;
    }
    mvwaddnstr(stdscr, row++, 0, text.c_str() + at, static_cast<int>(end - at));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  wmove(stdscr, std::min(row, height - 1), 0);
  wnoutrefresh(stdscr);
  Update();
}

std::optional<int> TerminalDisplay::ReadKey() {
  for (;;) {
    const std::optional<int> key = keys_->Next();
    // While the window is too small there is nothing to answer keys for.
    if (!key || !tooSmall_) return key;
  }
}

int TerminalDisplay::RowEnd(int r) const {
  int end = kColumns;
  while (end > 0 && IsBlank(model_.cells[static_cast<size_t>(r)][end - 1].ch)) --end;
  return end;
}

int TerminalDisplay::LastUsedRow() const {
  int lastRow = std::min(model_.rows(), rows_);
  while (lastRow > 0 && RowEnd(lastRow - 1) == 0) --lastRow;
  return lastRow;
}

// Written from wherever the normal screen's cursor is; the shell's prompt
// follows on the next row, so a screen that filled the terminal's last row
// ends without a line end of its own rather than scroll its top row away.
void TerminalDisplay::WriteLastScreen() const {
  const std::string reset = TerminalString("sgr0");
  const std::string setaf = TerminalString("setaf");
  const std::string bold = TerminalString("bold");
  const int lastRow = LastUsedRow();
  int height = rows_, width = 0;
  WindowSize(out_, width, height);
  std::string out;
  for (int r = 0; r < lastRow; ++r) {
    StyledCell row[kColumns];
    StyleRow(model_.cells[static_cast<size_t>(r)], row);
    int inEffect = kClearedBlank;
    for (int c = 0, end = RowEnd(r); c < end; ++c) {
      if (row[c].colour != inEffect && row[c].colour != kClearedBlank && colours_ > 0 &&
          !setaf.empty()) {
        const TerminalColour colour = MapColour(row[c].colour, colours_);
        out += reset;
        if (colour.bold) out += bold;
        out += tiparm(setaf.c_str(), colour.index);
        inEffect = row[c].colour;
      }
      const uint8_t ch = row[c].ch;
      if (utf8_ && glyphs_[ch].attr == A_NORMAL && static_cast<char32_t>(glyphs_[ch].ch) > 127)
        AppendUtf8(out, static_cast<char32_t>(glyphs_[ch].ch));
      else
        out += AsciiFor(ch);
    }
    out += reset;
    if (r + 1 < lastRow || lastRow < height) out += "\r\n";
  }
  WriteAll(out_, out);
}

// Without an alternate screen the last screen stays where it was drawn:
// the prompt goes on the row below its last text, not on the terminal's
// last row, where the next line would scroll the screen's top row away.
void TerminalDisplay::PlaceCursorBelowScreen() const {
  const std::string move = TerminalString("cup");
  int height = rows_, width = 0;
  WindowSize(out_, width, height);
  const int lastRow = LastUsedRow();
  if (!move.empty() && lastRow < height)
    WriteAll(out_, std::string(tiparm(move.c_str(), lastRow, 0)));
}

}  // namespace

std::unique_ptr<Display> OpenTerminalDisplay(std::string& error, bool* cannotAddress) {
  auto display = std::make_unique<TerminalDisplay>();
  bool addressing = false;
  if (cannotAddress) *cannotAddress = false;
  if (!display->Open(error, addressing)) {
    if (cannotAddress) *cannotAddress = addressing;
    return nullptr;
  }
  return display;
}

bool TerminalCanAddress(int fd) {
  int status = 0;
  if (setupterm(nullptr, fd, &status) != OK) return false;
  const bool addressable = !TerminalString("cup").empty();
  del_curterm(cur_term);
  return addressable;
}

}  // namespace ql
