// The text console: an 80 by 25 screen model that is the one truth of what
// the screen shows. Terminals, frame logs and tests only look at it. On a
// taller terminal the screen has its height: the installer's screens still
// use rows 1 to 25, and output scrolls at the last row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

constexpr int kColumns = 80;
constexpr int kRows = 25;  // the screen's height unless the terminal is taller

struct Cell {
  uint8_t ch = ' ';  // code page 437
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const Cell&) const = default;
};

using ScreenRow = std::array<Cell, kColumns>;

// What the console holds; positions are 1-based like the console's own.
struct Screen {
  explicit Screen(int height = kRows) : cells(static_cast<size_t>(height)) {}
  int rows() const { return static_cast<int>(cells.size()); }

  std::vector<ScreenRow> cells;
  int column = 1;
  int row = 1;
  uint8_t fg = 7;
  uint8_t bg = 0;
  // While a key is awaited: the keys that do something, in words ("A, B,
  // Q"), for a display that reads the prompt out; empty at the end.
  bool awaitingKey = false;
  std::string keys;

  const Cell& At(int col, int r) const {
    return cells[static_cast<size_t>(r - 1)][static_cast<size_t>(col - 1)];
  }
  Cell& At(int col, int r) {
    return cells[static_cast<size_t>(r - 1)][static_cast<size_t>(col - 1)];
  }
};

// Shows the model to a person and delivers their keys.
class Display {
 public:
  virtual ~Display() = default;
  // Brings the view up to date with the model.
  virtual void Show(const Screen& screen) = 0;
  // One key, 0-255; an extended key arrives as 0 and then its scan code.
  // std::nullopt when input has ended for good.
  virtual std::optional<int> ReadKey() = 0;
  virtual void Beep() {}
  // The screen's height: kRows, or a taller terminal's.
  virtual int Rows() const { return kRows; }
};

// Sees every complete frame: before each key is awaited and at the end.
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  virtual void OnFrame(const Screen& screen) = 0;
  // The top row is about to scroll off the screen, between frames.
  virtual void OnScroll(const Screen&) {}
};

class Console {
 public:
  explicit Console(Display* display = nullptr)
      : screen_(display ? display->Rows() : kRows), display_(display) {}

  void ClearScreen();
  void MoveCursor(int column, int row);
  void SetTextColour(int colour);
  void PutChar(int ch);
  void PutText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes bytes by the output rules, with no formatting: "%" means nothing.
  void PutBytes(std::string_view bytes);
  // Waits for one key, echoes it and returns it (0-255); -1 once input has
  // ended, which callers must treat as the end of the dialogue. keys: the
  // keys that do something here, in words, for the listeners.
  int ReadKeyEcho(std::string_view keys = {});

  // Shows the model now without waiting for a key (long command output).
  void Refresh();
  // The run is over: listeners get the final frame.
  void Finish();

  void AddFrameListener(FrameListener* listener) { listeners_.push_back(listener); }
  void SetDisplay(Display* display) { display_ = display; }
  // The blank's background, read once from the screen at start.
  void SetBackground(uint8_t bg) { screen_.bg = bg; }

  const Screen& screen() const { return screen_; }

 private:
  void Draw(uint8_t ch);
  void LineFeed();
  void ScrollUp();
  void EmitFrame();

  Screen screen_;
  Display* display_;
  std::vector<FrameListener*> listeners_;
};

}  // namespace ql
