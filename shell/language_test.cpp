// The batch language as small batches run by the real qlcmd on real drives:
// each case is a batch, the files it starts with, and what it must print and
// leave behind on drive C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <string_view>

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
  const auto result = drives.Qlcmd(args, c.input, {"QLSETUP_PROGRAMS=false=/bin/false;sh=/bin/sh"});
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
    {.name = "HostProgramsGetTheNullDevice",
     .lines = {"@echo off", "sh -c \"echo x > $0\" sub\\nul", "sh -c \"echo y >> $0\" NUL.TXT"},
     .files = {{"SUB/KEEP", ""}},
     .absent = {"SUB/NUL", "NUL.TXT", "sub\\nul"}},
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

const LanguageCase kFor[] = {
    {.name = "WildcardsInNameOrder",
     .lines = {"@echo off", "for %%f in (*.sty) do copy %%f emtex"},
     .files = {{"b.sty", "b"}, {"A.STY", "a"}, {"C.TXT", "c"}, {"EMTEX/KEEP", ""}},
     .output = Text({"        1 file(s) copied", "        1 file(s) copied"}),
     .leaves = {{"EMTEX/A.STY", "a"}, {"EMTEX/B.STY", "b"}},
     .absent = {"EMTEX/C.TXT"}},
    {.name = "ItemsSplitAtBlanksCommasSemicolonsEquals",
     .lines = {"@echo off", "for %%x in (one,two;three=four  five) do echo [%%x]"},
     .output = Text({"[one]", "[two]", "[three]", "[four]", "[five]"})},
    {.name = "PathOfTheItemKeptAndLiteralsAsTheyAre",
     .lines = {"@echo off", "for %%f in (sub\\*.txt Missing.Txt *.none) do echo %%f"},
     .files = {{"SUB/B.TXT", ""}, {"SUB/A.TXT", ""}, {"SUB/H.TXT", ""}},
     .output = Text({"sub\\A.TXT", "sub\\B.TXT", "sub\\H.TXT", "Missing.Txt"})},
    {.name = "VariableIsCaseSensitiveAndOneCharacter",
     .lines = {"@echo off", "for %%a in (x) do echo %%a %%A %%ab"},
     .output = Text({"x %A xb"})},
    {.name = "ArgumentsExpandedOnceBeforeTheLoop",
     .lines = {"@echo off", "for %%f in (%1 b) do echo %%f-%2"},
     .args = {"a", "z"},
     .output = Text({"a-z", "b-z"})},
    {.name = "CallRunsEachBatchToItsEnd",
     .lines = {"@echo off", "for %%f in (1 2) do call sub %%f", "echo after"},
     .files = {{"SUB.BAT", "@echo off\r\necho in %1\r\nfor %%g in (x) do echo inner %1%%g\r\n"}},
     .output = Text({"in 1", "inner 1x", "in 2", "inner 2x", "after"})},
    {.name = "BatchByNameEndsTheLoop",
     .lines = {"@echo off", "for %%f in (1 2) do sub %%f", "echo never"},
     .files = {{"SUB.BAT", "@echo sub %1\r\n"}},
     .output = Text({"sub 1"})},
    {.name = "IfAndGotoAsTheCommand",
     .lines = {"@echo off", "for %%f in (a b c) do if %%f==b goto found", "echo not found",
               "goto end", ":found", "echo found b", ":end"},
     .output = Text({"found b"})},
    {.name = "RedirectionPerCommand",
     .lines = {"@echo off", "for %%f in (1 2 3) do echo %%f>>list.txt", "type list.txt"},
     .output = Text({"1", "2", "3"}),
     .leaves = {{"LIST.TXT", "1\r\n2\r\n3\r\n"}}},
    {.name = "NestedForIsRefused",
     .lines = {"@echo off", "for %%a in (1 2) do for %%b in (3) do echo %%a%%b",
               "for %%a in (1) do if 1==1 for %%b in (3) do echo %%a%%b", "echo next"},
     .output = Text({"FOR cannot be nested.", "FOR cannot be nested.", "next"})},
    {.name = "EchoOnShowsEachCommand",
     .lines = {"for %%f in (a b) do echo %%f", "@echo off"},
     .output = "\r\nC:\\>for %f in (a b) do echo %f\r\n\r\nC:\\>echo a\r\na\r\n"
               "\r\nC:\\>echo b\r\nb\r\n"},
    {.name = "Malformed",
     .lines = {"@echo off", "for %%f (a) do echo x", "for f in (a) do echo x",
               "for %%f in a do echo x", "for %%f in (a) echo x", "for %%f in (a) do"},
     .output =
         Text({"Syntax error", "Syntax error", "Syntax error", "Syntax error", "Syntax error"})},
};

