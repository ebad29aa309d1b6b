// Reads a QLSETUP_SCREEN file back into screens: "frame N", 25 rows of 80
// characters (UTF-8), 25 rows of 80 hex foreground colours, "cursor C R".
// Several runs may have appended to one file, so frame numbers restart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace ql {

struct FrameImage {
  int number = 0;              // as the file says, from 1 within one run
  std::u32string text[kRows];  // kColumns characters each
  uint8_t colour[kRows][kColumns] = {};
  int column = 0;  // cursor, 1-based; 0 when the file gives none
  int row = 0;

  char32_t CharAt(int col, int r) const { return text[r - 1][col - 1]; }
  int ColourAt(int col, int r) const { return colour[r - 1][col - 1]; }
};

// Every frame in file order. On malformed input: false, and error says
// which line and why.
bool ParseFrameFile(std::string_view file, std::vector<FrameImage>& frames, std::string& error);

// The frame file of a model screen, as the installer's frame log writes it.
FrameImage FrameFromScreen(const Screen& screen, int number);

}  // namespace ql
