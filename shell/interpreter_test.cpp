// The commands as small batches run by the real qlcmd on real drives.
#include "shell/interpreter.h"

#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

struct BatchCase {
  const char* name;
  std::string batch;                                       // C:\T.BAT, lines joined by CR LF
  std::vector<std::pair<std::string, std::string>> files;  // put on drive C first
  std::vector<std::string> args;
  std::string input;
  std::string output;  // exact, unless contains is given
  int level;
  std::vector<std::string> contains = {};
};

// Names the case instead of dumping its bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

class Commands : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Commands, OutputAndErrorlevel) {
  const BatchCase& c = GetParam();
  test::DosDrives drives;
  for (const auto& [path, bytes] : c.files) drives.root().Write("c/" + path, bytes);
  drives.root().Write("c/T.BAT", c.batch);
  std::vector<std::string> args = {"C:\\T.BAT"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = drives.Qlcmd(args, c.input, {"QLSETUP_PROGRAMS=sh=/bin/sh;false=/bin/false"});
  if (c.contains.empty()) {
    EXPECT_EQ(result.out, c.output);
  } else {
    for (const std::string& piece : c.contains)
      EXPECT_NE(result.out.find(piece), std::string::npos) << piece << "\n" << result.out;
  }
  EXPECT_EQ(result.exitCode, c.level);
}

const BatchCase kCases[] = {
    {"EchoForms",
     Lines({"@echo off", "echo hello", "echo.", "echo", "echo  two  "}),
     {},
     {},
     "",
     "hello\r\n\r\nECHO is off\r\n two  \r\n",
     0},
    {"EchoOnShowsPrompt",
     Lines({"echo hi", "@echo off", "echo done"}),
     {},
     {},
     "",
     "\r\nC:\\>echo hi\r\nhi\r\ndone\r\n",
     0},
    {"RemAndLabelsDoNothing",
     Lines({"@echo off", "rem > NOFILE", ":label", "echo x"}),
     {},
     {},
     "",
     "x\r\n",
     0},
    {"Goto",
     Lines({"@echo off", "goto Second", "echo skipped", ":first", ":SECOND", "echo here"}),
     {},
     {},
     "",
     "here\r\n",
     0},
    {"GotoCountsEightCharacters",
     Lines({"@echo off", "goto longlabelB", ":LONGLABELA", "echo a"}),
     {},
     {},
     "",
     "a\r\n",
     0},
    {"MissingLabelEndsTheBatch",
     Lines({"@echo off", "goto nowhere", "echo after"}),
     {},
     {},
     "",
     "Label not found\r\n",
     0},
    {"Errorlevel",
     Lines({"@echo off", "false", "if errorlevel 1 echo one", "if errorlevel 2 echo two",
            "if not errorlevel 2 echo below-two"}),
     {},
     {},
     "",
     "one\r\nbelow-two\r\n",
     1},
    {"ExitCodeBecomesErrorlevel",
     Lines({"@echo off", "sh -c \"exit 3\"", "if errorlevel 3 echo 3"}),
     {},
     {},
     "",
     "3\r\n",
     3},
    {"IfExist",
     Lines({"@echo off", "if exist a.txt echo a", "if exist *.txt echo any",
            "if not exist b.txt echo no-b", "if exist sub\\nul echo dir",
            "if exist sub echo sub-file", "if exist nosub\\nul echo no"}),
     {{"A.TXT", "x"}, {"SUB/F", "y"}},
     {},
     "",
     "a\r\nany\r\nno-b\r\ndir\r\n",
     0},
    {"IfStrings",
     Lines({"@echo off", "if \"%2\"==\"\" echo no-second", "if %1==abc echo abc",
            "if not %1==ABC echo case-matters", "if %1 == abc echo spaced", "if ==x echo never"}),
     {},
     {"abc"},
     "",
     "no-second\r\nabc\r\ncase-matters\r\nspaced\r\nSyntax error\r\n",
     0},
    {"ArgumentsAndShift",
     Lines({"@echo off", "echo %0 %1 %2 [%3]", "shift", "echo %0 %1 %2"}),
     {},
     {"one", "two"},
     "",
     "C:\\T.BAT one two []\r\none two \r\n",
     0},
    {"VariablesAndPercent",
     Lines({"@echo off", "set Greeting=hello world", "echo %GREETING% %greeting% 100%%",
            "set GREETING=", "echo [%GREETING%] 50% off"}),
     {},
     {},
     "",
     "hello world hello world 100%\r\n[] 50 off\r\n",
     0},
    {"HostKeepsComspecAndDriveMap",
     Lines({"@echo off", "set COMSPEC=C:\\COMMAND.COM", "set qlsetup_drive_c=/"}),
     {},
     {},
     "",
     "COMSPEC is kept by the host session and was not changed\r\n"
     "QLSETUP_DRIVE_C is kept by the host session and was not changed\r\n",
     0},
    {"Path",
     Lines({"@echo off", "path c:\\bin;c:\\x", "path", "path ;", "path"}),
     {},
     {},
     "",
     "PATH=C:\\BIN;C:\\X\r\nNo Path\r\n",
     0},
    {"Drives",
     Lines({"@echo off", "a:", "cd", "c:", "cd", "q:"}),
     {},
     {},
     "",
     "A:\\\r\nC:\\\r\nInvalid drive\r\n",
     0},
    {"Directories",
     Lines({"@echo off", "md sub", "cd sub", "cd", "md deeper", "cd..", "rd sub", "cd sub\\deeper",
            "cd \\", "rd sub\\deeper", "rd sub", "cd sub", "md"}),
     {},
     {},
     "",
     "C:\\SUB\r\nInvalid path, not directory,\r\nor directory not empty\r\nInvalid directory\r\n"
     "Required parameter missing\r\n",
     0},
    {"DelAndErase",
     Lines({"@echo off", "del a.txt", "if not exist a.txt echo gone", "erase *.log",
            "if not exist *.log echo logs-gone", "del none.txt", "if exist keep.dat echo kept"}),
     {{"A.TXT", "x"}, {"ONE.LOG", "1"}, {"two.log", "2"}, {"KEEP.DAT", "k"}},
     {},
     "",
     "gone\r\nlogs-gone\r\nFile not found\r\nkept\r\n",
     0},
    {"DelAllAsks",
     Lines({"@echo off", "md sub", "copy *.txt sub > nul", "del sub", "dir /b sub", "del sub\\*.*",
            "dir /b sub"}),
     {{"A.TXT", "a"}},
     {},
     "ny",
     "All files in directory will be deleted!\r\nAre you sure (Y/N)?n\r\nA.TXT\r\n"
     "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\nFile not found\r\n",
     0},
    {"Copy",
     Lines({"@echo off", "copy a.txt b.txt", "type b.txt", "md dest", "copy *.txt dest",
            "copy none.txt x", "copy a.txt a.txt", "copy dest\\*.txt *.bak", "dir /b *.bak"}),
     {{"A.TXT", "alpha\r\n"}},
     {},
     "",
     "        1 file(s) copied\r\nalpha\r\nA.TXT\r\nB.TXT\r\n        2 file(s) copied\r\n"
     "File not found - none.txt\r\n        0 file(s) copied\r\n"
     "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"
     "dest\\A.TXT\r\ndest\\B.TXT\r\n        2 file(s) copied\r\nA.BAK\r\nB.BAK\r\n",
     0},
    {"CopyJoinsIntoOneFile",
     Lines({"@echo off", "copy *.txt all.dat > nul", "type all.dat"}),
     {{"A.TXT", "a\r\n"}, {"B.TXT", "b\r\n"}},
     {},
     "",
     "a\r\nb\r\n",
     0},
    {"Ren",
     Lines({"@echo off", "ren a.txt c.txt", "dir /b", "ren *.txt *.old", "dir /b *.old",
            "ren none.txt x.txt", "ren d.old \\x.txt"}),
     {{"A.TXT", "a"}, {"D.TXT", "d"}},
     {},
     "",
     "C.TXT\r\nD.TXT\r\nT.BAT\r\nC.OLD\r\nD.OLD\r\nFile not found\r\nInvalid parameter\r\n",
     0},
    {"TypeStopsAtByte26",
     Lines({"@echo off", "type notes.txt", "type none.txt"}),
     {{"NOTES.TXT",
       "line\r\n\x1a"
       "after"}},
     {},
     "",
     "line\r\nFile not found - none.txt\r\n",
     0},
    {"DirListing",
     Lines({"@echo off", "md sub", "dir"}),
     {{"A.TXT", "12345"}},
     {},
     "",
     "",
     0,
     {" Volume in drive C has no label\r\n", " Directory of C:\\\r\n\r\n",
      "A        TXT             5 ", "SUB          <DIR>", " file(s) ", " bytes free\r\n"}},
    {"DirOfMissingFiles",
     Lines({"@echo off", "dir *.zip"}),
     {},
     {},
     "",
     "",
     0,
     {" Directory of C:\\\r\n", "File not found\r\n"}},
    {"Redirection",
     Lines({"@echo off", "echo one> out.txt", "echo two >>out.txt", "type out.txt",
            "echo hidden > nul", "type < out.txt"}),
     {},
     {},
     "",
     "one\r\ntwo \r\nRequired parameter missing\r\n",
     0},
    {"PauseReadsOneKey",
     Lines({"@echo off", "pause", "echo after"}),
     {},
     {},
     "k",
     "Press any key to continue . . .\r\nafter\r\n",
     0},
    {"AskNeedsAskExe",
     Lines({"@echo off", "ask Go?", "if errorlevel 1 echo yes"}),
     {},
     {},
     "y",
     "Bad command or file name\r\n",
     0},
    {"AskAnswers",
     Lines({"@echo off", "ask Go? ", "if errorlevel 1 echo yes", "ask Again? ",
            "if not errorlevel 1 echo no"}),
     {{"ASK.EXE", "stand-in"}},
     {},
     "yn",
     "Go? y\r\nyes\r\nAgain? n\r\nno\r\n",
     0},
    {"CallReturns",
     Lines({"@echo off", "call sub x", "echo back %1"}),
     {{"SUB.BAT", "@echo off\r\necho in %1\r\n"}},
     {"main"},
     "",
     "in x\r\nback main\r\n",
     0},
    {"BatchByNameReplaces",
     Lines({"@echo off", "sub x", "echo never"}),
     {{"SUB.BAT", "echo in %0 %1\r\n"}},
     {},
     "",
     "in sub x\r\n",
     0},
    {"UnknownCommandGoesOn",
     Lines({"@echo off", "frobnicate now", "A:\\missing A C", "echo still"}),
     {},
     {},
     "",
     "Bad command or file name\r\nBad command or file name\r\nstill\r\n",
     0},
    {"DosProgramWithoutHost",
     Lines({"@echo off", "tool", "echo on we go"}),
     {{"TOOL.EXE", "MZ"}},
     {},
     "",
     "",
     0,
     {"no host counterpart", "on we go\r\n"}},
    {"PipesAreRefused",
     Lines({"@echo off", "dir | more", "echo next"}),
     {},
     {},
     "",
     "Pipes (|) are not supported by this command interpreter\r\nnext\r\n",
     0},
    {"ClsOnAFileWritesNothing", Lines({"@echo off", "cls", "echo x"}), {}, {}, "", "x\r\n", 0},
    {"ExitEndsEverything",
     Lines({"@echo off", "call sub", "echo never"}),
     {{"SUB.BAT", "@exit\r\n"}},
     {},
     "",
     "",
     0},
    {"LastLineWithoutLineEnd", "@echo off\r\necho last", {}, {}, "", "last\r\n", 0},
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
