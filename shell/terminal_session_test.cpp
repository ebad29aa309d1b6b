// The interpreter at a real terminal (tmux): the waits after trouble, the
// break key's question, and Ctrl-Z and fg at a key prompt. Skipped where
// tmux is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "shell/shell_test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

using test::DosDrives;
using test::TmuxRun;

class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = test::FindTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    drives_.root().Write("c/ASK.EXE", "stand-in");
  }
  // The session's environment and then the command, for the shell in tmux.
  std::string Command(const std::string& program, const std::string& args,
                      const std::vector<std::string>& extra = {}) const {
    std::string line = "cd '" + drives_.C().string() + "' && env";
    for (const std::string& entry : drives_.Env(extra)) line += " '" + entry + "'";
    return line + " QLSETUP_PATH='C:\\' LANG=C.UTF-8 " + test::BinPath(program) + " " + args;
  }
  // A job-control shell, as a person has, with the command typed at its
  // prompt; the wrapper's "rc=N" and "END" follow the command unless it is
  // to be stopped (a stopped job would let the rest of the line run) and so
  // typed alone, to be its own job.
  static void TypeAtShell(const TmuxRun& run, const std::string& command, bool alone = false) {
    ASSERT_TRUE(run.WaitForText("$"));
    run.Keys({"-l", alone ? command : command + "; echo rc=$?; echo END"});
    run.Keys({"Enter"});
  }
  static constexpr char kShell[] = "PS1='$ ' exec bash --norc --noprofile -i";
  static int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  // Lines that are the text alone, as ECHO prints it: a word of a batch's
  // output may also stand in the typed command's paths (a checkout in
  // /tmp/clone holds "one").
  static int CountWhole(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      const size_t end = l.find_last_not_of(' ');
      return l.substr(0, end == std::string::npos ? 0 : end + 1) == text;
    }));
  }
  std::string tmux_;
  DosDrives drives_;
};

// A program that cannot be started: its message stays until a key.
TEST_F(TerminalSession, TroubleWaitsForAKeyBeforeTheBatchReadsOn) {
  drives_.root().Write("a/T.BAT", "@echo off\r\nnosuchprogram\r\necho after\r\n");
  TmuxRun run(tmux_, Command("qlcmd", "A:\\T.BAT"));
  ASSERT_TRUE(run.WaitForText("Press a key when ready...."));
  EXPECT_EQ(Count(run.Screen(), "Bad command or file name"), 1);
  EXPECT_EQ(CountWhole(run.Screen(), "after"), 0);
  run.Keys({"x"});
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(CountWhole(run.Screen(), "after"), 1);
}

// Ctrl-C at a pause asks; N goes on, Y ends the batch.
TEST_F(TerminalSession, BreakAtAPauseAsksToTerminate) {
  drives_.root().Write("a/T.BAT", "@echo off\r\npause\r\necho one\r\npause\r\necho two\r\n");
  TmuxRun run(tmux_, kShell);
  TypeAtShell(run, Command("qlcmd", "A:\\T.BAT"));
  ASSERT_TRUE(run.WaitForText("Press any key to continue . . ."));
  run.Keys({"C-c"});
  ASSERT_TRUE(run.WaitForText("Terminate batch job (Y/N)?"));
  run.Keys({"n"});
  ASSERT_TRUE(run.WaitFor([](const auto& lines) { return Count(lines, "Press any key") == 2; }));
  EXPECT_EQ(CountWhole(run.Screen(), "one"), 1);
  run.Keys({"C-c"});
  ASSERT_TRUE(run.WaitFor([](const auto& lines) { return Count(lines, "Terminate batch") == 2; }));
  run.Keys({"y"});
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(CountWhole(run.Screen(), "two"), 0);
  EXPECT_EQ(Count(run.Screen(), "Terminate batch job (Y/N)? Y"), 1);
}

// Ctrl-C while an archiver runs: it is the archiver's, then the batch asks.
TEST_F(TerminalSession, BreakWhileUnpackingAsksToTerminate) {
  const auto unzip =
      drives_.root().Write("bin/unzip", "#!/bin/sh\necho unpacking\nexec sleep 20\n");
  chmod(unzip.c_str(), 0755);
  drives_.root().Write("a/X.ZIP", "not read");
  drives_.root().Write("a/T.BAT", "@echo off\r\nunzip A:\\X.ZIP\r\necho after\r\n");
  TmuxRun run(tmux_, kShell);
  TypeAtShell(run, Command("qlcmd", "A:\\T.BAT", {"QLSETUP_PROGRAMS=UNZIP=" + unzip.string()}));
  ASSERT_TRUE(run.WaitForText("unpacking"));
  run.Keys({"C-c"});
  ASSERT_TRUE(run.WaitForText("Terminate batch job (Y/N)?"));
  run.Keys({"y"});
  EXPECT_GE(run.ExitCode(), 1);
  EXPECT_EQ(CountWhole(run.Screen(), "after"), 0);
}

// Ctrl-Z at ask, then fg from a job-control shell: the prompt is drawn
// again and a single key answers it, so the key mode is back.
TEST_F(TerminalSession, CtrlZAndFgAtAnAskPrompt) {
  drives_.root().Write("a/T.BAT",
                       "@echo off\r\nask Go on (y/n)? \r\nif errorlevel 1 echo said yes\r\n");
  TmuxRun run(tmux_, kShell);
  TypeAtShell(run, Command("qlcmd", "A:\\T.BAT"), true);
  ASSERT_TRUE(run.WaitForText("Go on (y/n)?"));
  run.Keys({"C-z"});
  ASSERT_TRUE(run.WaitForText("Stopped"));
  run.Keys({"-l", "fg"});
  run.Keys({"Enter"});
  ASSERT_TRUE(run.WaitFor([](const auto& lines) { return Count(lines, "Go on (y/n)?") == 2; }));
  run.Keys({"y"});
  EXPECT_TRUE(run.WaitForText("said yes"));
}

// The installer stopped and continued from a job-control shell: back in its
// key mode with its screen drawn again.
TEST_F(TerminalSession, InstallerStoppedAndContinuedRedraws) {
  test::CopyTree(test::SampleDisk("disk1"), drives_.A());
  TmuxRun run(tmux_, kShell);
  TypeAtShell(run, Command("ql____p", "a c"), true);
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  const pid_t installer = run.LastProcess();
  ASSERT_GT(installer, 0);
  ASSERT_EQ(kill(installer, SIGTSTP), 0);
  ASSERT_TRUE(run.WaitForText("Stopped"))
      << test::ReadFileBytes("/proc/" + std::to_string(installer) + "/cmdline");
  run.Keys({"-l", "fg"});
  run.Keys({"Enter"});
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  run.Keys({"x"});  // one key, no Enter: raw again
  EXPECT_TRUE(run.WaitForText("Type your choice : x"));
  run.Keys({"q"});
  EXPECT_TRUE(
      run.WaitFor([](const auto& lines) { return Count(lines, "Type your choice : q") == 1; }));
}

}  // namespace
}  // namespace ql
