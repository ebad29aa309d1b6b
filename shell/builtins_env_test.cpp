// SET and PATH: the DOS environment and what the host session keeps, as small batches run by the
// real qlcmd on real drives.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

using test::BatchCase;
using test::Lines;

class EnvironmentCommands : public test::BatchCases {};

TEST_P(EnvironmentCommands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kEnvironment[] = {
    {.name = "VariablesAndPercent",
     .batch = Lines({"@echo off", "set Greeting=hello world", "echo %GREETING% %greeting% 100%%",
                     "set GREETING=", "echo [%GREETING%] 50% off"}),
     .output = "hello world hello world 100%\r\n[] 50 off\r\n"},
    {.name = "HostKeepsComspecAndDriveMap",
     .batch = Lines({"@echo off", "set COMSPEC=C:\\COMMAND.COM", "set qlsetup_drive_c=/"}),
     .output = "COMSPEC is kept by the host session and was not changed\r\n"
               "QLSETUP_DRIVE_C is kept by the host session and was not changed\r\n"},
    {.name = "Path",
     .batch = Lines({"@echo off", "path c:\\bin;c:\\x", "path", "path ;", "path"}),
     .output = "PATH=C:\\BIN;C:\\X\r\nNo Path\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Environment, EnvironmentCommands, ::testing::ValuesIn(kEnvironment),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
