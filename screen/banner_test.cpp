#include "screen/banner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/font.h"
#include "term/cp437.h"
#include "tests/null_dos.h"
#include "tests/test_support.h"

namespace ql {
namespace {

using test::FillWithPattern;

// The banner touches no DOS service; a run context still needs one.
struct Fixture {
  Console console;
  test::NullDos dos;
  RunContext ctx{console, dos};
};

// A row as a person sees it, trailing blanks dropped.
std::string RowText(const Screen& screen, int row) {
  std::string text;
  for (int c = 1; c <= kColumns; ++c) AppendUtf8(text, Cp437ToUnicode(screen.At(c, row).ch));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The colour of each non-blank cell of a row, "." for blanks.
std::string RowColours(const Screen& screen, int row) {
  std::string colours;
  for (int c = 1; c <= kColumns; ++c) {
    const Cell& cell = screen.At(c, row);
    colours += cell.ch == ' ' ? '.' : "0123456789abcdef"[cell.fg & 0x0f];
  }
  return colours;
}

TEST(Banner, Picture) {
  Fixture f;
  f.ctx.settings.mailingListAddress = "list-100%s@quillet.example";  // shown as it stands
  f.ctx.settings.supportAddress = "help@quillet.example";
  f.console.ClearScreen();
  DrawBanner(f.ctx);

  const char* const text[9] = {
      "┌──────────────────────────────────────────────┐",
      "│  ███        █  █ █                           │    Brimwellian",
      "│ █   █          █ █        █                  │       T e X",
      "│ █   █ █  █  █  █ █   ██  ███                 │          Scriptorium",
      "│ █   █ █  █  █  █ █  █  █  █                  │",
      "│ █ █ █ █  █  █  █ █  ████  █                  │    Internet mailing list:",
      "│ █  █  █ ██  █  █ █  █     █                  │    list-100%s@quillet.example",
      "│  ██ █  █ █   █  █ █  ███   ██                │    Support:",
      "└──────────────────────────────────────────────┘    help@quillet.example",
  };
  // Q blue, u green, i cyan, l red, l magenta, e brown, t light grey.
  const char* const colours[9] = {
      "444444444444444444444444444444444444444444444444................................",
      "4..111........3..4.5...........................4....eeeeeeeeeee.................",
      "4.1...1..........4.5........7..................4.......e.e.e....................",
      "4.1...1.2..2..3..4.5...66..777.................4..........eeeeeeeeeee...........",
      "4.1...1.2..2..3..4.5..6..6..7..................4................................",
      "4.1.1.1.2..2..3..4.5..6666..7..................4....bbbbbbbb.bbbbbbb.bbbbb......",
      "4.1..1..2.22..3..4.5..6.....7..................4....bbbbbbbbbbbbbbbbbbbbbbbbbb..",
      "4..11.1..2.2...3..4.5..666...77................4....bbbbbbbb....................",
      "444444444444444444444444444444444444444444444444....bbbbbbbbbbbbbbbbbbbb........",
  };
  for (int r = 1; r <= 9; ++r) {
    EXPECT_EQ(RowText(f.console.screen(), r), text[r - 1]) << "row " << r;
    EXPECT_EQ(RowColours(f.console.screen(), r), colours[r - 1]) << "row " << r;
  }
  for (int r = 10; r <= kRows; ++r) EXPECT_EQ(RowText(f.console.screen(), r), "") << "row " << r;
  EXPECT_EQ(f.console.screen().fg, 11);
}

TEST(Banner, DefaultAddressesFitBesideTheFrame) {
  const BannerSettings settings;
  EXPECT_LE(std::strlen(settings.mailingListAddress), 28u);
  EXPECT_LE(std::strlen(settings.supportAddress), 28u);
}

TEST(Banner, DrawingItTwiceChangesNothing) {
  Fixture f;
  FillWithPattern(f.console);
  DrawBanner(f.ctx);
  const Screen once = f.console.screen();
  DrawBanner(f.ctx);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      ASSERT_EQ(f.console.screen().At(c, r), once.At(c, r)) << "at " << c << "," << r;
}

struct DiskIdCase {
  const char* id;
  char at38;  // the key drawn at column 38, 0 for none
  char at43;  // the key drawn at column 43, 0 for none
};

class DiskIdTest : public ::testing::TestWithParam<DiskIdCase> {};

TEST_P(DiskIdTest, DrawsTheGlyphsInTheirPlaces) {
  const DiskIdCase& d = GetParam();
  Fixture f;
  FillWithPattern(f.console);
  f.ctx.installList.diskId[0] = d.id[0];
  f.ctx.installList.diskId[1] = d.id[1];
  DrawDiskId(f.ctx);

  Console expected;
  FillWithPattern(expected);
  if (d.at38) DrawBigGlyph(expected, 38, 3, d.at38, 11);
  if (d.at43) DrawBigGlyph(expected, 43, 3, d.at43, 11);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      ASSERT_EQ(f.console.screen().At(c, r), expected.screen().At(c, r)) << "at " << c << "," << r;
}

// "\3515" is byte 233, a key that arrives negative, then "5".
INSTANTIATE_TEST_SUITE_P(Banner, DiskIdTest,
                         ::testing::Values(DiskIdCase{"00", 0, 0}, DiskIdCase{"01", 0, '1'},
                                           DiskIdCase{"10", '1', '0'}, DiskIdCase{"0A", 0, 'A'},
                                           DiskIdCase{"A0", 'A', '0'}, DiskIdCase{"0x", 0, 'Q'},
                                           DiskIdCase{"\3515", 'Q', '5'}),
                         [](const auto& info) {
                           std::string name = "Id";
                           for (int i = 0; i < 2; ++i)
                             name += std::to_string(static_cast<unsigned char>(info.param.id[i]));
                           return name;
                         });

TEST(Banner, DiskIdOfDigitsAndLettersKeepsTheFrameEdgeWhole) {
  Fixture f;
  f.console.ClearScreen();
  DrawBanner(f.ctx);
  f.ctx.installList.diskId[0] = '8';
  f.ctx.installList.diskId[1] = 'D';
  DrawDiskId(f.ctx);
  for (int c = 2; c <= 47; ++c) EXPECT_EQ(f.console.screen().At(c, 9).ch, 196) << "column " << c;
}

TEST(Banner, HelpOverwritesOnlyWhatItCovers) {
  Fixture f;
  FillWithPattern(f.console);
  f.console.MoveCursor(1, 10);
  f.console.SetTextColour(4);
  f.console.PutText("qlsetup: cannot find A:\\quilet*.ins");
  f.ctx.installList.diskId[0] = '0';
  f.ctx.installList.diskId[1] = '3';
  const Screen before = f.console.screen();

  ShowHelp(f.ctx);

  Fixture banner;  // what the banner and disk id alone make of the same screen
  FillWithPattern(banner.console);
  banner.ctx.installList = f.ctx.installList;
  DrawBanner(banner.ctx);
  DrawDiskId(banner.ctx);

  const char* const help[10] = {
      "This intallation program requires two arguments:",
      "   qlsetup <source> <destination>",
      "Only the first letter of the two arguments is read to determine source ",
      "and destination drive. A Quillet floppy must be in the source drive.",
      "Installation takes place in a directory \\EMTEX on the destination drive.",
      "In order to install succesfully, environment size must be > 2047. Use",
      "    SHELL=c:\\command.com /p /e:2048          in CONFIG.SYS",
      "When installing upgrade disks, check that the destination drive",
      "contains \\EMTEX\\SET_TEX.BAT, and run it before installation.",
      "ARJ.EXE and ASK.EXE must be on your PATH (they are on disk 1)",
  };
  const Screen& s = f.console.screen();
  for (int r = 1; r <= kRows; ++r) {
    const int helpLength = r >= 11 && r <= 20 ? static_cast<int>(std::strlen(help[r - 11])) : 0;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = s.At(c, r);
      if (c <= helpLength)
        ASSERT_EQ(cell, (Cell{static_cast<uint8_t>(help[r - 11][c - 1]), 7, 0}))
            << "at " << c << "," << r;
      else if (r <= 9)
        ASSERT_EQ(cell, banner.console.screen().At(c, r)) << "at " << c << "," << r;
      else
        ASSERT_EQ(cell, before.At(c, r)) << "at " << c << "," << r;
    }
  }
  EXPECT_EQ(s.column, 1);
  EXPECT_EQ(s.row, 21);
  EXPECT_EQ(s.fg, 7);
}

}  // namespace
}  // namespace ql
