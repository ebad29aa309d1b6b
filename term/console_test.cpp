#include "term/console.h"

#include <gtest/gtest.h>

#include <string>

namespace ql {
namespace {

struct OutputCase {
  const char* name;
  int column, row;    // where writing starts
  std::string bytes;  // written with PutBytes
  int endColumn, endRow;
  std::vector<std::tuple<int, int, char>> cells;  // expected (column, row, character)
};

class OutputRules : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputRules, FollowEveryByte) {
  const OutputCase& c = GetParam();
  Console console;
  console.ClearScreen();
  console.MoveCursor(c.column, c.row);
  console.PutBytes(c.bytes);
  EXPECT_EQ(console.screen().column, c.endColumn);
  EXPECT_EQ(console.screen().row, c.endRow);
  for (auto [col, row, ch] : c.cells)
    EXPECT_EQ(console.screen().At(col, row).ch, static_cast<uint8_t>(ch))
        << "at " << col << "," << row;
}

INSTANTIATE_TEST_SUITE_P(
    Console, OutputRules,
    ::testing::Values(
        OutputCase{"WrapAndLineFeedKeepColumn",
                   79,
                   3,
                   "ab\nc",
                   2,
                   5,
                   {{79, 3, 'a'}, {80, 3, 'b'}, {1, 5, 'c'}, {1, 4, ' '}}},
        OutputCase{"BeepMovesNothing", 5, 5, "x\a", 6, 5, {{5, 5, 'x'}, {6, 5, ' '}}},
        OutputCase{"BackspaceDoesNotErase", 5, 5, "ab\bc", 7, 5, {{5, 5, 'a'}, {6, 5, 'c'}}},
        OutputCase{"BackspaceStopsAtColumnOne", 1, 5, "\b\bz", 2, 5, {{1, 5, 'z'}}},
        OutputCase{"CarriageReturn", 10, 7, "ab\rc", 2, 7, {{1, 7, 'c'}, {11, 7, 'b'}}},
        OutputCase{"LineEndInTexts", 4, 2, "x\n\ry", 2, 3, {{4, 2, 'x'}, {1, 3, 'y'}}},
        OutputCase{"TabIsAGlyph", 1, 1, "\t", 2, 1, {{1, 1, '\t'}}},
        OutputCase{"EscapeIsAGlyph", 1, 1, "\x1b[2J", 5, 1, {{1, 1, '\x1b'}, {2, 1, '['}}},
        OutputCase{"HighBytesAreGlyphs", 1, 1, "\xdb\xc4", 3, 1, {{1, 1, '\xdb'}, {2, 1, '\xc4'}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Console, WritingTheBottomRightCellScrolls) {
  Console console;
  console.ClearScreen();
  console.MoveCursor(1, 1);
  console.PutChar('T');
  console.MoveCursor(1, 25);
  console.PutChar('L');
  console.MoveCursor(80, 25);
  console.PutChar('Z');
  const Screen& s = console.screen();
  EXPECT_EQ(s.At(1, 1).ch, ' ');  // the top row is gone
  EXPECT_EQ(s.At(1, 24).ch, 'L');
  EXPECT_EQ(s.At(80, 24).ch, 'Z');
  EXPECT_EQ(s.At(80, 25).ch, ' ');
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.row, 25);
}

TEST(Console, LineFeedOnLastRowScrolls) {
  Console console;
  console.ClearScreen();
  console.MoveCursor(3, 25);
  console.PutBytes("a\nb");
  EXPECT_EQ(console.screen().At(3, 24).ch, 'a');
  EXPECT_EQ(console.screen().At(4, 25).ch, 'b');
}

// A display of a taller terminal: the output area is the whole screen, so
// rows past 25 are there and scrolling happens at the last one.
TEST(Console, TallScreenScrollsAtItsLastRow) {
  struct Tall : Display {
    void Show(const Screen&) override {}
    std::optional<int> ReadKey() override { return std::nullopt; }
    int Rows() const override { return 40; }
  } tall;
  Console console(&tall);
  ASSERT_EQ(console.screen().rows(), 40);
  console.MoveCursor(1, 40);
  EXPECT_EQ(console.screen().row, 40);
  console.MoveCursor(1, 41);
  EXPECT_EQ(console.screen().row, 40);
  console.MoveCursor(1, 1);
  for (char c = 'a'; c <= 'z'; ++c)
    for (int i = 0; i < 2; ++i) console.PutBytes(std::string(1, c) + "\n\r");
  // 52 lines on 40 rows: the first 13 went off the top, the cursor is on
  // the blank last row.
  EXPECT_EQ(console.screen().At(1, 1).ch, 'g');
  EXPECT_EQ(console.screen().At(1, 39).ch, 'z');
  EXPECT_EQ(console.screen().At(1, 40).ch, ' ');
  EXPECT_EQ(console.screen().row, 40);
}

TEST(Console, MoveOffScreenIsIgnored) {
  Console console;
  console.MoveCursor(10, 12);
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}}) {
    console.MoveCursor(c, r);
    EXPECT_EQ(console.screen().column, 10);
    EXPECT_EQ(console.screen().row, 12);
  }
}

TEST(Console, ColoursAndClear) {
  Console console;
  console.SetTextColour(4);
  console.PutText("%s", "%d");
  EXPECT_EQ(console.screen().At(1, 1).ch, '%');
  EXPECT_EQ(console.screen().At(1, 1).fg, 4);
  console.SetTextColour(11);
  console.ClearScreen();
  EXPECT_EQ(console.screen().At(1, 1).ch, ' ');
  EXPECT_EQ(console.screen().column, 1);
  EXPECT_EQ(console.screen().row, 1);
}

class ScriptedKeys : public Display {
 public:
  explicit ScriptedKeys(std::string keys) : keys_(std::move(keys)) {}
  void Show(const Screen&) override { ++shows; }
  std::optional<int> ReadKey() override {
    if (next_ >= keys_.size()) return std::nullopt;
    return static_cast<unsigned char>(keys_[next_++]);
  }
  int shows = 0;

 private:
  std::string keys_;
  size_t next_ = 0;
};

TEST(Console, ReadKeyEchoesAndEndsWithMinusOne) {
  ScriptedKeys keys("q\r");
  Console console(&keys);
  console.MoveCursor(20, 23);
  EXPECT_EQ(console.ReadKeyEcho(), 'q');
  EXPECT_EQ(console.screen().At(20, 23).ch, 'q');
  EXPECT_EQ(console.ReadKeyEcho(), 13);  // Enter: back to column 1, nothing erased
  EXPECT_EQ(console.screen().column, 1);
  EXPECT_EQ(console.screen().At(20, 23).ch, 'q');
  EXPECT_EQ(console.ReadKeyEcho(), -1);
  EXPECT_EQ(keys.shows, 3);
}

}  // namespace
}  // namespace ql
