// Starting host programs, and the system calls around them that a signal
// may interrupt. Every program here and the tests start processes through
// ChildProcess: argv handed to execve directly, never through a shell.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Calls f again while it fails because a signal came (-1 and EINTR).
template <typename F>
auto RetryOnSignal(F f) {
  decltype(f()) r;
  do r = f();
  while (r == -1 && errno == EINTR);
  return r;
}

// read(2), again after a signal: the bytes read, 0 at the end, -1 on error.
ssize_t ReadRetrying(int fd, void* buffer, size_t size);

// Writes every byte, again after signals and short writes. false (errno
// set; ENOSPC when a write takes nothing) when a write fails; *written, when given, grows by
// what was written either way. Safe in a signal handler.
bool WriteAll(int fd, const void* data, size_t size, size_t* written = nullptr);
bool WriteAll(int fd, std::string_view bytes);

// pread(2) until size bytes are in, again after signals and short reads:
// the bytes read (fewer only at the end of the file), or -1 (errno set).
ssize_t ReadAllAt(int fd, void* buffer, size_t size, unsigned long long offset);
// pwrite(2) of every byte, again after signals and short writes. false
// (errno set; ENOSPC when a write takes nothing) when a write fails.
bool WriteAllAt(int fd, const void* data, size_t size, unsigned long long offset);

// open(2) with O_CLOEXEC added, again after a signal.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program's host path
  std::vector<std::string> env;   // NAME=VALUE, exactly these
  std::string cwd;                // empty: the caller's
  // The caller's descriptors the child gets as its standard input, output
  // and errors; kNullDevice for /dev/null. No other descriptor goes along.
  static constexpr int kNullDevice = -1;
  int in = 0, out = 1, err = 2;
  // While the child runs, keyboard interrupts (SIGINT, SIGQUIT) go to it
  // alone and a SIGTERM or SIGHUP sent to the caller is passed on to it and
  // reported by Wait, so that no program is left running without its caller.
  bool forwardTermination = false;
};

struct ProcessEnd {
  bool started = false;
  int error = 0;             // errno, when it could not start
  int exitCode = 0;          // when it exited
  int signal = 0;            // when a signal ended it
  int forwarded = 0;         // the SIGTERM or SIGHUP passed on to it, see forwardTermination
  bool interrupted = false;  // a keyboard interrupt (SIGINT) came meanwhile, see forwardTermination
};

// One child process. The child never runs one of the caller's signal
// handlers: every signal is held across vfork, and the child sets every
// handler back to its default (ignored ones too) before it takes the
// caller's signal mask.
// It gets SIGTERM when its caller ends, however that ends (the kernel's
// parent-death signal, tied to the thread that started it: start children
// from a thread that outlives them).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is waited for.
  ~ChildProcess();

  // Returns once the program runs, or with false when it cannot (vfork,
  // working directory, execve; errno in Wait's result).
  bool Start(const ProcessSpec& spec);
  pid_t pid() const { return pid_; }
  // Waits for the end, again after signals; gives the caller's signal
  // handlers back.
  ProcessEnd Wait();

 private:
  pid_t pid_ = -1;
  bool forwarding_ = false;
  bool waited_ = false;
  ProcessEnd result_;
};

// Start and Wait.
ProcessEnd RunProcess(const ProcessSpec& spec);

// What RunCapturing does with a child's standard streams: its output and
// errors always come to the caller (spec.out and spec.err are not used);
// its input is spec.in unless input is given.
struct Capture {
  // Written to its standard input, which then ends.
  std::optional<std::string> input;
  // Its errors go with its output, in the order written (as on a console).
  bool errorsWithOutput = false;
  // When given, output is handed here as it comes (stream 1 or 2) instead of
  // being kept. The answer is whether it holds some back (a line not ended)
  // and wants onPause once the child has written nothing for pauseMs.
  std::function<bool(int stream, std::string_view bytes)> onOutput;
  std::function<void()> onPause;
  int pauseMs = 40;
  // When more than zero: after a read of less than a pipe's page, wait this
  // long for more to gather (tools write a line at a time) unless the child
  // closes its end first, so its last line costs no wait.
  int gatherMs = 0;
  // When more than zero: a child still running after it is killed (SIGKILL).
  std::chrono::milliseconds limit{0};
};

struct Captured {
  ProcessEnd end;
  std::string out, err;   // what was kept
  bool timedOut = false;  // killed at the limit
};

// Runs a program to its end, reading what it writes while it runs (so that
// no pipe fills). A child that cannot start (or pipes that cannot be made)
// ends with end.started false and end.error.
Captured RunCapturing(const ProcessSpec& spec, const Capture& capture = {});
// Several programs at the same time, each one's output and errors kept.
std::vector<Captured> RunCapturing(const std::vector<ProcessSpec>& specs);

// How a program meets failed writes: a full disk or a file size limit
// comes back as a failed write, never as SIGXFSZ ending it, and with
// brokenPipes a reader gone away does too (SIGPIPE). The programs of the
// chain write to pipes they keep going after; the tools may end there.
void KeepWriteFailuresAsErrors(bool brokenPipes);

// Closes fd here, and hands it first to a process of its own that closes it
// once this process has ended: the last close of a big deleted file frees
// its blocks, which can take long (a file system that discards them), and
// nobody needs to wait for that. The process runs no program, leaves the
// terminal's session and takes no signal. When it cannot be made, the
// close here is the last.
void CloseAfterExit(int fd);

// This process's environment, as NAME=VALUE.
std::vector<std::string> CurrentEnvironment();

// A host program by name: a path with a "/" as it is, a bare name searched in
// the host's PATH (a ":"-separated list; empty and relative entries never,
// they would mean the working directory). nullopt when it is not there.
std::optional<std::string> FindHostProgram(const std::string& name, const std::string& hostPath);

}  // namespace ql
