#include "term/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ql {

void Console::ClearScreen() {
  for (auto& row : screen_.cells)
    for (auto& cell : row) cell = Cell{' ', screen_.fg, screen_.bg};
  screen_.column = 1;
  screen_.row = 1;
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > screen_.rows()) return;
  screen_.column = column;
  screen_.row = row;
}

void Console::SetTextColour(int colour) {
  screen_.fg = static_cast<uint8_t>(colour & 0x0f);
}

void Console::PutChar(int ch) {
  const auto byte = static_cast<uint8_t>(ch);
  switch (byte) {
    case 7:
      if (display_) display_->Beep();
      return;
    case 8:
      if (screen_.column > 1) --screen_.column;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      screen_.column = 1;
      return;
    default:
      Draw(byte);
  }
}

void Console::Draw(uint8_t ch) {
  screen_.At(screen_.column, screen_.row) = Cell{ch, screen_.fg, screen_.bg};
  if (++screen_.column > kColumns) {
    screen_.column = 1;
    LineFeed();
  }
}

void Console::LineFeed() {
  if (screen_.row == screen_.rows())
    ScrollUp();
  else
    ++screen_.row;
}

void Console::ScrollUp() {
  for (auto* listener : listeners_) listener->OnScroll(screen_);
  screen_.cells.erase(screen_.cells.begin());
  ScreenRow blank;
  blank.fill(Cell{' ', screen_.fg, screen_.bg});
  screen_.cells.push_back(blank);
}

void Console::PutText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    PutBytes(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  PutBytes(std::string_view(big.data(), static_cast<size_t>(n)));
}

void Console::PutBytes(std::string_view bytes) {
  for (char c : bytes) PutChar(static_cast<unsigned char>(c));
}

void Console::EmitFrame() {
  for (auto* listener : listeners_) listener->OnFrame(screen_);
}

int Console::ReadKeyEcho(std::string_view keys) {
  screen_.awaitingKey = true;
  screen_.keys = keys;
  EmitFrame();
  screen_.awaitingKey = false;
  if (!display_) return -1;
  display_->Show(screen_);
  const std::optional<int> key = display_->ReadKey();
  if (!key) return -1;
  PutChar(*key);
  return *key & 0xff;
}

void Console::Refresh() {
  if (display_) display_->Show(screen_);
}

void Console::Finish() {
  EmitFrame();
  Refresh();
}

}  // namespace ql
