// Reads a QLSETUP_SCREEN file back into screens: "frame N", 25 rows of 80
// characters (UTF-8), 25 rows of 80 hex foreground colours, "cursor C R";
// a taller screen's header is "frame N 80xH" and it has H rows of each.
// Several runs may have appended to one file, so frame numbers restart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace ql {

struct FrameImage {
  explicit FrameImage(int height = kRows)
      : text(static_cast<size_t>(height)), colour(static_cast<size_t>(height)) {}
  int rows() const { return static_cast<int>(text.size()); }

  int number = 0;                    // as the file says, from 1 within one run
  std::vector<std::u32string> text;  // kColumns characters each
  std::vector<std::array<uint8_t, kColumns>> colour;
  int column = 0;  // cursor, 1-based; 0 when the file gives none
  int row = 0;

  char32_t CharAt(int col, int r) const { return text[static_cast<size_t>(r - 1)][col - 1]; }
  int ColourAt(int col, int r) const {
    return colour[static_cast<size_t>(r - 1)][static_cast<size_t>(col - 1)];
  }
};

// Every frame in file order. On malformed input: false, and error says
// which line and why.
bool ParseFrameFile(std::string_view file, std::vector<FrameImage>& frames, std::string& error);

// The frame file of a model screen, as the installer's frame log writes it.
FrameImage FrameFromScreen(const Screen& screen, int number);

}  // namespace ql
