// The frame file (QLSETUP_SCREEN), written and read here alone. Each frame:
// "frame N", 25 rows of 80 characters in UTF-8 (code page 437 as Unicode),
// 25 rows of 80 hex foreground colours, "cursor C R"; a taller screen's
// header is "frame N 80xH" and it has H rows of each. The installer appends
// every complete frame; several runs may append to one file, so frame
// numbers restart. Tests, benchmarks, qlrender and people read screens
// from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/console.h"

namespace ql {

// One frame as the file holds it.
std::string FormatFrame(const Screen& screen, int number);

// Appends every complete frame to the file at path.
class FrameLog : public FrameListener {
 public:
  explicit FrameLog(std::string path) : path_(std::move(path)) {}
  void OnFrame(const Screen& screen) override;

 private:
  std::string path_;
  int count_ = 0;
};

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

// Every frame in file order. On malformed input: false, error says which
// line and why, and frames holds the whole frames before it.
bool ParseFrameFile(std::string_view file, std::vector<FrameImage>& frames, std::string& error);

// A model screen as its frame in the file reads back.
FrameImage FrameFromScreen(const Screen& screen, int number);

}  // namespace ql
