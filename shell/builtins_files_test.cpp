// DEL, COPY, REN and TYPE, as small batches run by the real qlcmd on
// real drives.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

using test::BatchCase;
using test::Lines;

class FileCommands : public test::BatchCases {};

TEST_P(FileCommands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kFiles[] = {
    {.name = "DelAndErase",
     .batch = Lines({"@echo off", "del a.txt", "if not exist a.txt echo gone", "erase *.log",
                     "if not exist *.log echo logs-gone", "del none.txt",
                     "if exist keep.dat echo kept"}),
     .files = {{"A.TXT", "x"}, {"ONE.LOG", "1"}, {"two.log", "2"}, {"KEEP.DAT", "k"}},
     .output = "gone\r\nlogs-gone\r\nFile not found\r\nkept\r\n"},
    {.name = "DelAllAsks",
     .batch = Lines({"@echo off", "md sub", "copy *.txt sub > nul", "del sub", "dir /b sub",
                     "del sub\\*.*", "dir /b sub"}),
     .files = {{"A.TXT", "a"}},
     .input = "ny",
     .output =
         "All files in directory will be deleted!\r\nAre you sure (Y/N)?n\r\nA.TXT\r\n"
         "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\nFile not found\r\n"},
    {.name = "Copy",
     .batch =
         Lines({"@echo off", "copy a.txt b.txt", "type b.txt", "md dest", "copy *.txt dest",
                "copy none.txt x", "copy a.txt a.txt", "copy dest\\*.txt *.bak", "dir /b *.bak"}),
     .files = {{"A.TXT", "alpha\r\n"}},
     .output = "        1 file(s) copied\r\nalpha\r\nA.TXT\r\nB.TXT\r\n        2 file(s) copied\r\n"
               "File not found - none.txt\r\n        0 file(s) copied\r\n"
               "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"
               "dest\\A.TXT\r\ndest\\B.TXT\r\n        2 file(s) copied\r\nA.BAK\r\nB.BAK\r\n"},
    {.name = "CopyJoinsIntoOneFile",
     .batch = Lines({"@echo off", "copy *.txt all.dat > nul", "type all.dat"}),
     .files = {{"A.TXT", "a\r\n"}, {"B.TXT", "b\r\n"}},
     .output = "a\r\nb\r\n"},
    {.name = "Ren",
     .batch = Lines({"@echo off", "ren a.txt c.txt", "dir /b", "ren *.txt *.old", "dir /b *.old",
                     "ren none.txt x.txt", "ren d.old \\x.txt"}),
     .files = {{"A.TXT", "a"}, {"D.TXT", "d"}},
     .output =
         "C.TXT\r\nD.TXT\r\nT.BAT\r\nC.OLD\r\nD.OLD\r\nFile not found\r\nInvalid parameter\r\n"},
    {.name = "TypeStopsAtByte26",
     .batch = Lines({"@echo off", "type notes.txt", "type none.txt"}),
     .files = {{"NOTES.TXT",
                "line\r\n\x1a"
                "after"}},
     .output = "line\r\nFile not found - none.txt\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, FileCommands, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
