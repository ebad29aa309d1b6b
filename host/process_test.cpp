#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/test_support.h"

namespace ql {
namespace {

// What a program wrote on its standard output (and errors, when err is -1:
// both go to the same place).
struct InMemory {
  ProcessEnd end;
  std::string out;
};

InMemory RunToMemory(ProcessSpec spec, bool errorsToo = true) {
  const int fd = memfd_create("out", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  spec.out = fd;
  if (errorsToo) spec.err = fd;
  InMemory c;
  c.end = RunProcess(spec);
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ReadRetrying(fd, buffer, sizeof buffer)) > 0;)
    c.out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return c;
}

struct StartCase {
  const char* name = "";
  std::vector<std::string> argv = {};
  std::vector<std::string> env = {};
  const char* cwd = "";  // relative to a fresh temporary folder; nullptr: the caller's
  bool started = true;
  int error = 0;
  int exitCode = 0;
  int signal = 0;
  const char* out = "";
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class Start : public ::testing::TestWithParam<StartCase> {};

// argv reaches execve as it is (no shell reads it), the environment is
// exactly the one given, and the working directory is the one named.
TEST_P(Start, RunsTheProgramAsGivenAndSaysHowItEnded) {
  const StartCase& c = GetParam();
  test::TempDir dir;
  dir.MakeDir("work");
  ProcessSpec spec;
  spec.argv = c.argv;
  spec.env = c.env;
  if (c.cwd) spec.cwd = (dir.path() / c.cwd).string();
  const InMemory got = RunToMemory(spec);
  EXPECT_EQ(got.end.started, c.started);
  EXPECT_EQ(got.end.error, c.error) << std::strerror(got.end.error);
  EXPECT_EQ(got.end.exitCode, c.exitCode);
  EXPECT_EQ(got.end.signal, c.signal);
  EXPECT_EQ(got.end.forwarded, 0);
  std::string out = c.out;
  const size_t at = out.find("DIR");
  if (at != std::string::npos) out.replace(at, 3, dir.path().string());
  EXPECT_EQ(got.out, out);
}

INSTANTIATE_TEST_SUITE_P(
    Process, Start,
    ::testing::Values(
        StartCase{
            .name = "ArgumentsAsGiven",
            .argv = {"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "; rm -rf /"},
            .out = "[a b][$HOME][; rm -rf /]"},
        StartCase{.name = "ExactlyThisEnvironment",
                  .argv = {"/usr/bin/env"},
                  .env = {"B=2", "A=1"},
                  .out = "B=2\nA=1\n"},
        StartCase{
            .name = "InTheFolderNamed", .argv = {"/bin/pwd"}, .cwd = "work", .out = "DIR/work\n"},
        StartCase{.name = "ExitCode", .argv = {"/bin/sh", "-c", "exit 7"}, .exitCode = 7},
        StartCase{.name = "KilledBySignal",
                  .argv = {"/bin/sh", "-c", "kill -TERM $$"},
                  .signal = SIGTERM},
        StartCase{.name = "MissingProgram",
                  .argv = {"/nonexistent/program"},
                  .started = false,
                  .error = ENOENT},
        StartCase{
            .name = "NotAProgram", .argv = {"/etc/passwd"}, .started = false, .error = EACCES},
        StartCase{.name = "MissingFolder",
                  .argv = {"/bin/true"},
                  .cwd = "no such folder",
                  .started = false,
                  .error = ENOENT},
        StartCase{.name = "NoArguments", .argv = {}, .started = false, .error = ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

ProcessSpec Shell(const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  spec.env = {"PATH=/usr/bin:/bin"};
  return spec;
}

// Output and errors kept apart, or together in the order written; input
// fed while the output is read, so that neither pipe fills.
TEST(Capturing, KeepsWhatTheProgramWritesAndFeedsItsInput) {
  const Captured apart = RunCapturing(Shell("echo out; echo err >&2; exit 3"));
  EXPECT_TRUE(apart.end.started);
  EXPECT_EQ(apart.end.exitCode, 3);
  EXPECT_EQ(apart.out, "out\n");
  EXPECT_EQ(apart.err, "err\n");

  Capture together;
  together.errorsWithOutput = true;
  const Captured one = RunCapturing(Shell("echo a; echo b >&2; echo c"), together);
  EXPECT_EQ(one.out, "a\nb\nc\n");
  EXPECT_EQ(one.err, "");

  Capture fed;
  fed.input = std::string(3 << 20, 'x') + "end";
  const Captured echoed = RunCapturing(Shell("cat; echo done >&2"), fed);
  EXPECT_EQ(echoed.out, *fed.input);
  EXPECT_EQ(echoed.err, "done\n");

  // A program that never reads its input ends as it would: no broken pipe
  // ends the caller, which takes them as they come.
  struct sigaction fatal {
  }, before{};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &before);
  const Captured ignored = RunCapturing(Shell("exec 0<&-; echo ok"), fed);
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(ignored.end.exitCode, 0);
  EXPECT_EQ(ignored.out, "ok\n");

  ProcessSpec missing;
  missing.argv = {"/nonexistent/program"};
  const Captured none = RunCapturing(missing);
  EXPECT_FALSE(none.end.started);
  EXPECT_EQ(none.end.error, ENOENT);
}

// Output handed over as it comes: a question without its line end is
// shown at the pause after it, before the program goes on.
TEST(Capturing, HandsOverOutputAsItComesAndTellsOfPauses) {
  std::string seen;
  std::vector<std::string> atPauses;
  Capture live;
  live.onOutput = [&seen](int stream, std::string_view bytes) {
    seen += (stream == 1 ? "" : "!") + std::string(bytes);
    return !seen.empty() && seen.back() != '\n';
  };
  live.onPause = [&] { atPauses.push_back(seen); };
  const Captured run =
      RunCapturing(Shell("printf 'Go on? '; sleep 0.3; echo yes; echo no >&2"), live);
  EXPECT_EQ(run.end.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(seen, "Go on? yes\n!no\n");
  ASSERT_EQ(atPauses.size(), 1u);
  EXPECT_EQ(atPauses[0], "Go on? ");
}

// Lines written apart gather while the program runs, a read for several;
// the wait for more ends as soon as the program has ended.
TEST(Capturing, LinesGatherAndTheWaitEndsWithTheProgram) {
  std::vector<std::string> reads;
  Capture gathering;
  gathering.onOutput = [&reads](int, std::string_view bytes) {
    reads.emplace_back(bytes);
    return false;
  };
  gathering.gatherMs = 300;
  const Captured lines =
      RunCapturing(Shell("for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.05; done"), gathering);
  EXPECT_EQ(lines.end.exitCode, 0);
  std::string all;
  for (const std::string& read : reads) all += read;
  EXPECT_EQ(all, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_LT(reads.size(), 10u);

  reads.clear();
  gathering.gatherMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  const Captured one = RunCapturing(Shell("echo one"), gathering);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(one.end.exitCode, 0);
  EXPECT_EQ(reads, (std::vector<std::string>{"one\n"}));
}

// A limit kills a program that runs on, even one whose own child keeps
// its output open.
TEST(Capturing, AProgramPastItsLimitIsKilled) {
  Capture limited;
  limited.limit = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  const Captured run = RunCapturing(Shell("echo started; sleep 30 & sleep 30"), limited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.end.signal, SIGKILL);
  EXPECT_EQ(run.out, "started\n");
}

// Several programs at once, each with its own output: together they take
// about as long as the slowest.
TEST(Capturing, SeveralAtOnce) {
  std::vector<ProcessSpec> specs;
  for (int i = 0; i < 4; ++i)
    specs.push_back(Shell("sleep 0.2; echo " + std::to_string(i) + "; echo e" + std::to_string(i) +
                          " >&2; exit " + std::to_string(i)));
  specs.emplace_back();
  specs.back().argv = {"/nonexistent/program"};
  const std::vector<Captured> runs = RunCapturing(specs);
  ASSERT_EQ(runs.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(runs[i].end.exitCode, i);
    EXPECT_EQ(runs[i].out, std::to_string(i) + "\n");
    EXPECT_EQ(runs[i].err, "e" + std::to_string(i) + "\n");
  }
  EXPECT_FALSE(runs[4].end.started);
}

// The masks of /proc/self/status, as hex text.
std::string StatusLine(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + ":\t");
  if (at == std::string::npos) return "";
  return status.substr(at + name.size() + 2, status.find('\n', at) - at - name.size() - 2);
}

// The child starts with every signal at its default action, whatever the
// caller handles or ignores, and with the caller's signal mask but for the
// terminations, which a caller may hold and its child must still end by.
TEST(Process, TheChildStartsWithDefaultSignalHandlersAndTheCallersMask) {
  struct sigaction handler {
  }, ignore{}, oldUsr1{}, oldPipe{}, oldInt{};
  handler.sa_handler = [](int) {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &handler, &oldUsr1);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGINT, &ignore, &oldInt);
  sigset_t usr2, before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&usr2, sig);
  sigprocmask(SIG_BLOCK, &usr2, &before);

  ProcessSpec spec;
  spec.argv = {"/bin/cat", "/proc/self/status"};
  const InMemory got = RunToMemory(spec);

  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  ASSERT_TRUE(got.end.started);
  EXPECT_EQ(StatusLine(got.out, "SigIgn"), "0000000000000000");
  EXPECT_EQ(StatusLine(got.out, "SigCgt"), "0000000000000000");
  char mask[17];
  std::snprintf(mask, sizeof mask, "%016llx", 1ULL << (SIGUSR2 - 1));
  EXPECT_EQ(StatusLine(got.out, "SigBlk"), mask);
  // The caller's own handlers are as they were.
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, oldUsr1.sa_handler);
}

// Only the three standard streams go along, whatever the caller has open.
TEST(Process, NoOtherDescriptorGoesAlong) {
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(dup2(leaked, 57), 57);
  ProcessSpec spec;
  spec.argv = {"/bin/ls", "/proc/self/fd"};
  const InMemory got = RunToMemory(spec, false);
  close(57);
  close(leaked);
  ASSERT_TRUE(got.end.started);
  EXPECT_EQ(got.end.exitCode, 0);
  // 3 is ls's own listing of the folder.
  EXPECT_EQ(got.out, "0\n1\n2\n3\n");
}

TEST(Process, TheNullDeviceForAStream) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "readlink /proc/self/fd/0; echo lost >&2"};
  spec.in = ProcessSpec::kNullDevice;
  spec.err = ProcessSpec::kNullDevice;
  const InMemory got = RunToMemory(spec, false);
  EXPECT_EQ(got.end.exitCode, 0);
  EXPECT_EQ(got.out, "/dev/null\n");
}

// A standard stream may come from another of the three: out and errors
// swapped reach the places given, not each other's.
TEST(Process, StreamsMayComeFromOneAnother) {
  test::TempDir dir;
  const std::string script = "echo to-out; echo to-err >&2";
  // Run in a child of the test so that its own 1 and 2 can be swapped.
  const std::string outFile = (dir.path() / "out").string();
  const std::string errFile = (dir.path() / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int a = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int b = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (a < 0 || b < 0 || dup2(a, 2) < 0 || dup2(b, 1) < 0) _exit(100);
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    spec.out = 2;  // the file "out"
    spec.err = 1;  // the file "err"
    const ProcessEnd end = RunProcess(spec);
    _exit(end.started ? end.exitCode : 101);
  }
  int status = 0;
  ASSERT_EQ(RetryOnSignal([&] { return waitpid(pid, &status, 0); }), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::ReadFileBytes(outFile), "to-out\n");
  EXPECT_EQ(test::ReadFileBytes(errFile), "to-err\n");
}

// With forwardTermination, a SIGTERM sent to the caller while the child
// runs ends the child and is reported once it is gone; keyboard interrupts
// are the child's alone meanwhile; afterwards the caller's handlers are back.
TEST(Process, TerminationIsPassedOnToTheChild) {
  static volatile sig_atomic_t callerTerm = 0;
  struct sigaction mine {
  }, oldTerm{}, oldInt{};
  mine.sa_handler = [](int) { callerTerm = 1; };
  sigaction(SIGTERM, &mine, &oldTerm);
  sigaction(SIGINT, &mine, &oldInt);

  ProcessSpec spec;
  spec.argv = {"/bin/sleep", "20"};
  spec.forwardTermination = true;
  ChildProcess child;
  ASSERT_TRUE(child.Start(spec));
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  // A keyboard interrupt is the child's: the caller only notes it.
  EXPECT_NE(during.sa_handler, mine.sa_handler);
  EXPECT_NE(during.sa_handler, SIG_DFL);
  kill(getpid(), SIGINT);
  const auto began = std::chrono::steady_clock::now();
  kill(getpid(), SIGTERM);
  const ProcessEnd end = child.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(end.forwarded, SIGTERM);
  EXPECT_TRUE(end.interrupted);
  EXPECT_EQ(callerTerm, 0);  // the caller's own handlers never ran
}

// A signal that interrupts a read or a write (a handler without
// SA_RESTART, arriving every millisecond) neither cuts nor loses bytes.
TEST(Process, ReadAndWriteCarryOnAfterSignals) {
  struct sigaction tick {
  }, old{};
  tick.sa_handler = [](int) {};  // no SA_RESTART: calls fail with EINTR
  sigaction(SIGALRM, &tick, &old);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  // The reader does not take the ticks: only this thread's calls are cut.
  sigset_t alarm, before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &before);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the writer blocks first
    char buffer[1000];
    for (ssize_t n; (n = ReadRetrying(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  itimerval every{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  EXPECT_TRUE(WriteAll(fds[1], sent));
  close(fds[1]);
  reader.join();

  // And a read cut by signals while it waits still gives the bytes.
  ASSERT_EQ(pipe(fds), 0);
  pthread_sigmask(SIG_BLOCK, &alarm, &before);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(WriteAll(fds[1], "x"));
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  char byte = 0;
  EXPECT_EQ(ReadRetrying(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  late.join();
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(Process, OpenRetryingNeverLetsTheDescriptorGoAlong) {
  const int fd = OpenRetrying("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

// A descriptor handed over stays open, in a process of its own, while the
// process that handed it runs, and closes when that one ends: here the
// write end of a pipe, whose reader sees the end only then.
TEST(Process, ADescriptorHandedOverClosesAfterTheProcessEnds) {
  int handed[2], hold[2];
  ASSERT_EQ(pipe2(handed, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(handed[0]);
    close(hold[1]);
    CloseAfterExit(handed[1]);
    char byte;
    while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(handed[1]);
  close(hold[0]);
  pollfd reader{handed[0], POLLIN, 0};
  // Still open although the process closed its own copy.
  EXPECT_EQ(poll(&reader, 1, 200), 0);
  close(hold[1]);  // the process ends now
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(poll(&reader, 1, 10000), 1);
  char byte;
  EXPECT_EQ(read(handed[0], &byte, 1), 0);
  close(handed[0]);
}

TEST(Process, FindsProgramsOnTheHostPathOnly) {
  EXPECT_EQ(FindHostProgram("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(FindHostProgram("sh", ":relative:"), std::nullopt);  // never the working directory
  EXPECT_EQ(FindHostProgram("/bin/sh", ""), "/bin/sh");
  EXPECT_EQ(FindHostProgram("no-such-program-here", "/bin:/usr/bin"), std::nullopt);
}

// Positioned reads and writes move every byte; a read past the end gives
// what there is.
TEST(Process, ReadsAndWritesAtAnOffsetWhole) {
  test::TempDir dir;
  const int fd = OpenRetrying((dir.path() / "f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string data(100000, 'x');
  ASSERT_TRUE(WriteAllAt(fd, data.data(), data.size(), 4096));
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(ReadAllAt(fd, back.data(), back.size(), 4096), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(back.substr(0, data.size()), data);
  char head[4096];
  EXPECT_EQ(ReadAllAt(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), std::string(sizeof head, '\0'));  // a hole
  EXPECT_EQ(ReadAllAt(fd, head, sizeof head, 1 << 20), 0);
  close(fd);
  EXPECT_EQ(ReadAllAt(fd, head, sizeof head, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace ql
