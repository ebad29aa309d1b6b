// A chain whose front end dies: qlsetup killed at the menu with SIGKILL,
// which no handler of its own sees. The installer it started ends too,
// giving the terminal back, and no process of the chain is left. Skipped
// where tmux is missing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

std::vector<pid_t> Children(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::vector<pid_t> children;
  std::stringstream list(test::ReadFileBytes("/proc/" + p + "/task/" + p + "/children"));
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// Running, as opposed to gone or a zombie nobody has reaped yet.
bool Alive(pid_t pid) {
  const std::string stat = test::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

TEST(ParentDeath, QlsetupKilledAtTheMenuLeavesNoProcessAndASaneTerminal) {
  const std::string tmux = test::FindTmux();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  test::CopyTree(test::SampleDisk("disk1"), dir.path() / "A");
  fs::create_directories(dir.path() / "C");
  test::TmuxRun run(tmux, "LANG=C.UTF-8 " + test::BinPath("qlsetup") +
                              " --drive A=" + (dir.path() / "A").string() +
                              " --drive C=" + (dir.path() / "C").string() + " a c");
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  // Every process below the pane: the wrapper's shells, qlsetup, the chain.
  std::vector<pid_t> below;
  for (std::vector<pid_t> level = {std::atoi(run.Format("#{pane_pid}").c_str())}; !level.empty();) {
    std::vector<pid_t> next;
    for (pid_t p : level)
      for (pid_t c : Children(p)) {
        below.push_back(c);
        next.push_back(c);
      }
    level = next;
  }
  const auto isQlsetup = [](pid_t p) {
    return test::ReadFileBytes("/proc/" + std::to_string(p) + "/comm") == "qlsetup\n";
  };
  const auto at = std::find_if(below.begin(), below.end(), isQlsetup);
  ASSERT_NE(at, below.end());
  const pid_t qlsetup = *at;
  const std::vector<pid_t> chain(at + 1, below.end());
  ASSERT_FALSE(chain.empty()) << "qlsetup started no installer";

  ASSERT_EQ(kill(qlsetup, SIGKILL), 0);
  // (The wrapper's "rc=" may land on the installer's screen, which its
  // restore then leaves: the test reads the terminal itself.)
  for (pid_t p : chain) EXPECT_TRUE(test::Eventually([p] { return !Alive(p); })) << p;
  // The terminal as it was before: its modes, and the main screen back.
  const std::string tty = run.Format("#{pane_tty}");
  const test::ProcessResult now =
      test::RunProgram({"/bin/stty", "-g", "-F", tty}, {"PATH=/usr/bin:/bin"}, "", "/");
  EXPECT_EQ(now.out, run.File("before"));
  EXPECT_EQ(run.Format("#{alternate_on}"), "0");
}

}  // namespace
}  // namespace ql
