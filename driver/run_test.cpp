// The run as a subprocess: arguments, source and destination, failures.
#include <gtest/gtest.h>

#include "dos/dos_machine.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

using test::Frame;

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;           // expected from column 1 of row 10, in red
  int currentDrive = 3;          // after the run, 0 = A
  const char* cwdOfC = nullptr;  // QLSETUP_CWD_C, or nullptr for the root
  const char* cwdOfB = nullptr;
  const char* finalCwdOfB = "";
  const char* finalCwdOfC = "";
  const char* startIn = "d";  // host folder the run starts in
};

class RunArguments : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunArguments, EndWithTheirMessage) {
  const RunCase& c = GetParam();
  test::TestDrives drives("abcd");
  for (const char* d : {"b/SUB", "c/disks/d1"}) drives.MakeDir(d);
  const auto screen = drives.path() / "screen.txt";
  const auto state = drives.path() / "state.txt";
  drives.Set("QLSETUP_SCREEN=" + screen.string());
  drives.Set("QLSETUP_STATE_FILE=" + state.string());
  if (c.cwdOfC) drives.Set(std::string("QLSETUP_CWD_C=") + c.cwdOfC);
  if (c.cwdOfB) drives.Set(std::string("QLSETUP_CWD_B=") + c.cwdOfB);

  // Started from drive D, so that a change of the current drive shows.
  const auto result = drives.Run("ql____p", c.args, "", drives.path() / c.startIn);
  EXPECT_EQ(result.exitCode, 2) << result.out;
  // Headless, the message is also the one line on standard error.
  EXPECT_EQ(result.out, c.message + "\n");

  const auto frames = test::ParseFrames(test::ReadFileBytes(screen));
  ASSERT_FALSE(frames.empty());
  const Frame& last = frames.back();
  EXPECT_EQ(last.TextAt(1, 10, static_cast<int>(c.message.size())), c.message);
  for (int col = 1; col <= static_cast<int>(c.message.size()); ++col)
    EXPECT_EQ(last.ColourAt(col, 10), '4') << "column " << col;
  EXPECT_EQ(last.TextAt(1, 11, 48), "This intallation program requires two arguments:");

  auto machine = drives.MakeMachine();
  ASSERT_TRUE(machine->LoadState(state.string()));
  EXPECT_EQ(machine->CurrentDrive(), c.currentDrive);
  EXPECT_EQ(machine->CurrentDirectory(1), c.finalCwdOfB);
  EXPECT_EQ(machine->CurrentDirectory(2), c.finalCwdOfC);
}

const char kArgs[] = "qlsetup: Invalid number of arguments";
const char kSame[] = "qlsetup: Source and destination disk must be different";

INSTANTIATE_TEST_SUITE_P(
    Run, RunArguments,
    ::testing::Values(
        RunCase{.name = "NoArgument", .args = {}, .message = kArgs},
        RunCase{.name = "OneArgument", .args = {"a"}, .message = kArgs},
        RunCase{.name = "ThreeArguments", .args = {"a", "c", "d"}, .message = kArgs},
        // An empty argument is a missing one: nothing is read from it.
        RunCase{.name = "EmptySource", .args = {"", "c"}, .message = kArgs},
        RunCase{.name = "EmptyDestination", .args = {"a", ""}, .message = kArgs},
        RunCase{.name = "EqualLetters", .args = {"a", "A"}, .message = kSame, .currentDrive = 0},
        RunCase{.name = "EqualFloppyGoesToRoot",
                .args = {"b", "b"},
                .message = kSame,
                .currentDrive = 1,
                .cwdOfC = "\\DISKS",
                .cwdOfB = "\\SUB",
                .finalCwdOfC = "DISKS"},
        RunCase{.name = "OnlyFirstCharacters",
                .args = {"a:", "c:\\emtex"},
                .message = "qlsetup: cannot find A:\\quilet*.ins",
                .currentDrive = 0},
        RunCase{.name = "FixedDiskKeepsItsDirectory",
                .args = {"c", "d"},
                .message = "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins",
                .currentDrive = 2,
                .cwdOfC = "\\DISKS\\D1",
                .finalCwdOfC = "DISKS\\D1"},
        RunCase{.name = "StartedInTheSourceDirectory",
                .args = {"c", "d"},
                .message = "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins",
                .currentDrive = 2,
                .finalCwdOfC = "DISKS\\D1",
                .startIn = "c/disks/d1"},
        RunCase{.name = "FixedDiskAtItsRoot",
                .args = {"c", "d"},
                .message = "qlsetup: cannot find C:\\quilet*.ins",
                .currentDrive = 2},
        RunCase{.name = "FloppyBelowItsRoot",
                .args = {"b", "c"},
                .message = "qlsetup: cannot find B:\\quilet*.ins",
                .currentDrive = 1,
                .cwdOfB = "\\SUB"},
        RunCase{.name = "UnmappedSource",
                .args = {"e", "c"},
                .message = "qlsetup: cannot find E:\\quilet*.ins"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
