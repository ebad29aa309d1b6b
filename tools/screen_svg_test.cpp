#include "tools/screen_svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "term/console.h"
#include "term/frame_file.h"
#include "tests/test_support.h"
#include "tools/svg_to_png.h"

namespace ql {
namespace {

// A screen drawn through the console, passed through the frame log's text
// the way qlrender reads it.
FrameImage SampleFrame() {
  Console console;
  console.ClearScreen();
  console.SetTextColour(4);
  console.MoveCursor(1, 1);
  console.PutBytes("\xda\xc4\xc4\xbf");  // a red frame's top edge
  console.SetTextColour(1);
  console.MoveCursor(3, 2);
  console.PutBytes("\xdb\xdb");  // two blue full blocks
  console.SetTextColour(11);
  console.MoveCursor(1, 12);
  console.PutText("A");
  console.SetTextColour(7);
  console.MoveCursor(4, 12);
  console.PutText("TeX & <plain>");
  console.MoveCursor(20, 23);
  std::vector<FrameImage> frames;
  std::string error;
  EXPECT_TRUE(ParseFrameFile(FormatFrame(console.screen(), 1), frames, error)) << error;
  return frames.at(0);
}

// The fill of the last rectangle drawn over a point: what a viewer shows there.
std::string FillAt(const std::string& svg, int x, int y) {
  std::string fill = "none";
  for (size_t at = svg.find("<rect "); at != std::string::npos; at = svg.find("<rect ", at + 1)) {
    int rx = 0, ry = 0, rw = 0, rh = 0;
    char colour[8] = {};
    if (std::sscanf(svg.c_str() + at,
                    "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%7[#0-9A-F]\"", &rx,
                    &ry, &rw, &rh, colour) != 5)
      continue;
    if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) fill = colour;
  }
  return fill;
}

// Centre of a cell, 1-based as on the console.
int CellX(int col) {
  return (col - 1) * kCellWidth + kCellWidth / 2;
}
int CellY(int row) {
  return (row - 1) * kCellHeight + kCellHeight / 2;
}

TEST(ScreenSvg, IsTheWholeScreenInPcColours) {
  const std::string svg = RenderScreenSvg(SampleFrame());
  EXPECT_NE(svg.find("width=\"960\" height=\"600\" viewBox=\"0 0 960 600\""), std::string::npos);
  EXPECT_EQ(FillAt(svg, CellX(3), CellY(2)), "#0000AA");  // block
  EXPECT_EQ(FillAt(svg, CellX(4), CellY(2)), "#0000AA");
  EXPECT_EQ(FillAt(svg, CellX(5), CellY(2)), "#000000");  // blank
  EXPECT_EQ(FillAt(svg, CellX(2), CellY(1)), "#AA0000");  // horizontal line through the centre
  EXPECT_EQ(FillAt(svg, CellX(2), CellY(1) - 5), "#000000");
  EXPECT_EQ(FillAt(svg, CellX(1), CellY(1) + 8), "#AA0000");  // the corner's arm down
  EXPECT_EQ(FillAt(svg, CellX(1) - 4, CellY(1)), "#000000");  // nothing left of the corner
}

TEST(ScreenSvg, DrawsLinesAndBlocksAsShapesAndTextEscaped) {
  const std::string svg = RenderScreenSvg(SampleFrame());
  EXPECT_EQ(svg.find("\u2500"), std::string::npos);  // no line or block glyphs in the text
  EXPECT_EQ(svg.find("\u2588"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#55FFFF\">A</text>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#AAAAAA\">&lt;plain&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find("x=\"36 48 60\" y=\"282\" fill=\"#AAAAAA\">TeX</text>"), std::string::npos);
  EXPECT_NE(svg.find(">&amp;</text>"), std::string::npos);
  // The cursor's underline at the bottom of its cell, column 20 of row 23.
  EXPECT_EQ(FillAt(svg, CellX(20), 23 * kCellHeight - 3), "#AAAAAA");
  SvgOptions noCursor;
  noCursor.showCursor = false;
  EXPECT_EQ(FillAt(RenderScreenSvg(SampleFrame(), noCursor), CellX(20), 23 * kCellHeight - 3),
            "#000000");
}

TEST(ScreenSvg, DoubleLineCornerIsTwoNestedCorners) {
  FrameImage frame = SampleFrame();
  frame.text[4][0] = 0x2554;  // a double top-left corner at (1, 5)
  frame.colour[4][0] = 15;
  const std::string svg = RenderScreenSvg(frame);
  const int cx = CellX(1), cy = CellY(5);
  EXPECT_EQ(FillAt(svg, cx + 5, cy - 3), "#FFFFFF");  // outer line, right arm
  EXPECT_EQ(FillAt(svg, cx + 5, cy + 3), "#FFFFFF");  // inner line, right arm
  EXPECT_EQ(FillAt(svg, cx + 5, cy), "#000000");      // between the two lines
  EXPECT_EQ(FillAt(svg, cx - 3, cy + 8), "#FFFFFF");  // outer line, down arm
  EXPECT_EQ(FillAt(svg, cx, cy + 8), "#000000");
  EXPECT_EQ(FillAt(svg, cx - 5, cy + 3), "#000000");  // nothing outside the corner
}

TEST(ScreenSvg, PngHasTheScreenSizeWhenTheConverterIsInstalled) {
  if (FindSvgConverter().empty()) GTEST_SKIP() << "rsvg-convert is not installed";
  test::TempDir dir;
  const std::string png = (dir.path() / "screen.png").string();
  std::string error;
  ASSERT_TRUE(ConvertSvgToPng(RenderScreenSvg(SampleFrame()), png, error)) << error;
  const std::string bytes = test::ReadFileBytes(png);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 960);
  EXPECT_EQ(be32(20), 600);
}

}  // namespace
}  // namespace ql