INSTANTIATE_TEST_SUITE_P(For, Language, ::testing::ValuesIn(kFor),
                         [](const auto& info) { return std::string(info.param.name); });

const LanguageCase kFlow[] = {
    {.name = "IfStringForms",
     .lines = {"@echo off", "if \"%1\"==\"\" echo empty-1", "if not \"%2\"==\"\" echo has-2",
               "if %2==B echo upper", "if not %2==B echo case-matters",
               "if \"%3\"==\"\" echo no-3"},
     .args = {"", "b"},
     .output = Text({"empty-1", "has-2", "case-matters", "no-3"})},
    {.name = "IfExistForms",
     .lines = {"@echo off", "if exist *.t?t echo wild", "if not exist *.zip echo no-zip",
               "if exist sub\\nul echo dir", "if not exist none\\nul echo no-dir",
               "if exist sub\\*.* echo in-sub", "if exist c:\\sub\\a.txt echo full"},
     .files = {{"X.TXT", ""}, {"SUB/A.TXT", ""}},
     .output = Text({"wild", "no-zip", "dir", "no-dir", "in-sub", "full"})},
    {.name = "GotoArgument",
     .lines = {"@echo off", "goto %1", ":one", "echo one", "goto end", ":two", "echo two", ":end"},
     .args = {"TWO"},
     .output = Text({"two"})},
    {.name = "ShiftPastNine",
     .lines = {"@echo off", "echo %9", "shift", "echo %9 %0", "shift", "shift", "echo %8 %9 [%1]"},
     .args = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
     .output = Text({"9", "10 1", "11  [4]"})},
    {.name = "ShiftLoopOverAllArguments",
     .lines = {"@echo off", ":next", "if \"%1\"==\"\" goto done", "echo arg %1", "shift",
               "goto next", ":done"},
     .args = {"a", "b", "c"},
     .output = Text({"arg a", "arg b", "arg c"})},
    {.name = "PercentEdges",
     .lines = {"@echo off", "echo 100%%", "echo [%1%]", "echo %1%2", "echo lone %",
               "echo %undefined% gone", "echo a%%b%%c"},
     .args = {"x", "y"},
     .output = Text({"100%", "[x]", "xy", "lone ", " gone", "a%b%c"})},
};

INSTANTIATE_TEST_SUITE_P(Flow, Language, ::testing::ValuesIn(kFlow),
                         [](const auto& info) { return std::string(info.param.name); });

const LanguageCase kSystem[] = {
    {.name = "Ver",
     .lines = {"@echo off", "ver"},
     .output = Text({"", "qlcmd version " QL_PROJECT_VERSION, ""})},
    {.name = "BreakAndVerify",
     .lines = {"@echo off", "break", "break on", "break", "verify", "verify ON", "verify",
               "verify maybe"},
     .output = Text({"BREAK is off", "BREAK is on", "VERIFY is off", "VERIFY is on",
                     "Must specify ON or OFF"})},
    {.name = "VolAndTruename",
     .lines = {"@echo off", "vol", "vol a:", "vol q:", "md sub", "cd sub", "truename",
               "truename ..\\x.txt", "truename nul", "truename q:\\x"},
     .output = Text({"", " Volume in drive C has no label", "", " Volume in drive A has no label",
                     "Invalid drive", "C:\\SUB", "C:\\X.TXT", "C:/NUL", "Invalid drive"})},
    {.name = "PromptShowsInEcho",
     .lines = {"@prompt $n$g", "echo hi", "@prompt [$p]$_$$", "echo x", "@prompt", "echo y"},
     .output = "\r\nC>echo hi\r\nhi\r\n\r\n[C:\\]\r\n$echo x\r\nx\r\n\r\nC:\\>echo y\r\ny\r\n"},
    {.name = "DateAndTimeAreNotSet",
     .lines = {"@echo off", "date 01-01-80", "time 12:00"},
     .output = Text({"The host's clock is not set from DOS: the date was not changed",
                     "The host's clock is not set from DOS: the time was not changed"})},
    {.name = "LoadHighRunsTheProgram",
     .lines = {"@echo off", "lh /L:1 echo loaded", "loadhigh sub x", "echo never"},
     .files = {{"SUB.BAT", "@echo sub %1\r\n"}},
     .output = Text({"loaded", "sub x"})},
    {.name = "CttyAndChcp",
     .lines = {"@echo off", "ctty aux", "chcp", "chcp 437", "chcp 850"},
     .output =
         Text({"CTTY is not supported by this command interpreter: the console stays as it is",
               "Active code page: 437",
               "CHCP is not supported by this command interpreter: the code page stays 437"})},
    {.name = "HelpForEveryBuiltin",
     .lines = {"@echo off", "ver /?", "if /?", "rem /?"},
     .output = Text({"Displays the version of the command interpreter.", "", "VER",
                     "Performs conditional processing in batch programs.", "",
                     "IF [NOT] ERRORLEVEL number command", "IF [NOT] string1==string2 command",
                     "IF [NOT] EXIST filename command",
                     "Records comments (remarks) in a batch file.", "", "REM [comment]"})},
};

