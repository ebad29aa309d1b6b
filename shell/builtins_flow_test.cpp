// ECHO, REM, labels and GOTO, IF, SHIFT, CALL, PAUSE, CLS, EXIT and the ask stand-in, as small
// batches run by the real qlcmd on real drives.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

using test::BatchCase;
using test::Lines;

class FlowCommands : public test::BatchCases {};

TEST_P(FlowCommands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kFlow[] = {
    {.name = "EchoForms",
     .batch = Lines({"@echo off", "echo hello", "echo.", "echo", "echo  two  "}),
     .output = "hello\r\n\r\nECHO is off\r\n two  \r\n"},
    {.name = "EchoOnShowsPrompt",
     .batch = Lines({"echo hi", "@echo off", "echo done"}),
     .output = "\r\nC:\\>echo hi\r\nhi\r\ndone\r\n"},
    {.name = "RemAndLabelsDoNothing",
     .batch = Lines({"@echo off", "rem > NOFILE", ":label", "echo x"}),
     .output = "x\r\n"},
    {.name = "Goto",
     .batch = Lines({"@echo off", "goto Second", "echo skipped", ":first", ":SECOND", "echo here"}),
     .output = "here\r\n"},
    {.name = "GotoCountsEightCharacters",
     .batch = Lines({"@echo off", "goto longlabelB", ":LONGLABELA", "echo a"}),
     .output = "a\r\n"},
    {.name = "MissingLabelEndsTheBatch",
     .batch = Lines({"@echo off", "goto nowhere", "echo after"}),
     .output = "Label not found\r\n"},
    {.name = "Errorlevel",
     .batch = Lines({"@echo off", "false", "if errorlevel 1 echo one", "if errorlevel 2 echo two",
                     "if not errorlevel 2 echo below-two"}),
     .output = "one\r\nbelow-two\r\n",
     .level = 1},
    {.name = "IfExist",
     .batch = Lines({"@echo off", "if exist a.txt echo a", "if exist *.txt echo any",
                     "if not exist b.txt echo no-b", "if exist sub\\nul echo dir",
                     "if exist sub echo sub-file", "if exist nosub\\nul echo no"}),
     .files = {{"A.TXT", "x"}, {"SUB/F", "y"}},
     .output = "a\r\nany\r\nno-b\r\ndir\r\n"},
    {.name = "IfStrings",
     .batch = Lines({"@echo off", "if \"%2\"==\"\" echo no-second", "if %1==abc echo abc",
                     "if not %1==ABC echo case-matters", "if %1 == abc echo spaced",
                     "if ==x echo never"}),
     .args = {"abc"},
     .output = "no-second\r\nabc\r\ncase-matters\r\nspaced\r\nSyntax error\r\n"},
    {.name = "ArgumentsAndShift",
     .batch = Lines({"@echo off", "echo %0 %1 %2 [%3]", "shift", "echo %0 %1 %2"}),
     .args = {"one", "two"},
     .output = "C:\\T.BAT one two []\r\none two \r\n"},
    {.name = "PauseReadsOneKey",
     .batch = Lines({"@echo off", "pause", "echo after"}),
     .input = "k",
     .output = "Press any key to continue . . .\r\nafter\r\n"},
    {.name = "AskNeedsAskExe",
     .batch = Lines({"@echo off", "ask Go?", "if errorlevel 1 echo yes"}),
     .input = "y",
     .output = "Bad command or file name\r\n"},
    {.name = "AskAnswers",
     .batch = Lines({"@echo off", "ask Go? ", "if errorlevel 1 echo yes", "ask Again? ",
                     "if not errorlevel 1 echo no"}),
     .files = {{"ASK.EXE", "stand-in"}},
     .input = "yn",
     .output = "Go? y\r\nyes\r\nAgain? n\r\nno\r\n"},
    {.name = "CallReturns",
     .batch = Lines({"@echo off", "call sub x", "echo back %1"}),
     .files = {{"SUB.BAT", "@echo off\r\necho in %1\r\n"}},
     .args = {"main"},
     .output = "in x\r\nback main\r\n"},
    {.name = "ClsOnAFileWritesNothing",
     .batch = Lines({"@echo off", "cls", "echo x"}),
     .output = "x\r\n"},
    {.name = "ExitEndsEverything",
     .batch = Lines({"@echo off", "call sub", "echo never"}),
     .files = {{"SUB.BAT", "@exit\r\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Flow, FlowCommands, ::testing::ValuesIn(kFlow),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
