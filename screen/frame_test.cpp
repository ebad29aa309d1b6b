#include "screen/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

constexpr uint8_t kMarker = 'x';
constexpr uint8_t kMarkerColour = 9;

// Every cell but the bottom-right one (which would scroll) holds a marker,
// so a cell that was not drawn shows it.
void FillWithMarkers(Console& console) {
  console.ClearScreen();
  console.SetTextColour(kMarkerColour);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      if (c == kColumns && r == kRows) continue;
      console.MoveCursor(c, r);
      console.PutChar(kMarker);
    }
}

struct FrameCase {
  const char* name;
  int16_t left, right, top, bottom, doubleLine, colour;
  int endColumn, endRow;  // the last cell written is the last of the final edge loop
};

class DrawFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DrawFrameTest, DrawsCornersThenEdgesAndNothingElse) {
  const FrameCase& f = GetParam();
  const bool dbl = f.doubleLine != 0;
  const uint8_t topLeft = dbl ? 201 : 218, topRight = dbl ? 187 : 191;
  const uint8_t bottomLeft = dbl ? 200 : 192, bottomRight = dbl ? 188 : 217;
  const uint8_t horizontal = dbl ? 205 : 196, vertical = dbl ? 186 : 179;

  Console console;
  FillWithMarkers(console);
  DrawFrame(console, f.left, f.right, f.top, f.bottom, f.doubleLine, f.colour);

  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      if (c == kColumns && r == kRows) continue;
      const bool onColumn = c == f.left || c == f.right;
      const bool onRow = r == f.top || r == f.bottom;
      const bool inColumns = c >= f.left && c <= f.right;
      const bool inRows = r >= f.top && r <= f.bottom;
      uint8_t expected = kMarker;
      if (onColumn && onRow)
        expected = r == f.top ? (c == f.left ? topLeft : topRight)
                              : (c == f.left ? bottomLeft : bottomRight);
      else if (onRow && inColumns)
        expected = horizontal;
      else if (onColumn && inRows)
        expected = vertical;
      const Cell& cell = console.screen().At(c, r);
      ASSERT_EQ(cell.ch, expected) << "at " << c << "," << r;
      ASSERT_EQ(cell.fg, expected == kMarker ? kMarkerColour : f.colour) << "at " << c << "," << r;
    }
  EXPECT_EQ(console.screen().column, f.endColumn);
  EXPECT_EQ(console.screen().row, f.endRow);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DrawFrameTest,
    ::testing::Values(FrameCase{"BannerFrameSingleRed", 1, 48, 1, 9, 0, 4, 49, 8},
                      FrameCase{"DoubleLines", 5, 30, 12, 20, 1, 14, 31, 19},
                      FrameCase{"AnyNonZeroMeansDouble", 5, 30, 12, 20, -3, 2, 31, 19},
                      FrameCase{"NoHorizontalEdgeCells", 10, 11, 3, 7, 0, 3, 12, 6},
                      FrameCase{"NoVerticalEdgeCells", 10, 20, 3, 4, 1, 5, 20, 4},
                      FrameCase{"OnlyTheCorners", 70, 71, 20, 21, 0, 11, 72, 21},
                      FrameCase{"WholeScreenButLastRow", 1, 80, 1, 24, 0, 7, 1, 24}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
