// The commands as small batches run by the real qlcmd on real drives.
#include "shell/interpreter.h"

#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::BatchCase;
using test::Lines;

// What the interpreter does around the built-in commands: programs and their
// exit codes, redirection, batches started by name, unknown commands.
class Commands : public test::BatchCases {};

TEST_P(Commands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kCases[] = {
    {.name = "ExitCodeBecomesErrorlevel",
     .batch = Lines({"@echo off", "sh -c \"exit 3\"", "if errorlevel 3 echo 3"}),
     .output = "3\r\n",
     .level = 3},
    {.name = "Redirection",
     .batch = Lines({"@echo off", "echo one> out.txt", "echo two >>out.txt", "type out.txt",
                     "echo hidden > nul", "type < out.txt"}),
     .output = "one\r\ntwo \r\nRequired parameter missing\r\n"},
    {.name = "BatchByNameReplaces",
     .batch = Lines({"@echo off", "sub x", "echo never"}),
     .files = {{"SUB.BAT", "echo in %0 %1\r\n"}},
     .output = "in sub x\r\n"},
    {.name = "UnknownCommandGoesOn",
     .batch = Lines({"@echo off", "frobnicate now", "A:\\missing A C", "echo still"}),
     .output = "Bad command or file name\r\nBad command or file name\r\nstill\r\n"},
    {.name = "DosProgramWithoutHost",
     .batch = Lines({"@echo off", "tool", "echo on we go"}),
     .files = {{"TOOL.EXE", "MZ"}},
     .contains = {"no host counterpart", "on we go\r\n"}},
    {.name = "PipesAreRefused",
     .batch = Lines({"@echo off", "dir | more", "echo next"}),
     .output = "Pipes (|) are not supported by this command interpreter\r\nnext\r\n"},
    {.name = "LastLineWithoutLineEnd", .batch = "@echo off\r\necho last", .output = "last\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Qlcmd, SlashCRunsOneLine) {
  test::DosDrives drives;
  drives.root().Write("c/EMTEX/DESCRIPT.ION", "file description\r\n");
  auto result = drives.Qlcmd({"/c", "type", "emtex\\descript.ion"});
  EXPECT_EQ(result.out, "file description\r\n");
  EXPECT_EQ(result.exitCode, 0);
  result = drives.Qlcmd({"/c", "echo %PATH%"});  // no expansion at the prompt
  EXPECT_EQ(result.out, "%PATH%\r\n");
  result = drives.Qlcmd({"/C", "false"}, "", {"QLSETUP_PROGRAMS=false=/bin/false"});
  EXPECT_EQ(result.exitCode, 1);
}

TEST(Qlcmd, ReadsCommandLinesFromInput) {
  test::DosDrives drives;
  const auto result = drives.Qlcmd({}, "echo one\nmd sub\r\ncd sub\ncd\nexit\necho never\n");
  EXPECT_EQ(result.out, "one\r\nC:\\SUB\r\n");
  EXPECT_EQ(result.exitCode, 0);
}

TEST(Qlcmd, ReadOnlyFilesAndWriteProtectedDisksStayAsTheyAre) {
  test::DosDrives drives;
  drives.root().Write("c/A.TXT", "new");
  const fs::path readOnly = drives.root().Write("c/RO.TXT", "kept");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
  const fs::path locked = drives.root().MakeDir("c/LOCKED");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  drives.root().Write("c/T.BAT",
                      "@echo off\r\ncopy a.txt ro.txt\r\necho x> ro.txt\r\n"
                      "copy a.txt locked\r\necho x> locked\\new.txt\r\n");
  const auto result = drives.Qlcmd({"T"});
  EXPECT_EQ(result.out,
            "Access denied\r\n        0 file(s) copied\r\nFile creation error\r\n"
            "Access denied\r\n        0 file(s) copied\r\nFile creation error\r\n");
  EXPECT_EQ(test::ReadFileBytes(readOnly), "kept");
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST(Qlcmd, MissingBatchFile) {
  test::DosDrives drives;
  const auto result = drives.Qlcmd({"C:\\NONE.BAT"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("C:\\NONE.BAT: batch file not found"), std::string::npos);
}

TEST(Qlcmd, BatchFoundWithoutExtension) {
  test::DosDrives drives;
  drives.root().Write("c/SUB/RUN.BAT", "@echo %1\r\n");
  const auto result = drives.Qlcmd({"sub\\run", "x"});
  EXPECT_EQ(result.out, "x\r\n");
}

TEST(Qlcmd, ProgramsAreFoundOnTheDosPath) {
  test::DosDrives drives;
  drives.root().Write("c/TOOLS/HELLO.BAT", "@echo hello from %0\r\n");
  drives.root().Write("c/T.BAT", "@echo off\r\nhello\r\npath c:\\tools\r\nhello\r\n");
  const auto result = drives.Qlcmd({"T"});
  EXPECT_EQ(result.out, "Bad command or file name\r\nhello from hello\r\n");
}

}  // namespace
}  // namespace ql
