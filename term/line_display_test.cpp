#include "term/line_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/test_support.h"

namespace ql {
namespace {

ScreenRow RowOf(const std::string& bytes, uint8_t fg = 7, int at = 0) {
  ScreenRow row;
  row.fill(Cell{});
  for (size_t i = 0; i < bytes.size() && at + i < kColumns; ++i)
    row[at + i] = Cell{static_cast<uint8_t>(bytes[i]), fg, 0};
  return row;
}

struct RowCase {
  const char* name;
  ScreenRow row;
  bool utf8;
  std::string text;
};

class PlainRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(PlainRow, ReadsAsText) {
  EXPECT_EQ(PlainRowText(GetParam().row, GetParam().utf8), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    LineDisplay, PlainRow,
    ::testing::Values(
        RowCase{"TrimmedBothEnds", RowOf("  A  TeX program  ", 7, 3), true, "A  TeX program"},
        RowCase{"BlankRowIsEmpty", RowOf(""), true, ""},
        RowCase{"NulAnd255AreBlanks", RowOf(std::string("\0x\xff", 3)), true, "x"},
        RowCase{"BoxAndBlockGlyphsLeftOut", RowOf("\xb3 \xdb\xdb \xb3   Brimwellian\xba\xcd\xb0"),
                true, "Brimwellian"},
        RowCase{"OnlyGlyphsIsEmpty", RowOf("\xda\xc4\xc4\xbf"), true, ""},
        RowCase{"Cp437AsUtf8", RowOf("caf\x82 \x01"), true, "caf\xc3\xa9 \xe2\x98\xba"},
        RowCase{"AsciiUnderTheCLocale", RowOf("caf\x82 \x1b\x09"), false, "cafe <o"},
        RowCase{"RedIsAnError", RowOf("qlsetup: cannot find A:\\QUILET??.INS", 4), true,
                "Error: qlsetup: cannot find A:\\QUILET??.INS"},
        RowCase{"BrightRedIsAnError", RowOf("bad", 12), true, "Error: bad"},
        RowCase{"RedFrameAloneIsNoError", RowOf("\xc4\xc4 text", 4, 0), true, "Error: text"}),
    [](const auto& info) { return std::string(info.param.name); });

// A console on a line display whose keys come from a pipe and whose lines
// go to a file.
class LineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    out_ = open((dir_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_, 0);
    display_ = std::make_unique<LineDisplay>(keys_[0], out_, true);
    console_ = std::make_unique<Console>(display_.get());
    console_->AddFrameListener(display_.get());
  }
  void TearDown() override {
    close(keys_[0]);
    if (keys_[1] >= 0) close(keys_[1]);
    close(out_);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(keys_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void EndKeys() {
    close(keys_[1]);
    keys_[1] = -1;
  }
  std::string Out() const { return test::ReadFileBytes(dir_.path() / "out"); }
  void At(int column, int row, const char* text, int colour = 7) {
    console_->MoveCursor(column, row);
    console_->SetTextColour(colour);
    console_->PutText("%s", text);
  }

  test::TempDir dir_;
  int keys_[2] = {-1, -1};
  int out_ = -1;
  std::unique_ptr<LineDisplay> display_;
  std::unique_ptr<Console> console_;
};

// Rows in reading order, the prompt last with its keys, the key after it;
// at the next wait only what changed, and the prompt again.
TEST_F(LineConsole, WritesWhatChangedAtEachWait) {
  Type("xq");
  At(10, 2, "Title");
  At(1, 4, "A  First");
  At(41, 4, "Q  Quit");
  At(1, 6, "Type your choice : ");
  EXPECT_EQ(console_->ReadKeyEcho("A, Q"), 'x');
  EXPECT_EQ(Out(),
            "Title\r\nA  First                                Q  Quit\r\n"
            "Type your choice : (A, Q) x\r\n");
  At(1, 4, "A  Other ");
  At(1, 6, "Type your choice : ");
  EXPECT_EQ(console_->ReadKeyEcho("A, Q"), 'q');
  console_->MoveCursor(1, 7);
  console_->Finish();
  // The echoed key on the prompt row is no change of its own.
  EXPECT_EQ(Out(),
            "Title\r\nA  First                                Q  Quit\r\n"
            "Type your choice : (A, Q) x\r\n"
            "A  Other                                Q  Quit\r\n"
            "Type your choice : (A, Q) q\r\n");
}

// Control keys read as ^X, Enter as nothing; a row that becomes blank is
// not written; the end of the keys ends the prompt's line.
TEST_F(LineConsole, KeysEchoAsTextAndTheEndEndsTheLine) {
  Type(std::string("\x03\r", 2));
  At(1, 1, "Pick : ");
  EXPECT_EQ(console_->ReadKeyEcho("any key"), 3);
  At(1, 1, "        ");
  At(1, 2, "Pick : ");
  EXPECT_EQ(console_->ReadKeyEcho(), 13);
  EndKeys();
  At(1, 3, "Last : ");
  EXPECT_EQ(console_->ReadKeyEcho(), -1);
  EXPECT_EQ(Out(), "Pick : (any key) ^C\r\nPick : \r\nLast : \r\n");
}

// Rows that scroll away unread are written as they go, once.
TEST_F(LineConsole, RowsScrollingOffAreWrittenOnce) {
  Type("k");
  console_->MoveCursor(1, 1);
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n\r";
  console_->PutBytes(lines);
  console_->Refresh();
  console_->PutText("More : ");
  EXPECT_EQ(console_->ReadKeyEcho(), 'k');
  console_->Finish();
  std::string expected;
  for (int i = 1; i <= 30; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Out(), expected + "More : k\r\n");
}

// A failure's red message and the help below it, at the end, with no key.
TEST_F(LineConsole, TheEndWritesTheLastChanges) {
  At(1, 10, "qlsetup: Invalid number of arguments", 4);
  At(1, 11, "This program requires two arguments:");
  console_->Finish();
  EXPECT_EQ(
      Out(),
      "Error: qlsetup: Invalid number of arguments\r\nThis program requires two arguments:\r\n");
}

}  // namespace
}  // namespace ql
