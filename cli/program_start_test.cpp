#include "cli/program_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ql {
namespace {

const char kPage[] = ".TH T 1\n.SH SYNOPSIS\n.B t\nA B\n";

std::optional<int> Start(ProgramStart& start, std::vector<std::string> args) {
  args.insert(args.begin(), "t");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return start.Parse(static_cast<int>(argv.size()), argv.data());
}

// Every program of the chain starts the same way: the drive map's options,
// its own, and the map in the environment for what it starts.
TEST(ProgramStart, ParsesAndExportsTheDriveMap) {
  test::TempDir dir;
  ProgramStart start({"t", kPage, "1"}, {.withQueue = true, .longOptionsAmongOperands = true});
  std::string own;
  start.parser().Add("--own", true, [&own](const std::string& v) {
    own = v;
    return std::string();
  });
  EXPECT_EQ(Start(start, {"a", "c", "--drive", "C=" + dir.path().string(), "--own", "x"}),
            std::nullopt);
  EXPECT_EQ(start.line().operands, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(own, "x");
  ASSERT_NE(std::getenv("QLSETUP_DRIVE_C"), nullptr);
  EXPECT_EQ(std::string(std::getenv("QLSETUP_DRIVE_C")), dir.path().string());
  unsetenv("QLSETUP_DRIVE_C");

  ProgramStart help({"t", kPage, "1"}, {});
  testing::internal::CaptureStdout();
  EXPECT_EQ(Start(help, {"-h"}), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: t"), std::string::npos);
  ProgramStart bad({"t", kPage, "1"}, {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Start(bad, {"--frob"}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unrecognized option '--frob'"),
            std::string::npos);
  EXPECT_EQ(std::getenv("QLSETUP_DRIVE_C"), nullptr);  // nothing exported
}

}  // namespace
}  // namespace ql
