#include "term/frame_file.h"

#include <gtest/gtest.h>

#include "term/console.h"
#include "term/cp437.h"
#include "tests/test_support.h"

namespace ql {
namespace {

std::string TwoRuns() {
  Console console;
  console.ClearScreen();
  console.SetTextColour(14);
  console.MoveCursor(53, 2);
  console.PutText("Brimwellian");
  std::string file = FormatFrame(console.screen(), 1);
  console.MoveCursor(1, 10);
  console.SetTextColour(4);
  console.PutBytes("\xc9\xcd");
  file += FormatFrame(console.screen(), 2);
  return file + FormatFrame(console.screen(), 1);  // a second run appended
}

TEST(FrameFile, ReadsEveryFrameOfSeveralRuns) {
  std::vector<FrameImage> frames;
  std::string error;
  ASSERT_TRUE(ParseFrameFile(TwoRuns(), frames, error)) << error;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].number, 1);
  EXPECT_EQ(frames[1].number, 2);
  EXPECT_EQ(frames[2].number, 1);
  EXPECT_EQ(frames[0].CharAt(53, 2), U'B');
  EXPECT_EQ(frames[0].ColourAt(53, 2), 14);
  EXPECT_EQ(frames[1].CharAt(1, 10), U'\u2554');  // code page 437 as Unicode
  EXPECT_EQ(frames[1].ColourAt(2, 10), 4);
  EXPECT_EQ(frames[1].column, 3);
  EXPECT_EQ(frames[1].row, 10);
}

TEST(FrameFile, AgreesWithTheModel) {
  Console console;
  console.ClearScreen();
  console.SetTextColour(12);
  console.PutBytes("\x01x");
  std::vector<FrameImage> frames;
  std::string error;
  ASSERT_TRUE(ParseFrameFile(FormatFrame(console.screen(), 7), frames, error));
  const FrameImage direct = FrameFromScreen(console.screen(), 7);
  EXPECT_EQ(frames[0].text, direct.text);
  EXPECT_EQ(frames[0].ColourAt(2, 1), direct.ColourAt(2, 1));
  EXPECT_EQ(frames[0].column, direct.column);
}

// A run killed while it wrote leaves its last frame cut off; the frames
// before it still read.
TEST(FrameFile, KeepsTheWholeFramesBeforeACutOffOne) {
  const std::string file = TwoRuns();
  std::vector<FrameImage> frames;
  std::string error;
  EXPECT_FALSE(ParseFrameFile(file.substr(0, file.size() - 100), frames, error));
  EXPECT_EQ(error, "line 154: a colour row is not 80 hex digits");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].number, 2);
  EXPECT_EQ(test::ParseFrames(file.substr(0, file.size() - 100)).size(), 2u);
}

// Every byte of code page 437 is written as one character and read back.
TEST(FrameFile, EveryByteReadsBackAsItsCharacter) {
  Screen screen;
  for (int b = 0; b < 256; ++b)
    screen.cells[b / kColumns][b % kColumns] =
        Cell{static_cast<uint8_t>(b), static_cast<uint8_t>(b % 16), 0};
  std::vector<FrameImage> frames;
  std::string error;
  ASSERT_TRUE(ParseFrameFile(FormatFrame(screen, 1), frames, error)) << error;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(frames[0].CharAt(b % kColumns + 1, b / kColumns + 1),
              Cp437ToUnicode(static_cast<uint8_t>(b)));
    EXPECT_EQ(frames[0].ColourAt(b % kColumns + 1, b / kColumns + 1), b % 16);
  }
}

struct BadFile {
  const char* name;
  std::string (*make)(std::string good);
  const char* error;
};
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

class MalformedFrames : public ::testing::TestWithParam<BadFile> {};

TEST_P(MalformedFrames, SayWhichLine) {
  Console console;
  console.ClearScreen();
  const std::string good = FormatFrame(console.screen(), 1);
  std::vector<FrameImage> frames;
  std::string error;
  EXPECT_FALSE(ParseFrameFile(GetParam().make(good), frames, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    FrameFile, MalformedFrames,
    ::testing::Values(
        BadFile{"NoHeader", [](std::string g) { return std::string("hello\n").append(g); },
                "line 1: expected \"frame N\""},
        BadFile{"Truncated", [](std::string g) { return g.substr(0, 8 + 81 * 3); },
                "line 4: the frame ends before its 25 text rows"},
        BadFile{"ShortRow", [](std::string g) { return g.erase(8, 1); },
                "line 2: a text row is not 80 characters"},
        BadFile{"BadHex", [](std::string g) { return g.replace(g.find("777"), 1, 1, 'g'); },
                "line 27: a colour row holds a character that is not a hex digit"},
        BadFile{"NoCursor", [](std::string g) { return g.substr(0, g.find("cursor")); },
                "line 51: the frame has no cursor line"},
        BadFile{"BadCursor",
                [](std::string g) {
                  const size_t at = g.find("cursor");
                  g[at + 4] = 'e';  // "cursed"
                  g[at + 5] = 'd';
                  return g;
                },
                "line 52: expected \"cursor C R\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
