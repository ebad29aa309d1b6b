// The batch language as small batches run by the real qlcmd on real drives:
// each case is a batch, the files it starts with, and what it must print and
// leave behind on drive C.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

struct LanguageCase {
  const char* name = "";
  std::vector<const char*> lines = {};                          // C:\T.BAT, joined by CR LF
  std::vector<std::pair<std::string, std::string>> files = {};  // put on drive C first
  std::vector<std::string> args = {};
  std::string input = {};
  std::string output = {};                                       // exact, CR LF after each line
  std::vector<std::pair<std::string, std::string>> leaves = {};  // host files and their bytes
  std::vector<std::string> absent = {};                          // host paths that must not be
  int level = 0;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Text(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

class Language : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Language, PrintsAndLeaves) {
  const LanguageCase& c = GetParam();
  test::DosDrives drives;
  for (const auto& [path, bytes] : c.files) drives.root().Write("c/" + path, bytes);
  std::string batch;
  for (const char* line : c.lines) batch += std::string(line) + "\r\n";
  drives.root().Write("c/T.BAT", batch);
  std::vector<std::string> args = {"C:\\T.BAT"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = drives.Qlcmd(args, c.input, {"QLSETUP_PROGRAMS=false=/bin/false"});
  EXPECT_EQ(result.out, c.output);
  EXPECT_EQ(result.exitCode, c.level);
  for (const auto& [path, bytes] : c.leaves) {
    EXPECT_TRUE(fs::is_regular_file(drives.C() / path)) << path;
    EXPECT_EQ(test::ReadFileBytes(drives.C() / path), bytes) << path;
  }
  for (const std::string& path : c.absent)
    EXPECT_FALSE(fs::exists(fs::symlink_status(drives.C() / path))) << path;
}

const LanguageCase kDevices[] = {
    {.name = "CopyToNulWritesNothing",
     .lines = {"@echo off", "copy a.txt nul", "copy a.txt NUL.XYZ", "copy a.txt src\\nul",
               "copy a.txt c:\\src\\Nul.Txt"},
     .files = {{"A.TXT", "a"}, {"SRC/KEEP", ""}},
     .output = Text({"        1 file(s) copied", "        1 file(s) copied",
                     "        1 file(s) copied", "        1 file(s) copied"}),
     .absent = {"NUL", "NUL.XYZ", "SRC/NUL", "SRC/NUL.TXT"}},
    {.name = "CopyToConShows",
     .lines = {"@echo off", "copy a.txt con"},
     .files = {{"A.TXT", "shown\r\n"}},
     .output = "shown\r\n        1 file(s) copied\r\n",
     .absent = {"CON"}},
    {.name = "PortsAreRefused",
     .lines = {"@echo off", "copy a.txt prn", "echo x> lpt1", "echo x>aux.txt", "copy a.txt com2",
               "type lpt3"},
     .files = {{"A.TXT", "a"}},
     .output =
         Text({"Write fault error writing device PRN", "        0 file(s) copied",
               "Write fault error writing device LPT1", "Write fault error writing device AUX",
               "Write fault error writing device COM2", "        0 file(s) copied",
               "Read fault error reading device LPT3"}),
     .absent = {"PRN", "LPT1", "AUX.TXT", "COM2", "LPT3"}},
    {.name = "RedirectionToDevices",
     .lines = {"@echo off", "echo gone> nul", "echo gone>>sub\\nul.log", "echo shown> con",
               "type nul", "type a.txt < nul"},
     .files = {{"A.TXT", "a"}, {"SUB/KEEP", ""}},
     .output = "shown\r\na",
     .absent = {"NUL", "SUB/NUL.LOG", "CON"}},
    {.name = "DeviceInAMissingDirectoryIsNothing",
     .lines = {"@echo off", "copy a.txt nosub\\nul", "if exist nosub\\nul echo never"},
     .files = {{"A.TXT", "a"}},
     .output = Text({"Invalid directory", "        0 file(s) copied"}),
     .absent = {"NOSUB"}},
    {.name = "DevicesExistEverywhere",
     .lines = {"@echo off", "if exist nul echo nul", "if exist con.txt echo con",
               "if exist sub\\prn echo prn", "if exist sub\\nul echo sub", "if exist *.* echo any"},
     .files = {{"SUB/A", ""}},
     .output = Text({"nul", "con", "prn", "sub", "any"})},
    {.name = "NoFileTakesADeviceName",
     .lines = {"@echo off", "md nul", "ren a.txt con.txt", "copy a.txt sub"},
     .files = {{"A.TXT", "a"}, {"SUB/KEEP", ""}},
     .output = Text({"Unable to create directory", "Duplicate file name or file not found",
                     "        1 file(s) copied"}),
     .leaves = {{"A.TXT", "a"}, {"SUB/A.TXT", "a"}},
     .absent = {"NUL", "CON.TXT"}},
    {.name = "CopyFromConReadsToEndMark",
     .lines = {"@echo off", "copy con new.txt", "copy nul empty.txt"},
     .input = "typed\r\nlines\x1a"
              "after",
     .output = Text({"        1 file(s) copied", "        1 file(s) copied"}),
     .leaves = {{"NEW.TXT", "typed\r\nlines"}, {"EMPTY.TXT", ""}}},
};

INSTANTIATE_TEST_SUITE_P(Devices, Language, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.name); });

const LanguageCase kCopyJoin[] = {
    {.name = "TextJoinEndsWithByte26",
     .lines = {"@echo off", "copy a.txt+b.txt c.txt"},
     .files = {{"A.TXT", "one\r\n\x1aignored"}, {"B.TXT", "two\r\n"}},
     .output = Text({"A.TXT", "B.TXT", "        1 file(s) copied"}),
     .leaves = {{"C.TXT", "one\r\ntwo\r\n\x1a"}}},
    {.name = "BinaryJoinKeepsEveryByte",
     .lines = {"@echo off", "copy /b a.bin + b.bin c.bin"},
     .files = {{"A.BIN",
                "1\x1a"
                "2"},
               {"B.BIN", "3"}},
     .output = Text({"A.BIN", "B.BIN", "        1 file(s) copied"}),
     .leaves = {{"C.BIN",
                 "1\x1a"
                 "23"}}},
    {.name = "JoinIntoTheFirst",
     .lines = {"@echo off", "copy a.txt+b.txt"},
     .files = {{"A.TXT", "one\x1a"}, {"B.TXT", "two"}},
     .output = Text({"A.TXT", "B.TXT", "        1 file(s) copied"}),
     .leaves = {{"A.TXT", "onetwo\x1a"}, {"B.TXT", "two"}}},
    {.name = "JoinWildcards",
     .lines = {"@echo off", "copy sub\\*.txt+z.txt all.txt"},
     .files = {{"SUB/B.TXT", "b"}, {"SUB/A.TXT", "a"}, {"Z.TXT", "z"}},
     .output = Text({"sub\\A.TXT", "sub\\B.TXT", "Z.TXT", "        1 file(s) copied"}),
     .leaves = {{"ALL.TXT", "abz\x1a"}}},
    {.name = "JoinOntoALaterSourceIsRefused",
     .lines = {"@echo off", "copy a.txt+b.txt b.txt"},
     .files = {{"A.TXT", "a"}, {"B.TXT", "b"}},
     .output = Text({"Content of destination lost before copy", "        0 file(s) copied"}),
     .leaves = {{"B.TXT", "b"}}},
};

INSTANTIATE_TEST_SUITE_P(CopyJoin, Language, ::testing::ValuesIn(kCopyJoin),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
