// The run as a subprocess: arguments, source and destination, failures.
#include <gtest/gtest.h>

#include "platform/dos_machine.h"
#include "tests/test_support.h"

namespace ql {
namespace {

using test::Frame;
using test::TempDir;

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  const char* cwdOfC;  // QLSETUP_CWD_C, or nullptr for the root
  const char* cwdOfB;
  std::string message;  // expected from column 1 of row 10, in red
  int currentDrive;     // after the run, 0 = A
  const char* finalCwdOfB;
  const char* finalCwdOfC;
  const char* startIn = "d";  // host folder the run starts in
};

class RunArguments : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunArguments, EndWithTheirMessage) {
  const RunCase& c = GetParam();
  TempDir dir;
  for (const char* d : {"a", "b/SUB", "c/disks/d1", "d"}) dir.MakeDir(d);
  const auto screen = dir.path() / "screen.txt";
  const auto state = dir.path() / "state.txt";
  std::vector<std::string> env = {
      "QLSETUP_DRIVE_A=" + (dir.path() / "a").string(),
      "QLSETUP_DRIVE_B=" + (dir.path() / "b").string(),
      "QLSETUP_DRIVE_C=" + (dir.path() / "c").string(),
      "QLSETUP_DRIVE_D=" + (dir.path() / "d").string(),
      "QLSETUP_SCREEN=" + screen.string(),
      "QLSETUP_STATE_FILE=" + state.string(),
  };
  if (c.cwdOfC) env.push_back(std::string("QLSETUP_CWD_C=") + c.cwdOfC);
  if (c.cwdOfB) env.push_back(std::string("QLSETUP_CWD_B=") + c.cwdOfB);
  std::vector<std::string> argv = {test::BinPath("ql____p")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());

  // Started from drive D, so that a change of the current drive shows.
  const auto result = test::RunProgram(argv, env, "", dir.path() / c.startIn);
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

  std::string error;
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto machine = DosMachine::FromEnvironment(envp.data(), error);
  ASSERT_TRUE(machine) << error;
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
        RunCase{"NoArgument", {}, nullptr, nullptr, kArgs, 3, "", ""},
        RunCase{"OneArgument", {"a"}, nullptr, nullptr, kArgs, 3, "", ""},
        RunCase{"ThreeArguments", {"a", "c", "d"}, nullptr, nullptr, kArgs, 3, "", ""},
        // An empty argument is a missing one: nothing is read from it.
        RunCase{"EmptySource", {"", "c"}, nullptr, nullptr, kArgs, 3, "", ""},
        RunCase{"EmptyDestination", {"a", ""}, nullptr, nullptr, kArgs, 3, "", ""},
        RunCase{"EqualLetters", {"a", "A"}, nullptr, nullptr, kSame, 0, "", ""},
        RunCase{"EqualFloppyGoesToRoot", {"b", "b"}, "\\DISKS", "\\SUB", kSame, 1, "", "DISKS"},
        RunCase{"OnlyFirstCharacters",
                {"a:", "c:\\emtex"},
                nullptr,
                nullptr,
                "qlsetup: cannot find A:\\quilet*.ins",
                0,
                "",
                ""},
        RunCase{"FixedDiskKeepsItsDirectory",
                {"c", "d"},
                "\\DISKS\\D1",
                nullptr,
                "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins",
                2,
                "",
                "DISKS\\D1"},
        RunCase{"StartedInTheSourceDirectory",
                {"c", "d"},
                nullptr,
                nullptr,
                "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins",
                2,
                "",
                "DISKS\\D1",
                "c/disks/d1"},
        RunCase{"FixedDiskAtItsRoot",
                {"c", "d"},
                nullptr,
                nullptr,
                "qlsetup: cannot find C:\\quilet*.ins",
                2,
                "",
                ""},
        RunCase{"FloppyBelowItsRoot",
                {"b", "c"},
                nullptr,
                "\\SUB",
                "qlsetup: cannot find B:\\quilet*.ins",
                1,
                "",
                ""},
        RunCase{"UnmappedSource",
                {"e", "c"},
                nullptr,
                nullptr,
                "qlsetup: cannot find E:\\quilet*.ins",
                3,
                "",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
