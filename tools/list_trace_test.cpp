#include "tools/list_trace.h"

#include <gtest/gtest.h>

#include "tools/list_reading.h"

namespace ql {
namespace {

struct Scan {
  int row;
  bool marker;
  int tokenLine, scriptLine, descLine;
};

struct TraceCase {
  const char* name;
  std::string bytes;
  std::vector<Scan> scans;
  int lastReadLine;
};
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.name;
}

class ListTraceCases : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ListTraceCases, FindLinesOfWhatTheReaderRead) {
  const TraceCase& c = GetParam();
  const InstallList final = ReadInstallListBytes("QUILET01.INS", c.bytes);
  const ListTrace trace = TraceInstallList("QUILET01.INS", c.bytes, final);
  ASSERT_EQ(trace.scans.size(), c.scans.size());
  for (size_t i = 0; i < c.scans.size(); ++i) {
    const RowScan& got = trace.scans[i];
    const Scan& want = c.scans[i];
    EXPECT_EQ(got.row, want.row) << "scan " << i;
    EXPECT_EQ(got.marker, want.marker) << "scan " << i;
    EXPECT_EQ(got.tokenLine, want.tokenLine) << "scan " << i;
    EXPECT_EQ(got.scriptLine, want.scriptLine) << "scan " << i;
    EXPECT_EQ(got.descLine, want.descLine) << "scan " << i;
  }
  EXPECT_EQ(trace.lastReadLine, c.lastReadLine);
}

std::string Entries(int n) {
  std::string s = "1 Base\r\n";
  for (int i = 1; i <= n; ++i)
    s += "pkg" + std::to_string(i) + " - Package " + std::to_string(i) + "\r\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    ListTrace, ListTraceCases,
    ::testing::Values(
        TraceCase{"OneLineEach",
                  "1 Base\r\ntex - TeX\r\nlplain - LaTeX\r\n",
                  {{1, false, 2, 2, 2}, {2, false, 3, 3, 3}},
                  3},
        TraceCase{"TwoFieldsSwallowTheNextLine",
                  "1 Base\r\ntex -\r\n\r\nlplain - LaTeX\r\nmf - M\r\n",
                  {{1, false, 2, 2, 4}, {2, false, 5, 5, 5}},
                  5},
        TraceCase{"OneFieldTakesItsScriptFromTheNextLine",
                  "1 Base\ntex\n- TeX\n",
                  {{1, false, 2, 3, 3}},
                  3},
        TraceCase{"MarkerThenEntryInTheSameRow",
                  "3 Extras\n+ - own scripts\ngraphics grinst G\n",
                  {{1, true, 2, 2, 2}, {1, false, 3, 3, 3}},
                  3},
        TraceCase{"MarkerWithTwoFieldsLosesALine",
                  "3 Extras\n+ -\nlost\ngraphics grinst G\n",
                  {{1, true, 2, 3, 3}, {1, false, 4, 4, 4}},
                  4},
        TraceCase{"LongTitleSpillsIntoTheFirstEntry",
                  "1" + std::string(78, 'x') + " abc def ghi\ntex - T\n",
                  {{1, false, 1, 1, 1}, {2, false, 2, 2, 2}},
                  2},
        TraceCase{"LongDescriptionSpillsIntoTheNextEntry",
                  "1\ntex - " + std::string(79, 'd') + "more stuff here\nmf - M\n",
                  {{1, false, 2, 2, 2}, {2, false, 2, 2, 2}, {3, false, 3, 3, 3}},
                  3},
        TraceCase{"TwelveEntriesLeaveTheLastUnread",
                  Entries(12),
                  {{1, false, 2, 2, 2},
                   {2, false, 3, 3, 3},
                   {3, false, 4, 4, 4},
                   {4, false, 5, 5, 5},
                   {5, false, 6, 6, 6},
                   {6, false, 7, 7, 7},
                   {7, false, 8, 8, 8},
                   {8, false, 9, 9, 9},
                   {9, false, 10, 10, 10},
                   {10, false, 11, 11, 11},
                   {11, false, 12, 12, 12}},
                  12},
        TraceCase{"EndOfFileByte", "1\ntex - T\n\x1alplain - L\n", {{1, false, 2, 2, 2}}, 3},
        TraceCase{"NoLineFeedAtTheEnd",
                  "1\ntex - T\nlplain -",
                  {{1, false, 2, 2, 2}, {2, false, 3, 3, 3}},
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