INSTANTIATE_TEST_SUITE_P(System, Language, ::testing::ValuesIn(kSystem),
                         [](const auto& info) { return std::string(info.param.name); });

const LanguageCase kPrograms[] = {
    {.name = "XcopyTreeIntoNewDirectory",
     .lines = {"@echo off", "xcopy src c:\\dst\\ /s", "if errorlevel 1 echo failed"},
     .files = {{"SRC/A.TXT", "a"}, {"SRC/SUB/B.TXT", "b"}, {"SRC/EMPTY/.keep-invisible", ""}},
     .output = Text({"Reading source file(s)...", "src\\A.TXT", "src\\SUB\\B.TXT",
                     "        2 File(s) copied"}),
     .leaves = {{"DST/A.TXT", "a"}, {"DST/SUB/B.TXT", "b"}},
     .absent = {"DST/EMPTY"}},
    {.name = "XcopyEmptyDirectoriesWithE",
     .lines = {"@echo off", "xcopy src dst\\ /s /e /v"},
     .files = {{"SRC/A.TXT", "a"}, {"SRC/EMPTY/LONGNAME.TEXT", ""}},
     .output = Text({"Reading source file(s)...", "src\\A.TXT", "        1 File(s) copied"}),
     .leaves = {{"DST/A.TXT", "a"}}},
    {.name = "XcopyWildcardsAndNoMatch",
     .lines = {"@echo off", "md out", "xcopy *.sty out", "xcopy *.none out",
               "if errorlevel 1 echo none"},
     .files = {{"A.STY", "a"}, {"B.TXT", "b"}},
     .output = Text({"Reading source file(s)...", "A.STY", "        1 File(s) copied",
                     "Reading source file(s)...", "File not found - *.none",
                     "        0 File(s) copied", "none"}),
     .leaves = {{"OUT/A.STY", "a"}},
     .absent = {"OUT/B.TXT"},
     .level = 1},
    {.name = "XcopyAsksFileOrDirectory",
     .lines = {"@echo off", "xcopy a.txt new", "xcopy a.txt one.txt"},
     .files = {{"A.TXT", "a"}},
     .input = "df",
     .output = "Does new specify a file name\r\nor directory name on the target\r\n"
               "(F = file, D = directory)?D\r\nReading source file(s)...\r\nA.TXT\r\n"
               "        1 File(s) copied\r\n"
               "Does one.txt specify a file name\r\nor directory name on the target\r\n"
               "(F = file, D = directory)?F\r\nReading source file(s)...\r\nA.TXT\r\n"
               "        1 File(s) copied\r\n",
     .leaves = {{"NEW/A.TXT", "a"}, {"ONE.TXT", "a"}}},
    {.name = "XcopyReplacesInABatchAndAsksWithMinusY",
     .lines = {"@echo off", "xcopy a.txt d\\", "xcopy b.txt d\\ /-y", "xcopy c.txt d\\ /-y"},
     .files = {{"A.TXT", "new"},
               {"B.TXT", "new"},
               {"C.TXT", "new"},
               {"D/A.TXT", "old"},
               {"D/B.TXT", "old"},
               {"D/C.TXT", "old"}},
     .input = "ny",
     .output = Text({"Reading source file(s)...", "A.TXT", "        1 File(s) copied",
                     "Reading source file(s)...", "Overwrite C:\\D\\B.TXT (Yes/No/All)?N",
                     "        0 File(s) copied", "Reading source file(s)...",
                     "Overwrite C:\\D\\C.TXT (Yes/No/All)?Y", "C.TXT", "        1 File(s) copied"}),
     .leaves = {{"D/A.TXT", "new"}, {"D/B.TXT", "old"}, {"D/C.TXT", "new"}}},
    {.name = "XcopyMakesEveryMissingDirectory",
     .lines = {"@echo off", "xcopy a.txt c:\\one\\two\\three\\ /y"},
     .files = {{"A.TXT", "a"}},
     .output = Text({"Reading source file(s)...", "A.TXT", "        1 File(s) copied"}),
     .leaves = {{"ONE/TWO/THREE/A.TXT", "a"}}},
    {.name = "XcopyRefusesACyclicCopy",
     .lines = {"@echo off", "xcopy src src\\in\\ /s", "if errorlevel 4 echo four"},
     .files = {{"SRC/A.TXT", "a"}},
     .output = Text({"Cannot perform a cyclic copy", "four"}),
     .absent = {"SRC/IN"},
     .level = 4},
    {.name = "MoveFilesAndRenameADirectory",
     .lines = {"@echo off", "move a.txt,b.txt dst", "move c.txt dst\\d.txt", "move old new",
               "move none.txt dst", "if errorlevel 1 echo one"},
     .files = {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}, {"DST/KEEP", ""}, {"OLD/F", "f"}},
     .output = Text({"C:\\A.TXT => C:\\DST\\A.TXT [ok]", "C:\\B.TXT => C:\\DST\\B.TXT [ok]",
                     "C:\\C.TXT => C:\\DST\\D.TXT [ok]", "C:\\OLD => C:\\NEW [ok]",
                     "File not found - none.txt", "one"}),
     .leaves = {{"DST/A.TXT", "a"}, {"DST/B.TXT", "b"}, {"DST/D.TXT", "c"}, {"NEW/F", "f"}},
     .absent = {"A.TXT", "B.TXT", "C.TXT", "OLD"},
     .level = 1},
    {.name = "MoveManyOntoOneFileIsRefused",
     .lines = {"@echo off", "move *.txt one.dat"},
     .files = {{"A.TXT", "a"}, {"B.TXT", "b"}},
     .output = Text({"Cannot move multiple files to a single file"}),
     .leaves = {{"A.TXT", "a"}, {"B.TXT", "b"}},
     .absent = {"ONE.DAT"},
     .level = 1},
    {.name = "MoveToTheOtherDrive",
     .lines = {"@echo off", "move a.txt a:\\", "if exist a:\\a.txt echo there"},
     .files = {{"A.TXT", "a"}},
     .output = Text({"C:\\A.TXT => A:\\A.TXT [ok]", "there"}),
     .absent = {"A.TXT"}},
    {.name = "DeltreeAsksAndRemovesEverything",
     .lines = {"@echo off", "attrib +r +h tree\\sub\\ro.txt", "deltree tree", "deltree keep",
               "deltree /y file.txt", "if not exist tree\\nul echo gone"},
     .files = {{"TREE/A.TXT", ""}, {"TREE/SUB/RO.TXT", ""}, {"KEEP/A", ""}, {"FILE.TXT", ""}},
     .input = "yn",
     .output =
         Text({"Delete directory \"TREE\" and all its subdirectories? [yn] Y", "Deleting TREE...",
               "Delete directory \"KEEP\" and all its subdirectories? [yn] N",
               "Deleting FILE.TXT...", "gone"}),
     .leaves = {{"KEEP/A", ""}},
     .absent = {"TREE", "FILE.TXT"}},
    {.name = "ChoiceByPlace",
     .lines = {"@echo off", "choice /c:abc Pick one", "if errorlevel 3 echo c", "choice /n /c:xy",
               "if errorlevel 2 echo y", "choice Sure", "if not errorlevel 2 echo yes",
               "choice /s /c:aA Case", "if errorlevel 2 echo second"},
     .input = "qCyyA",
     .output = "Pick one [A,B,C]?\aC\r\nc\r\nY\r\ny\r\nSure [Y,N]?Y\r\nyes\r\n"
               "Case [a,A]?A\r\nsecond\r\n",
     .level = 2},
    {.name = "ChoiceAtTheEndOfInput",
     .lines = {"@echo off", "choice", "if errorlevel 255 echo error", "choice /t:n,0 Wait",
               "if errorlevel 2 echo default"},
     .output = "[Y,N]?\r\nerror\r\nWait [Y,N]?N\r\ndefault\r\n",
     .level = 2},
    {.name = "ShadowedByABatchFoundFirst",
     .lines = {"@echo off", "xcopy a b", "choice /?"},
     .files = {{"XCOPY.BAT", "@echo my own xcopy %1 %2\r\n"}},
     .output = Text({"my own xcopy a b"})},
    {.name = "HelpOfAProgram",
     .lines = {"@echo off", "deltree /?"},
     .output = Text({"Deletes a directory and all the subdirectories and files in it.", "",
                     "DELTREE [/Y] [drive:]path [[drive:]path[...]]", "",
                     "  /Y              Suppresses prompting to confirm you want to delete",
                     "                  the subdirectory.",
                     "  [drive:]path    Specifies the name of the directory you want to delete."})},
};

