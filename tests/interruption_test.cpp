// Runs of the installer program killed at every point: the install batch is
// left as the previous run's file, the header alone or the whole new file,
// and a later run recovers from each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosText;
using test::ReadFileBytes;
using test::TempDir;

const std::string kHeader = DosText(test::kBatchHeader);
const std::string kTrailer = DosText(test::kBatchTrailer);
const std::string kTexBody = DosText(
    "C:\n"
    "cd C:\\\n"
    "unzip -x -C -o A:\\tex.zip\n"
    "cd C:\\emtex\n"
    "qlsetup A C\n");
const std::string kEverythingBody = DosText(
    "C:\n"
    "cd C:\\\n"
    "arj x -jycno A:\\*.arj\n"
    "unzip -x -C -o A:\\*.zip\n"
    "cd C:\\emtex\n"
    "qlsetup A C\n");
// A longer file than any this disk gives, so that a rewrite must cut it.
const std::string kOtherDiskBody = DosText(
    "C:\n"
    "cd C:\\\n"
    "arj x -jycno A:\\graphics.arj\n"
    "unzip -x -C -o A:\\graphics.zip\n"
    "cd C:\\emtex\n"
    "qlsetup A C\n");

// Drive A holds disk 1 with tex.zip and base.arj; drive C the destination.
class Disks {
 public:
  explicit Disks(const std::optional<std::string>& previousBatch) {
    dir_.Write("A/QUILET01.INS", DosText("1  Quillet base system\n"
                                         "tex      -        TeX program and plain format\n"));
    dir_.Write("A/TEX.ZIP", "zip");
    dir_.Write("A/BASE.ARJ", "arj");
    dir_.MakeDir("C/EMTEX/BIN");
    if (previousBatch) dir_.Write("C/EMTEX/BIN/QLSETUP.BAT", *previousBatch);
  }
  fs::path batch() const { return dir_.path() / "C/EMTEX/BIN/QLSETUP.BAT"; }
  std::optional<std::string> BatchNow() const {
    if (!fs::exists(batch())) return std::nullopt;
    return ReadFileBytes(batch());
  }
  // What \EMTEX\BIN holds besides the batch: at most the new version a
  // killed run was writing, under a name DOS never sees.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(batch().parent_path()))
      if (e.path() != batch()) names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<std::string> Env() const {
    // A leak check at the end would need ptrace itself.
    return drives_.Env({"ASAN_OPTIONS=detect_leaks=0"});
  }
  const TempDir& dir() const { return drives_.dir(); }

 private:
  test::TestDrives drives_{"AC"};
  const TempDir& dir_ = drives_.dir();
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The system calls at which the file system or the run's course can change:
// before each of them the program is killed once.
bool IsKillPoint(long call) {
  static const std::set<long> kCalls = {
      SYS_read,   SYS_write,     SYS_pwrite64, SYS_writev,    SYS_open,      SYS_openat,
      SYS_close,  SYS_ftruncate, SYS_truncate, SYS_fchmod,    SYS_fchown,    SYS_fsetxattr,
      SYS_fsync,  SYS_rename,    SYS_renameat, SYS_renameat2, SYS_link,      SYS_linkat,
      SYS_unlink, SYS_unlinkat,  SYS_mkdir,    SYS_mkdirat,   SYS_exit_group};
  return kCalls.count(call) != 0;
}

bool IsRename(long call) {
  return call == SYS_rename || call == SYS_renameat || call == SYS_renameat2;
}

struct TracedRun {
  int killPoints = 0;   // kill points the program reached
  int renames = 0;      // of them, renames
  int cuts = 0;         // and files cut short
  bool killed = false;  // killed at the one asked for
  long killedAt = -1;   // the system call it was killed before
  int exitCode = -1;    // when it ended by itself
};

// Runs ql____p a c with the keys already in its input, stopping it at every
// system call; at the killAt-th kill point (from 1; 0 for none) it is killed
// with SIGKILL before that call runs.
TracedRun RunKilledAt(const Disks& disks, const std::string& keys, int killAt) {
  std::vector<std::string> argv = {test::BinPath("ql____p"), "a", "c"};
  std::vector<std::string> env = disks.Env();
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  const std::string cwd = (disks.dir().path() / "A").string();
  int input[2];
  if (pipe(input) != 0) throw std::runtime_error("pipe");
  (void)!write(input[1], keys.data(), keys.size());
  close(input[1]);
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  close(null);
  TracedRun run;
  int status = 0;
  waitpid(pid, &status, 0);  // the SIGSTOP before execve
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
  bool started = false;  // the program's own calls, after execve
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) !=
        0)
      break;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status)) {
      run.exitCode = WEXITSTATUS(status);
      return run;
    }
    if (WIFSIGNALED(status)) return run;
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
      started = true;
      continue;
    }
    if (sig != (SIGTRAP | 0x80)) {
      deliver = sig;  // the program's own signal
      continue;
    }
    user_regs_struct regs{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    const bool entry = static_cast<long>(regs.rax) == -ENOSYS;
    const long call = static_cast<long>(regs.orig_rax);
    if (!started || !entry || !IsKillPoint(call)) continue;
    if (IsRename(call)) ++run.renames;
    if (call == SYS_ftruncate) ++run.cuts;
    if (++run.killPoints == killAt) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.killed = true;
      run.killedAt = call;
      return run;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return run;
}

