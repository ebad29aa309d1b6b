// Drive changes, CD, MD and RD, as small batches run by the real qlcmd on
// real drives.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

using test::BatchCase;
using test::Lines;

class DirectoryCommands : public test::BatchCases {};

TEST_P(DirectoryCommands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kDirectories[] = {
    {.name = "Drives",
     .batch = Lines({"@echo off", "a:", "cd", "c:", "cd", "q:"}),
     .output = "A:\\\r\nC:\\\r\nInvalid drive\r\n"},
    {.name = "Directories",
     .batch = Lines({"@echo off", "md sub", "cd sub", "cd", "md deeper", "cd..", "rd sub",
                     "cd sub\\deeper", "cd \\", "rd sub\\deeper", "rd sub", "cd sub", "md"}),
     .output = "C:\\SUB\r\nInvalid path, not directory,\r\nor directory not empty\r\nInvalid "
               "directory\r\n"
               "Required parameter missing\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Directories, DirectoryCommands, ::testing::ValuesIn(kDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
