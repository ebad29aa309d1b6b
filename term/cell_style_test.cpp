#include "term/cell_style.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

TEST(CellStyle, PcColoursInAnsiOrder) {
  struct Case {
    int pc, colours;
    TerminalColour want;
  };
  const Case cases[] = {{0, 16, {0, false}},
                        {1, 16, {4, false}},
                        {2, 16, {2, false}},
                        {3, 16, {6, false}},
                        {4, 16, {1, false}},
                        {5, 16, {5, false}},
                        {6, 16, {3, false}},
                        {7, 16, {7, false}},
                        {8, 256, {8, false}},
                        {11, 256, {14, false}},
                        {14, 16, {11, false}},
                        {15, 16, {15, false}},
                        // Eight colours: bright forms through bold.
                        {4, 8, {1, false}},
                        {11, 8, {6, true}},
                        {14, 8, {3, true}},
                        {9, 8, {4, true}},
                        // No colours at all: bold for the bright ones only.
                        {14, 0, {-1, true}},
                        {6, 2, {-1, false}}};
  for (const Case& c : cases)
    EXPECT_EQ(MapColour(c.pc, c.colours), c.want) << c.pc << "/" << c.colours;
}

// text and colours as strings; in the result '.' is a cleared blank.
std::string Styled(const std::string& text, const std::string& colours) {
  ScreenRow row;
  for (int c = 0; c < kColumns; ++c) {
    row[c].ch = c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : ' ';
    row[c].fg = c < static_cast<int>(colours.size())
                    ? static_cast<uint8_t>(std::stoi(colours.substr(c, 1), nullptr, 16))
                    : 7;
  }
  StyledCell out[kColumns];
  StyleRow(row, out);
  std::string result;
  for (const StyledCell& s : out) {
    if (s.colour == kClearedBlank) {
      EXPECT_EQ(s.ch, ' ');
      result += '.';
    } else {
      result += "0123456789abcdef"[s.colour];
    }
  }
  const size_t last = result.find_last_not_of('.');
  return result.substr(0, last == std::string::npos ? 0 : last + 1);
}

TEST(CellStyle, ShortGapsTakeTheColourInEffect) {
  struct Case {
    std::string text;
    const char* colours;
    const char* want;
  };
  const Case cases[] = {
      {"ab cd", "44777", "44477"},                   // one blank
      {"ab     cd", "444444477", "444444477"},       // five blanks: still a gap
      {"ab      cd", "4444444477", "44......77"},    // six: left cleared
      {"   ab", "11122", "...22"},                   // leading blanks
      {"ab   ", "33777", "33"},                      // trailing blanks
      {std::string("a\xff\0b", 4), "1777", "1117"},  // 255 and 0 are blanks too
      {"\xdb \xdb", "e7e", "eee"},                   // full blocks
  };
  for (const Case& c : cases) EXPECT_EQ(Styled(c.text, c.colours), c.want) << c.text;
}

TEST(CellStyle, BlanksAreSentAsSpaces) {
  ScreenRow row;
  row[0] = {0, 3, 0};
  row[1] = {255, 3, 0};
  row[2] = {'x', 3, 0};
  StyledCell out[kColumns];
  StyleRow(row, out);
  EXPECT_EQ(out[0].ch, ' ');
  EXPECT_EQ(out[1].ch, ' ');
  EXPECT_EQ(out[2], (StyledCell{'x', 3}));
}

}  // namespace
}  // namespace ql