INSTANTIATE_TEST_SUITE_P(Programs, Language, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Where COMMAND.COM's rules are easy to get wrong, and install scripts meet
// them.
const std::string kLongLine = "echo " + std::string(122, 'x') + "TAIL";
const std::string kFullLine = "echo " + std::string(122, 'y');

const LanguageCase kCorners[] = {
    {.name = "AppendWritesOverAFinalByte26",
     .lines = {"@echo off", "echo more>>z.txt", "copy head.bat+tail.bat run.bat>nul",
               "echo echo appended>>run.bat", "call run.bat", "set v=>>keep.txt", "echo c>>mid.txt",
               "sh -c \"printf x\">>host.txt"},
     .files = {{"Z.TXT", "one\r\n\x1a"},
               {"HEAD.BAT", "@echo off\r\necho head\r\n"},
               {"TAIL.BAT", "echo tail\r\n"},
               {"KEEP.TXT", "k\x1a"},
               {"HOST.TXT", "h\x1a"},
               {"MID.TXT",
                "a\x1a"
                "b"}},
     .output = Text({"head", "tail", "appended"}),
     .leaves = {{"Z.TXT", "one\r\nmore\r\n"},
                {"RUN.BAT", "@echo off\r\necho head\r\necho tail\r\necho appended\r\n"},
                {"KEEP.TXT", "k\x1a"},
                {"HOST.TXT", "hx"},
                {"MID.TXT",
                 "a\x1a"
                 "bc\r\n"}}},
    {.name = "EchoComesBackAfterCall",
     .lines = {"@echo off", "call on.bat", "echo after-on", "echo on", "call off.bat",
               "echo after-off", "@echo off"},
     .files = {{"ON.BAT", "echo on\r\necho in-on\r\n"},
               {"OFF.BAT", "@echo off\r\necho in-off\r\n"}},
     .output = "\r\nC:\\>echo in-on\r\nin-on\r\nafter-on\r\n\r\nC:\\>call off.bat\r\nin-off\r\n"
               "\r\nC:\\>echo after-off\r\nafter-off\r\n"},
    {.name = "ColonAfterARedirectionName",
     .lines = {"@echo off",
               "echo gone>NUL:", "echo kept>>log.txt:", "echo more>>Log.Txt:", "type log.txt"},
     .output = Text({"kept", "more"}),
     .leaves = {{"LOG.TXT", "kept\r\nmore\r\n"}},
     .absent = {"NUL", "NUL:", "LOG.TXT:"}},
    {.name = "GotoFindsLabelsWithBlanksAfterTheColon",
     .lines = {"@echo off", "goto spaced", "echo never", ": spaced", "echo found", "goto : tabbed",
               "echo never", ":\t,tabbed", "echo tabbed"},
     .output = Text({"found", "tabbed"})},
    {.name = "ErrorMessagesGoToTheConsole",
     .lines = {"@echo off", "del nope.txt>>log.txt", "cd nodir>>log.txt", "md a.txt>>log.txt",
               "rd nodir>>log.txt", "ren nope.txt x.txt>>log.txt", "copy nope.txt x.txt>>log.txt",
               "type nope.txt>>log.txt", "if>>log.txt", "goto nolabel>>log.txt"},
     .files = {{"A.TXT", "a"}},
     .output = Text({"File not found", "Invalid directory", "Unable to create directory",
                     "Invalid path, not directory,", "or directory not empty", "File not found",
                     "File not found - nope.txt", "File not found - nope.txt", "Syntax error",
                     "Label not found"}),
     .leaves = {{"LOG.TXT", "        0 file(s) copied\r\n"}}},
    {.name = "CommandNotFoundOpensNoRedirection",
     .lines = {"@echo off", "nosuchcm>out.txt", "nosuchcm >old.txt", "a:\\nosuch<nope.txt",
               "echo done"},
     .files = {{"OLD.TXT", "old"}},
     .output = Text({"Bad command or file name", "Bad command or file name",
                     "Bad command or file name", "done"}),
     .leaves = {{"OLD.TXT", "old"}},
     .absent = {"OUT.TXT"}},
    {.name = "BatchArgumentsSplitAtDelimitersOnly",
     .lines = {"@echo off", "call sub.bat \"quoted words\" x", "call sub.bat a,b;c=d",
               "call sub.bat \"\" x\"y"},
     .files = {{"SUB.BAT", "@echo [%1] [%2] [%3]\r\n"}},
     .output = Text({"[\"quoted] [words\"] [x]", "[a] [b] [c]", "[\"\"] [x\"y] []"})},
    {.name = "IfComparesWordsQuotesOrdinary",
     .lines = {"@echo off", "call sub.bat \"a b\"", "if \"a b\"==\"a b\" echo never",
               "if \"a\"==\"a\" echo quoted"},
     .files = {{"SUB.BAT", "@if \"%1\"==\"\"a\" echo first\r\n@if %2==b\" echo second\r\n"}},
     .output = Text({"first", "second", "Syntax error", "quoted"})},
    {.name = "WildcardJoinIsText",
     .lines = {"@echo off", "copy p*.txt all.out", "copy /b p*.txt bin.out", "copy p2*.txt one.out",
               "copy p2.txt plain.out"},
     .files = {{"P1.TXT", "p1\r\n\x1ajunk"}, {"P2.TXT", "p2\r\n"}},
     .output = Text({"P1.TXT", "P2.TXT", "        1 file(s) copied", "P1.TXT", "P2.TXT",
                     "        1 file(s) copied", "P2.TXT", "        1 file(s) copied",
                     "        1 file(s) copied"}),
     .leaves = {{"ALL.OUT", "p1\r\np2\r\n\x1a"},
                {"BIN.OUT", "p1\r\n\x1ajunkp2\r\n"},
                {"ONE.OUT", "p2\r\n\x1a"},
                {"PLAIN.OUT", "p2\r\n"}}},
    // Each command FOR runs opens its own redirection; with nothing in the
    // set nothing runs and no file is touched.
    {.name = "ForWithAnEmptySetOpensNothing",
     .lines = {"@echo off", "for %%f in (*.xyz) do echo %%f>old.txt",
               "for %%f in (*.xyz) do echo %%f>new.txt", "for %%f in (a b) do echo %%f>one.txt"},
     .files = {{"OLD.TXT", "old"}},
     .leaves = {{"OLD.TXT", "old"}, {"ONE.TXT", "b\r\n"}},
     .absent = {"NEW.TXT"}},
    {.name = "LinesAreReadUpTo127Characters",
     .lines = {"@echo off", kLongLine.c_str(), kFullLine.c_str(), "echo next"},
     .output = std::string(122, 'x') + "\r\n" + std::string(122, 'y') + "\r\nnext\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Corners, Language, ::testing::ValuesIn(kCorners),
                         [](const auto& info) { return std::string(info.param.name); });

// DIR's switches, in bare form (the dates of the full form are the host's).
const std::vector<std::pair<std::string, std::string>> kDirFiles = {
    {"D/A.TXT", "aaaa"}, {"D/B.DAT", "bb"}, {"D/C.TXT", "c"}, {"D/SUB/E.TXT", "eee"}};

const LanguageCase kDir[] = {
    {.name = "Orders",
     .lines = {"@echo off", "dir /b d", "dir /b /o:-n d", "dir /b /o:s d", "dir /b /o-s d",
               "dir /b /oe d", "dir /b /o d", "dir /b /o:-g d", "dir /b /o:ge d"},
     .files = kDirFiles,
     .output = Text({"A.TXT", "B.DAT", "C.TXT", "SUB",   "SUB",   "C.TXT", "B.DAT", "A.TXT",
                     "SUB",   "C.TXT", "B.DAT", "A.TXT", "A.TXT", "B.DAT", "C.TXT", "SUB",
                     "SUB",   "B.DAT", "A.TXT", "C.TXT", "SUB",   "A.TXT", "B.DAT", "C.TXT",
                     "A.TXT", "B.DAT", "C.TXT", "SUB",   "SUB",   "B.DAT", "A.TXT", "C.TXT"})},
    {.name = "AttributesAndLowerCase",
     .lines = {"@echo off", "attrib +r d\\b.dat", "dir /b /a:d d", "dir /b /a:-d d",
               "dir /b /a:r d", "dir /b /a:-r-d d", "dir /b/l d\\*.txt", "dir d\\*.txt/b/a /-a"},
     .files = kDirFiles,
     .output = Text({"SUB", "A.TXT", "B.DAT", "C.TXT", "B.DAT", "A.TXT", "C.TXT", "a.txt", "c.txt",
                     "A.TXT", "C.TXT"})},
    {.name = "SubdirectoriesBareGiveFullPaths",
     .lines = {"@echo off", "dir /s /b d\\*.txt", "cd d", "dir /s/b/o:-n/l", "dir /s /b *.none"},
     .files = kDirFiles,
     .output =
         Text({"C:\\D\\A.TXT", "C:\\D\\C.TXT", "C:\\D\\SUB\\E.TXT", "c:\\d\\sub", "c:\\d\\c.txt",
               "c:\\d\\b.dat", "c:\\d\\a.txt", "c:\\d\\sub\\e.txt", "File not found"})},
    {.name = "DircmdPresetsAndMinusUndoes",
     .lines = {"@echo off", "set dircmd=/b /o:-n", "dir d", "dir /o:n d", "dir /-o d\\*.txt",
               "set dircmd=/x", "dir d"},
     .files = kDirFiles,
     .output = Text({"SUB", "C.TXT", "B.DAT", "A.TXT", "A.TXT", "B.DAT", "C.TXT", "SUB", "A.TXT",
                     "C.TXT", "Invalid switch - /x"})},
    {.name = "SwitchesItLacksAreRefusedOnTheConsole",
     .lines = {"@echo off", "dir /x>out.txt", "dir /c", "dir /a:z", "dir /o:c", "dir /b:x",
               "dir /o-", "dir d e"},
     .files = kDirFiles,
     .output = Text({"Invalid switch - /x", "Invalid switch - /c", "Invalid switch - /a:z",
                     "Invalid switch - /o:c", "Invalid switch - /b:x", "Invalid switch - /o-",
                     "Too many parameters - e"}),
     .leaves = {{"OUT.TXT", ""}}},
};

INSTANTIATE_TEST_SUITE_P(Dir, Language, ::testing::ValuesIn(kDir),
                         [](const auto& info) { return std::string(info.param.name); });

// The free space on the host's disk changes from run to run.
std::string WithoutFreeBytes(std::string out) {
  static constexpr std::string_view kFree = " bytes free";
  for (std::size_t at = out.find(kFree); at != std::string::npos;
       at = out.find(kFree, at + kFree.size())) {
    std::size_t start = at;
    while (start > 0 && std::string_view("0123456789, ").find(out[start - 1]) != std::string::npos)
      --start;
    out.replace(start, at - start, "N");
    at = start + 1;
  }
  return out;
}

TEST(LanguageDir, FullFormWithSubdirectoriesAndWideColumns) {
  test::DosDrives drives;
  for (const auto& [path, bytes] : kDirFiles) drives.root().Write("c/" + path, bytes);
  drives.root().Write("c/T.BAT", "@echo off\r\ndir /s d\r\ndir /w /o:gn d\r\n");
  // 2 January 2020, 3:04 in the afternoon, everywhere.
  const timespec times[2] = {{1577977440, 0}, {1577977440, 0}};
  for (const char* path : {"D/A.TXT", "D/B.DAT", "D/C.TXT", "D/SUB/E.TXT", "D/SUB", "D"})
    ASSERT_EQ(utimensat(AT_FDCWD, (drives.C() / path).c_str(), times, 0), 0) << path;
  const auto result = drives.Qlcmd({"T"}, "", {"TZ=UTC0"});
  EXPECT_EQ(
      WithoutFreeBytes(result.out),
      Text({"",
            " Volume in drive C has no label",
            " Directory of C:\\D",
            "",
            ".            <DIR>         01-02-20  3:04p",
            "..           <DIR>         01-02-20  3:04p",
            "A        TXT             4 01-02-20  3:04p",
            "B        DAT             2 01-02-20  3:04p",
            "C        TXT             1 01-02-20  3:04p",
            "SUB          <DIR>         01-02-20  3:04p",
            "        6 file(s)              7 bytes",
            "",
            " Directory of C:\\D\\SUB",
            "",
            ".            <DIR>         01-02-20  3:04p",
            "..           <DIR>         01-02-20  3:04p",
            "E        TXT             3 01-02-20  3:04p",
            "        3 file(s)              3 bytes",
            "",
            "Total files listed:",
            "        9 file(s)             10 bytes",
            "N bytes free",
            "",
            " Volume in drive C has no label",
            " Directory of C:\\D",
            "",
            "[.]             [..]            [SUB]           A.TXT           B.DAT           ",
            "C.TXT           ",
            "        6 file(s)              7 bytes",
            "N bytes free"}));
}

TEST(LanguageDir, PausesEveryScreenful) {
  test::DosDrives drives;
  std::string names;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "F" + std::to_string(100 + i) + ".TXT";
    drives.root().Write("c/D/" + name, "");
    if (i == 23) names += "Press any key to continue . . .\r\n\r\n(continuing C:\\D)\r\n";
    names += name + "\r\n";
  }
  drives.root().Write("c/T.BAT", "@echo off\r\ndir /b /p d\r\ndir /b /p /-p d\\f10*.*\r\n");
  const auto result = drives.Qlcmd({"T"}, "x");
  EXPECT_EQ(result.out, names + Text({"F100.TXT", "F101.TXT", "F102.TXT", "F103.TXT", "F104.TXT",
                                      "F105.TXT", "F106.TXT", "F107.TXT", "F108.TXT", "F109.TXT"}));
  // The break key at the pause ends the listing and, with no one to ask,
  // the batch.
  drives.root().Write("c/T.BAT", "@echo off\r\ndir /b /p d\r\necho never\r\n");
  const auto broken = drives.Qlcmd({"T"}, "\x03");
  EXPECT_EQ(broken.out, names.substr(0, names.find("\r\n\r\n(continuing")) + "^C\r\n");
}

TEST(LanguageHidden, IfExistAndDirSlashAFindHiddenAndSystemFiles) {
  test::DosDrives drives;
  const fs::path probe = drives.root().Write("c/PROBE", "");
  if (setxattr(probe.c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  fs::remove(probe);
  drives.root().Write("c/HID.DAT", "h");
  drives.root().Write("c/SYS.DAT", "s");
  drives.root().MakeDir("c/SUB");
  drives.root().Write("c/T.BAT",
                      "@echo off\r\nattrib +h hid.dat\r\nattrib +s +h sys.dat\r\n"
                      "if exist hid.dat echo hidden\r\nif exist h*.dat echo wild\r\n"
                      "if exist sys.dat echo system\r\nif not exist sub echo no-directory\r\n"
                      "dir /b\r\ndir /a:h /b /o:n\r\ndir /a:-h /b\r\ndir /a /b\r\n"
                      "dir /a:sh /b\r\ndir /a:h-s /b\r\ndir /b /a:a\r\n");
  const auto result = drives.Qlcmd({"T"});
  EXPECT_EQ(result.out, Text({"hidden", "wild", "system", "no-directory", "SUB", "T.BAT", "HID.DAT",
                              "SYS.DAT", "SUB", "T.BAT", "HID.DAT", "SUB", "SYS.DAT", "T.BAT",
                              "SYS.DAT", "HID.DAT", "HID.DAT", "SYS.DAT", "T.BAT"}));
}

TEST(LanguageAttrib, ShowsAndSetsThroughModeBitsAndDosattrib) {
  test::DosDrives drives;
  const fs::path file = drives.root().Write("c/SUB/F.TXT", "f");
  drives.root().Write("c/SUB/G.TXT", "g");
  if (setxattr(file.c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  removexattr(file.c_str(), "user.DOSATTRIB");
  drives.root().Write("c/T.BAT",
                      "@echo off\r\nattrib sub\\*.*\r\nattrib +r +h -a sub\\f.txt\r\n"
                      "attrib +s sub\\g.txt\r\nattrib /s *.txt\r\ndir /b sub\r\n"
                      "attrib -r -h +a sub\\f.txt\r\nattrib -s sub\\g.txt\r\nattrib sub\r\n");
  const auto result = drives.Qlcmd({"T"});
  EXPECT_EQ(result.out,
            "A          C:\\SUB\\F.TXT\r\nA          C:\\SUB\\G.TXT\r\n"
            "    HR     C:\\SUB\\F.TXT\r\nA  S       C:\\SUB\\G.TXT\r\n"
            "File not found\r\n           C:\\SUB\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::owner_write);
  char text[16] = {};
  EXPECT_LT(getxattr(file.c_str(), "user.DOSATTRIB", text, sizeof text), 0);
}

TEST(LanguagePrompt, ForTakesPercentVAtThePromptAndInSlashC) {
  test::DosDrives drives;
  drives.root().Write("c/B.TXT", "");
  drives.root().Write("c/A.TXT", "");
  auto result = drives.Qlcmd({"/c", "for %f in (*.txt) do @echo %f"});
  EXPECT_EQ(result.out, "A.TXT\r\nB.TXT\r\n");
  result = drives.Qlcmd({"/c", "for %f in (x) do echo %f"});
  EXPECT_EQ(result.out, "\r\nC:\\>echo x\r\nx\r\n");
  result = drives.Qlcmd({}, "for %v in (1 2) do @echo [%v]\nfor %%v in (3) do @echo %%v\n");
  EXPECT_EQ(result.out, "[1]\r\n[2]\r\nSyntax error\r\n");
}

// Whether `text` has the shape of `shape`: '#' is a digit, '_' a digit or a
// blank, '@' a letter; every other character stands for itself.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    const bool fits = shape[i] == '#'   ? std::isdigit(c) != 0
                      : shape[i] == '_' ? (std::isdigit(c) != 0 || c == ' ')
                      : shape[i] == '@' ? std::isalpha(c) != 0
                                        : c == static_cast<unsigned char>(shape[i]);
    if (!fits) return false;
  }
  return true;
}

TEST(LanguageClock, DateAndTimeShowTheHostClockAndAskForANewOne) {
  test::DosDrives drives;
  drives.root().Write("c/T.BAT", "@echo off\r\ndate\r\ntime\r\ndate\r\n");
  const auto result = drives.Qlcmd({"T"}, "\r\n\n1-1-80\n");
  EXPECT_TRUE(HasShape(result.out,
                       "Current date is @@@ ##-##-####\r\n"
                       "Enter new date (mm-dd-yy): \r\n"
                       "Current time is _#:##:##.##@\r\n"
                       "Enter new time: \r\n"
                       "Current date is @@@ ##-##-####\r\n"
                       "Enter new date (mm-dd-yy): \r\n"
                       "The host's clock is not set from DOS: the date was not changed\r\n"))
      << result.out;
  const std::string_view days = "SunMonTueWedThuFriSat";
  const size_t day = days.find(result.out.substr(16, 3));
  EXPECT_TRUE(day != std::string_view::npos && day % 3 == 0) << result.out;
  const size_t time = result.out.find("Current time is ");
  ASSERT_NE(time, std::string::npos);
  EXPECT_TRUE(result.out[time + 27] == 'a' || result.out[time + 27] == 'p') << result.out;
}

}  // namespace
}  // namespace ql
