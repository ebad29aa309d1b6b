#include "host/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

extern char** environ;

namespace ql {

ssize_t ReadRetrying(int fd, void* buffer, size_t size) {
  return RetryOnSignal([&] { return ::read(fd, buffer, size); });
}

bool WriteAll(int fd, const void* data, size_t size, size_t* written) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // a file that takes nothing more
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    if (written) *written += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  return WriteAll(fd, bytes.data(), bytes.size());
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryOnSignal([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

namespace {

// The one piece of process-wide state: a signal handler can reach nothing
// else. One child at a time has its caller's terminations passed on.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gForwarded = 0;
volatile sig_atomic_t gInterrupted = 0;
bool gForwarding = false;
struct sigaction gOldInt, gOldQuit, gOldTerm, gOldHup;

void NoteInterrupt(int) {
  gInterrupted = 1;
}

void ForwardSignal(int sig) {
  const int saved = errno;
  gForwarded = sig;
  if (gChild > 0) kill(static_cast<pid_t>(gChild), sig);
  errno = saved;
}

// Called with every signal held.
bool StartForwarding() {
  if (gForwarding) return false;
  struct sigaction ignore {
  }, forward{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  // The keyboard's interrupt is the child's; the caller only notes it (one
  // it ignored stays ignored).
  struct sigaction note {};
  note.sa_handler = NoteInterrupt;
  sigemptyset(&note.sa_mask);
  sigaction(SIGINT, nullptr, &gOldInt);
  sigaction(SIGINT, gOldInt.sa_handler == SIG_IGN ? &ignore : &note, nullptr);
  gInterrupted = 0;
  sigaction(SIGQUIT, &ignore, &gOldQuit);
  sigaction(SIGTERM, &forward, &gOldTerm);
  sigaction(SIGHUP, &forward, &gOldHup);
  gChild = 0;
  gForwarded = 0;
  gForwarding = true;
  return true;
}

// The signal passed on meanwhile, or 0.
int StopForwarding() {
  gChild = 0;
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGQUIT, &gOldQuit, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
  sigaction(SIGHUP, &gOldHup, nullptr);
  gForwarding = false;
  return gForwarded;
}

// In the child, between fork and execve: async-signal-safe calls only.
[[noreturn]] void BecomeProgram(const ProcessSpec& spec, char* const* argv, char* const* envp,
                                const sigset_t& mask, int report, pid_t caller) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);  // only now, with default handlers
  // The child ends with its caller, however the caller ends (a SIGKILL
  // passes nothing on): SIGTERM, which a program of the chain meets by
  // giving the terminal back. It survives execve; a caller already gone
  // before it was set shows as another parent.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != caller) _exit(128 + SIGTERM);
  int failure = 0;
  // A source that is itself one of the three targets is moved out of the way
  // first, so that no dup2 overwrites a source still to be used.
  int fds[3] = {spec.in, spec.out, spec.err};
  for (int target = 0; target < 3 && failure == 0; ++target)
    if (fds[target] >= 0 && fds[target] < 3 && fds[target] != target) {
      fds[target] = fcntl(fds[target], F_DUPFD, 3);
      if (fds[target] < 0) failure = errno;
    }
  for (int target = 0; target < 3 && failure == 0; ++target)
    if (fds[target] == ProcessSpec::kNullDevice) {
      fds[target] = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fds[target] < 0) {
        failure = errno;
      } else if (fds[target] < 3 && fds[target] != target) {
        // A free standard number (the caller had it closed) stays free.
        const int moved = fcntl(fds[target], F_DUPFD, 3);
        if (moved < 0) failure = errno;
        close(fds[target]);
        fds[target] = moved;
      }
    }
  for (int target = 0; target < 3 && failure == 0; ++target) {
    if (fds[target] == target) {
      const int flags = fcntl(target, F_GETFD);
      if (flags >= 0) fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
    } else if (dup2(fds[target], target) < 0) {
      failure = errno;
    }
  }
  if (failure == 0 && !spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) failure = errno;
  if (failure == 0) {
    // No descriptor of the caller's (open DOS files, the terminal's) goes along.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(argv[0], argv, envp);
    failure = errno;
  }
  WriteAll(report, &failure, sizeof failure);
  _exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waited_) Wait();
}

bool ChildProcess::Start(const ProcessSpec& spec) {
  result_ = {};
  waited_ = false;
  pid_ = -1;
  if (spec.argv.empty()) {
    result_.error = ENOENT;
    return false;
  }
  // Everything the child needs is made before fork.
  std::vector<char*> argv, envp;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result_.error = errno;
    return false;
  }
  // Signals wait until the child has set its handlers back: until then it
  // carries ours, which would restore the terminal or wake the display.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  forwarding_ = spec.forwardTermination && StartForwarding();
  const pid_t caller = getpid();
  const pid_t pid = fork();
  if (pid == 0) BecomeProgram(spec, argv.data(), envp.data(), before, report[1], caller);
  const int forkError = errno;
  if (pid > 0 && forwarding_) gChild = pid;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  int failure = 0;
  const ssize_t n = pid < 0 ? 0 : ReadRetrying(report[0], &failure, sizeof failure);
  close(report[0]);
  if (pid > 0 && n != static_cast<ssize_t>(sizeof failure)) {
    pid_ = pid;
    result_.started = true;
    return true;
  }
  // It never ran: fork failed, or the child reported why before it ended.
  if (pid > 0) {
    int status = 0;
    RetryOnSignal([&] { return waitpid(pid, &status, 0); });
  }
  result_.error = pid < 0 ? forkError : failure;
  if (forwarding_) result_.forwarded = StopForwarding();
  forwarding_ = false;
  waited_ = true;
  return false;
}

ProcessEnd ChildProcess::Wait() {
  if (waited_ || pid_ <= 0) return result_;
  int status = 0;
  if (RetryOnSignal([&] { return waitpid(pid_, &status, 0); }) == pid_) {
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  if (forwarding_) {
    result_.forwarded = StopForwarding();
    result_.interrupted = gInterrupted != 0;
  }
  forwarding_ = false;
  waited_ = true;
  return result_;
}

ProcessEnd RunProcess(const ProcessSpec& spec) {
  ChildProcess child;
  child.Start(spec);
  return child.Wait();
}

void KeepWriteFailuresAsErrors(bool brokenPipes) {
  std::signal(SIGXFSZ, SIG_IGN);
  if (brokenPipes) std::signal(SIGPIPE, SIG_IGN);
}

void CloseAfterExit(int fd) {
  int alive[2];
  if (fd < 0 || pipe2(alive, O_CLOEXEC) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    // Signals stay blocked; nothing but the end of the caller wakes it.
    setsid();
    const int low = std::min(fd, alive[0]), high = std::max(fd, alive[0]);
    if (low > 0) close_range(0, static_cast<unsigned>(low) - 1, 0);
    if (high > low + 1)
      close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
    char byte;
    while (read(alive[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
    _exit(0);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(alive[0]);
  // The write end stays open until this process ends: that end is the cue.
  if (pid < 0) close(alive[1]);
  close(fd);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindHostProgram(const std::string& name, const std::string& hostPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= hostPath.size()) {
    std::size_t end = hostPath.find(':', start);
    if (end == std::string::npos) end = hostPath.size();
    const std::string dir = hostPath.substr(start, end - start);
    // An empty entry would mean the working directory: a DOS drive. Never.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace ql
