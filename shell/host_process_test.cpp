#include "shell/host_process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

TEST(HostProcess, RunsWithoutAShellAndReportsWhatHappened) {
  test::TempDir dir;
  ProcessSpec process;
  process.argv = {"/bin/sh", "-c", "exit 7", "ignored; rm -rf /"};
  process.cwd = dir.path().string();
  HostResult result = RunHostProcess(process);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 7);

  process.argv = {"/bin/sh", "-c", "kill -TERM $$"};
  result = RunHostProcess(process);
  EXPECT_EQ(result.signal, SIGTERM);

  process.argv = {(dir.path() / "missing").string()};
  result = RunHostProcess(process);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.error.empty());

  process.argv = {"/bin/true"};
  process.cwd = (dir.path() / "no such dir").string();
  EXPECT_FALSE(RunHostProcess(process).started);
}

pid_t ChildOf(pid_t parent) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found = pid;
  }
  closedir(proc);
  return found;
}

// Terminating the session while it waits for a program ends the program too.
TEST(HostProcess, TerminationReachesTheRunningProgram) {
  test::DosDrives drives;
  const auto finished = drives.root().path() / "finished";
  const auto slow = drives.root().Write(
      "slowprog", "#!/bin/sh\nsleep 60\necho finished > '" + finished.string() + "'\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  drives.root().Write("c/T.BAT", "@echo off\r\nslow\r\necho never\r\n");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::vector<std::string> env = drives.Env({"QLSETUP_PROGRAMS=slow=" + slow.string()});
  ProcessSpec spec;
  spec.argv = {test::BinPath("qlcmd"), "T"};
  spec.env = env;
  spec.cwd = drives.C().string();
  ChildProcess qlcmd;
  ASSERT_TRUE(qlcmd.Start(spec));
  const pid_t shell = qlcmd.pid();
  // Wait until the program runs, its own sleep started.
  pid_t program = 0;
  const bool running = test::Eventually([&] {
    program = ChildOf(shell);
    return program != 0 && ChildOf(program) != 0;
  });
  if (!running) {
    kill(shell, SIGKILL);
    qlcmd.Wait();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  ASSERT_TRUE(running) << "the program never started";
  const pid_t sleeper = ChildOf(program);
  kill(shell, SIGTERM);
  EXPECT_EQ(qlcmd.Wait().signal, SIGTERM);
  // The program was ended, not waited for: it never wrote its file.
  EXPECT_FALSE(std::filesystem::exists(finished));
  // The session cleaned up on its way out: no private folder is left.
  EXPECT_TRUE(drives.Tree(drives.root().path() / "tmp").empty());
  kill(sleeper, SIGKILL);  // its orphaned sleep came to this process, the subreaper
  waitpid(sleeper, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace ql
