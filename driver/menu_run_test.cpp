// The menu in the real program: keys from a pipe, a real COMSPEC program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

class MenuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.Write(
        "a/QUILET01.INS",
        "1  Base system\r\ntex      -        TeX program\r\ndrivers  drvinst  Drivers\r\n");
    // Stands in for the command interpreter: prints how it was called.
    const auto comspec =
        drives_.Write("comspec.sh", "#!/bin/sh\nprintf 'ran %s [%s]\\n\\r' \"$1\" \"$2\"\n");
    chmod(comspec.c_str(), 0755);
    drives_.Set("COMSPEC=" + comspec.string());
    drives_.Set("QLSETUP_SCREEN=" + screen().string());
  }

  test::ProcessResult Run(const std::string& keys) {
    return drives_.Run("ql____p", {"a", "c"}, keys, drives_.Drive('c'));
  }
  std::filesystem::path screen() const { return drives_.path() / "screen.txt"; }

  test::TestDrives drives_{"ac"};
};

TEST_F(MenuRun, ExitCodesFollowTheChoice) {
  struct Case {
    const char* keys;
    int exitCode;
  } cases[] = {{"q", 4}, {"Q", 4}, {"a", 0}, {"B", 0}, {"y", 0}, {"\r\x1b 9Lq", 4}};
  for (const Case& c : cases) {
    const auto result = Run(c.keys);
    EXPECT_EQ(result.exitCode, c.exitCode) << "keys " << c.keys << ": " << result.out;
  }
}

TEST_F(MenuRun, DescriptionsComeFromTheCommandInterpreter) {
  const auto result = Run("wxq");
  EXPECT_EQ(result.exitCode, 4) << result.out;
  const auto frames = test::ParseFrames(test::ReadFileBytes(screen()));
  ASSERT_GE(frames.size(), 3u);
  const test::Frame& sub = frames[1];  // waiting for the sub-screen's key
  EXPECT_EQ(sub.TextAt(1, 10, 26), "ran /c [type descript.ion]");
  EXPECT_EQ(sub.TextAt(51, 24, 26), "Press a key when ready....");
  EXPECT_EQ(sub.ColourAt(51, 24), '1');
  // Back on the menu, the screen holds banner and menu only.
  EXPECT_EQ(frames[2].TextAt(1, 10, 9), "         ");
  EXPECT_EQ(frames[2].TextAt(1, 12, 14), "A  TeX program");
}

}  // namespace
}  // namespace ql
