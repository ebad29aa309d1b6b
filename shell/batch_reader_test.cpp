#include "shell/batch_reader.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace ql {
namespace {

std::vector<std::string> ReadAll(const std::string& path) {
  std::vector<std::string> lines;
  std::uint64_t offset = 0;
  for (;;) {
    BatchLine line = ReadBatchLine(path, offset);
    if (line.status != BatchRead::Line) break;
    lines.push_back(line.text);
    offset = line.next;
  }
  return lines;
}

TEST(BatchReader, LinesEndsAndEndOfFile) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},  // last line without line feed
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r\nb\x1a"
       "c\r\n",
       {"a", "b"}},  // byte 26 ends the file
      {"", {}},
      {"x\ry\r\n", {"xy"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.Write("T.BAT", c.bytes).string();
    EXPECT_EQ(ReadAll(path), c.lines) << c.bytes;
  }
}

TEST(BatchReader, OffsetsCountLineEnds) {
  test::TempDir dir;
  const auto path = dir.Write("T.BAT", "@echo off\r\nrem x\r\n").string();
  BatchLine first = ReadBatchLine(path, 0);
  EXPECT_EQ(first.next, 11u);
  BatchLine second = ReadBatchLine(path, first.next);
  EXPECT_EQ(second.text, "rem x");
  EXPECT_EQ(second.next, 18u);
  EXPECT_EQ(ReadBatchLine(path, second.next).status, BatchRead::End);
  EXPECT_EQ(ReadBatchLine(path, 1000).status, BatchRead::End);
}

TEST(BatchReader, ReadsOnInARewrittenFileAtTheSavedOffset) {
  test::TempDir dir;
  const auto path = dir.Write("Q.BAT", "12345\r\nold line\r\n").string();
  BatchLine first = ReadBatchLine(path, 0);
  ASSERT_EQ(first.next, 7u);
  dir.Write("Q.BAT", "abcde\r\nnew line\r\nmore\r\n");
  EXPECT_EQ(ReadBatchLine(path, first.next).text, "new line");
}

TEST(BatchReader, MissingFileAndLongLine) {
  test::TempDir dir;
  EXPECT_EQ(ReadBatchLine((dir.path() / "NONE.BAT").string(), 0).status, BatchRead::Missing);
  const std::string longLine(5000, 'x');
  const auto path = dir.Write("L.BAT", longLine + "\r\nnext\r\n").string();
  BatchLine line = ReadBatchLine(path, 0);
  EXPECT_EQ(line.text.size(), kMaxBatchLine);
  EXPECT_TRUE(line.cut);
  EXPECT_EQ(line.next, 5002u);
  EXPECT_EQ(ReadBatchLine(path, line.next).text, "next");
}

TEST(BatchReader, A127CharacterLineIsWholeAndCarriageReturnsDoNotCount) {
  test::TempDir dir;
  const std::string full(127, 'x');
  const auto path = dir.Write("L.BAT", full + "\r\n" + full + "y\r\r\n").string();
  const BatchLine first = ReadBatchLine(path, 0);
  EXPECT_EQ(first.text, full);
  EXPECT_FALSE(first.cut);
  const BatchLine second = ReadBatchLine(path, first.next);
  EXPECT_EQ(second.text, full);
  EXPECT_TRUE(second.cut);
  EXPECT_EQ(second.next, 260u);
}

}  // namespace
}  // namespace ql