struct KillCase {
  const char* name;
  std::optional<std::string> previous;  // the batch before the run; nullopt: none
  const char* keys;
  std::string whole;  // the batch the run writes
  int exitCode;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class KilledAnywhere : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledAnywhere, LeavesThePreviousFileTheHeaderOrTheWholeFile) {
  const KillCase& c = GetParam();
  // An uninterrupted run gives the whole file and counts the kill points.
  int points = 0;
  int renames = 0;
  {
    Disks disks(c.previous);
    const TracedRun run = RunKilledAt(disks, c.keys, 0);
    ASSERT_EQ(run.exitCode, c.exitCode);
    ASSERT_EQ(disks.BatchNow(), c.whole);
    points = run.killPoints;
    ASSERT_GT(points, 10);
    // Two versions, each renamed over the one before: the header, the whole
    // file; an earlier batch begins with the header and is cut to it.
    renames = run.renames;
    EXPECT_EQ(run.renames + run.cuts, 2);
    EXPECT_EQ(run.cuts, c.previous && c.previous->starts_with(kHeader) ? 1 : 0);
    EXPECT_TRUE(disks.Others().empty());
    RecordProperty("kill_points", points);
  }

  // The states seen, by name, and the first kill point that left each.
  std::map<std::string, int> seen;
  int killedAtRename = 0;
  for (int at = 1; at <= points; ++at) {
    Disks disks(c.previous);
    const TracedRun run = RunKilledAt(disks, c.keys, at);
    ASSERT_TRUE(run.killed) << "kill point " << at;
    const std::optional<std::string> left = disks.BatchNow();
    const std::vector<std::string> others = disks.Others();
    EXPECT_TRUE(others.empty() || others == std::vector<std::string>{".QLSETUP.BAT.new"})
        << "kill point " << at << " left " << others.front();
    if (IsRename(run.killedAt)) {
      // Just before a rename the new version is there, whole, beside the old.
      ++killedAtRename;
      EXPECT_EQ(others, std::vector<std::string>{".QLSETUP.BAT.new"}) << "kill point " << at;
    }
    std::string state;
    if (left == c.previous)
      state = "previous";
    else if (left == kHeader)
      state = "header";
    else if (left == c.whole)
      state = "whole";
    else
      FAIL() << "kill point " << at << " left " << left.value_or("(none)").size() << " bytes:\n"
             << left.value_or("(none)");
    seen.emplace(state, at);
  }
  EXPECT_EQ(seen.size(), 3u) << "every phase was reached";
  EXPECT_EQ(killedAtRename, renames);

  // From each state a later run gets back into the chain: it quits cleanly
  // and removes what the killed one left beside the batch.
  for (int at = 1; at <= points; ++at) {
    Disks disks(c.previous);
    ASSERT_TRUE(RunKilledAt(disks, c.keys, at).killed);
    const TracedRun again = RunKilledAt(disks, "q", 0);
    EXPECT_EQ(again.exitCode, 4) << "after kill point " << at;
    EXPECT_EQ(disks.BatchNow(), kHeader + kTrailer) << "after kill point " << at;
    EXPECT_TRUE(disks.Others().empty()) << "after kill point " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interruption, KilledAnywhere,
    ::testing::Values(
        KillCase{"FirstBatchOnTheDisk", std::nullopt, "a", kHeader + kTexBody + kTrailer, 0},
        KillCase{"ShorterThanThePrevious", kHeader + kOtherDiskBody + kTrailer, "q",
                 kHeader + kTrailer, 4},
        KillCase{"EverythingOverAQuit", kHeader + kTrailer, "y",
                 kHeader + kEverythingBody + kTrailer, 0},
        KillCase{"OverAForeignFile", std::string("@echo off\r\nrem set up by hand\r\n"), "a",
                 kHeader + kTexBody + kTrailer, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- signals while the menu waits for a key ---------------------------------

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalAtTheMenu : public ::testing::TestWithParam<SignalCase> {};

// The keys come from a pipe held open, so the run waits at the menu until
// the signal ends it.
TEST_P(SignalAtTheMenu, LeavesTheHeaderAlone) {
  const SignalCase& c = GetParam();
  Disks disks(kHeader + kOtherDiskBody + kTrailer);
  const fs::path screen = disks.dir().path() / "screen.txt";
  std::vector<std::string> argv = {test::BinPath("ql____p"), "a", "c"};
  std::vector<std::string> env = disks.Env();
  env.push_back("QLSETUP_SCREEN=" + screen.string());
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  const std::string cwd = (disks.dir().path() / "A").string();
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[1]);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  close(null);
  // The first frame is logged just before the menu's first key is awaited.
  bool atMenu = false;
  for (int i = 0; i < 20000 && !atMenu; ++i) {
    atMenu = ReadFileBytes(screen).find("\ncursor ") != std::string::npos;
    if (!atMenu) usleep(1000);
  }
  EXPECT_TRUE(atMenu);
  kill(pid, c.signal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(input[1]);
  // Under the sanitizers a crash signal ends in their report and exit code.
  if (WIFSIGNALED(status))
    EXPECT_EQ(WTERMSIG(status), c.signal);
  else
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;
  EXPECT_EQ(disks.BatchNow(), kHeader);

  const TracedRun again = RunKilledAt(disks, "a", 0);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(disks.BatchNow(), kHeader + kTexBody + kTrailer);
}

INSTANTIATE_TEST_SUITE_P(Interruption, SignalAtTheMenu,
                         ::testing::Values(SignalCase{"Kill", SIGKILL}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hangup", SIGHUP},
                                           SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Quit", SIGQUIT},
                                           SignalCase{"Segfault", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the chain through the real front end and interpreter --------------------

// The installer's process, a child of the front end, once it waits at the
// menu (its first frame is written); -1 when it never got there.
pid_t InstallerAtTheMenu(pid_t frontEnd, const fs::path& screen) {
  const std::string children =
      "/proc/" + std::to_string(frontEnd) + "/task/" + std::to_string(frontEnd) + "/children";
  for (int i = 0; i < 20000; ++i) {
    if (ReadFileBytes(screen).find("\ncursor ") != std::string::npos) {
      const std::string list = ReadFileBytes(children);
      if (!list.empty()) return static_cast<pid_t>(std::stol(list));
    }
    usleep(1000);
  }
  return -1;
}

class KilledInTheChain : public ::testing::TestWithParam<SignalCase> {};

// qlsetup a c with the batch of an earlier run: the installer killed at the
// menu ends the batch without any body; the next qlsetup a c carries on.
TEST_P(KilledInTheChain, EndsTheBatchAndTheNextRunCarriesOn) {
  const SignalCase& c = GetParam();
  test::DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  ASSERT_EQ(drives.Qlsetup("Q").exitCode, 1);
  const fs::path batch = drives.C() / "EMTEX/BIN/QLSETUP.BAT";
  ASSERT_EQ(ReadFileBytes(batch), kHeader + kTrailer);

  const fs::path screen = drives.root().path() / "screen.txt";
  std::vector<std::string> argv = {test::BinPath("qlsetup"), "a", "c"};
  std::vector<std::string> env = drives.Env({"QLSETUP_SCREEN=" + screen.string()});
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  const std::string cwd = drives.C().string();
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    close(input[1]);
    close(output[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  const pid_t installer = InstallerAtTheMenu(pid, screen);
  ASSERT_GT(installer, 0);
  EXPECT_EQ(ReadFileBytes(batch), kHeader);
  kill(installer, c.signal);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(output[0]);
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The interpreter counts a killed program as ERRORLEVEL 128 + signal, so
  // line 6 ends the batch; the header has no label, nothing else runs.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << out;
  EXPECT_NE(out.find("Label not found"), std::string::npos) << out;
  EXPECT_EQ(ReadFileBytes(batch), kHeader);
  EXPECT_FALSE(fs::exists(drives.C() / "EMTEX/BIN/TEX.EXE"));

  const test::ProcessResult again = drives.Qlsetup("AQ");
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/BIN/TEX.EXE"));
  EXPECT_EQ(ReadFileBytes(batch), kHeader + kTrailer);
}

INSTANTIATE_TEST_SUITE_P(Interruption, KilledInTheChain,
                         ::testing::Values(SignalCase{"Kill", SIGKILL}, SignalCase{"Term", SIGTERM},
                                           SignalCase{"Hangup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
