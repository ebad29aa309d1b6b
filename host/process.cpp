#include "host/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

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

ssize_t ReadAllAt(int fd, void* buffer, size_t size, unsigned long long offset) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAllAt(int fd, const void* data, size_t size, unsigned long long offset) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

// In the child, between vfork and execve: async-signal-safe calls only, and
// no write to memory the caller uses (it shares the caller's).
[[noreturn]] void BecomeProgram(const ProcessSpec& spec, char* const* argv, char* const* envp,
                                const sigset_t& mask, int report, pid_t caller) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  // Only now, with default handlers. The terminations a caller holds (while
  // it writes an image back) stay its own: the child must still end by
  // them, the SIGTERM below among them.
  sigset_t childMask = mask;
  for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigdelset(&childMask, sig);
  sigprocmask(SIG_SETMASK, &childMask, nullptr);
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
    // No descriptor of the caller's (open DOS files, the terminal's) goes
    // along; a kernel without close_range gets each marked.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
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
  // Everything the child needs is made before vfork.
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
  // vfork: the child borrows this process's memory until its execve, so
  // starting it costs the same however much this process holds (a fork
  // copied the page tables: 1-3 ms here). It only calls the kernel.
  const pid_t pid = vfork();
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
  // It never ran: vfork failed, or the child reported why before it ended.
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

// RunCapturing: children started with pipes for their streams, read (and
// fed) in one poll loop until every stream has ended, then waited for.
namespace {

struct Running {
  const Capture* how = nullptr;
  ChildProcess child;
  Captured result;
  int out = -1, err = -1, in = -1;  // this side's ends, -1 once closed
  size_t fed = 0;                   // bytes of the input written
};

void CloseEnd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Pipes made, the child started, its ends closed here. false (the result
// says why) when it did not start.
bool StartCapturing(const ProcessSpec& given, Running& r) {
  ProcessSpec spec = given;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  const bool separate = !r.how->errorsWithOutput;
  const bool feeding = r.how->input.has_value();
  if (pipe2(outPipe, O_CLOEXEC) != 0 || (separate && pipe2(errPipe, O_CLOEXEC) != 0) ||
      (feeding && pipe2(inPipe, O_CLOEXEC) != 0)) {
    r.result.end.error = errno;
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  spec.out = outPipe[1];
  spec.err = separate ? errPipe[1] : outPipe[1];
  if (feeding) spec.in = inPipe[0];
  const bool started = r.child.Start(spec);
  for (int fd : {outPipe[1], errPipe[1], inPipe[0]})
    if (fd >= 0) close(fd);
  r.out = outPipe[0];
  r.err = errPipe[0];
  r.in = inPipe[1];
  if (r.in >= 0) fcntl(r.in, F_SETFL, fcntl(r.in, F_GETFL) | O_NONBLOCK);
  if (!started) {
    CloseEnd(r.out);
    CloseEnd(r.err);
    CloseEnd(r.in);
    r.result.end = r.child.Wait();
  }
  return started;
}

// Reads what one stream has; false once it has ended. holding: the sink
// keeps something back for a pause.
bool Drain(Running& r, int stream, int& fd, bool& holding) {
  char buffer[65536];
  const ssize_t n = ReadRetrying(fd, buffer, sizeof buffer);
  if (n <= 0) {
    CloseEnd(fd);
    return false;
  }
  const std::string_view bytes(buffer, static_cast<size_t>(n));
  if (r.how->onOutput)
    holding = r.how->onOutput(stream, bytes);
  else
    (stream == 1 ? r.result.out : r.result.err).append(bytes);
  if (r.how->gatherMs > 0 && n < 4096) {
    // No events asked for: only the writer's hang-up (POLLHUP) ends the wait
    // early, not the next line.
    pollfd hangUp{fd, 0, 0};
    while (poll(&hangUp, 1, r.how->gatherMs) < 0 && errno == EINTR) {
    }
  }
  return true;
}

void Feed(Running& r) {
  const std::string& input = *r.how->input;
  while (r.fed < input.size()) {
    const ssize_t n = write(r.in, input.data() + r.fed, input.size() - r.fed);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) break;  // the child stopped reading
    r.fed += static_cast<size_t>(n);
  }
  CloseEnd(r.in);
}

using Clock = std::chrono::steady_clock;

// How long poll may wait: until the first deadline, or the pause of a sink
// that holds something back; -1 for no end.
int WaitMs(const std::vector<std::unique_ptr<Running>>& all, const std::vector<bool>& holding,
           Clock::time_point start) {
  long long wait = -1;
  const auto least = [&wait](long long ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
  for (size_t i = 0; i < all.size(); ++i) {
    const Running& r = *all[i];
    if (r.out < 0 && r.err < 0) continue;
    if (holding[i]) least(r.how->pauseMs);
    if (r.how->limit.count() > 0 && !r.result.timedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + r.how->limit -
                                                                              Clock::now());
      least(std::max(0LL, static_cast<long long>(left.count())));
    }
  }
  return static_cast<int>(wait);
}

// Kills the children past their limit; calls the pauses of sinks that hold
// something back.
void OnQuiet(std::vector<std::unique_ptr<Running>>& all, std::vector<bool>& holding,
             Clock::time_point start) {
  for (size_t i = 0; i < all.size(); ++i) {
    Running& r = *all[i];
    if (r.out < 0 && r.err < 0) continue;
    if (r.how->limit.count() > 0 && !r.result.timedOut && Clock::now() >= start + r.how->limit) {
      kill(r.child.pid(), SIGKILL);
      r.result.timedOut = true;
      // What it started may still hold its streams.
      CloseEnd(r.out);
      CloseEnd(r.err);
      CloseEnd(r.in);
      holding[i] = false;
      continue;
    }
    if (holding[i] && r.how->onPause) {
      holding[i] = false;
      r.how->onPause();
    }
  }
}

void PollAll(std::vector<std::unique_ptr<Running>>& all) {
  const Clock::time_point start = Clock::now();
  std::vector<bool> holding(all.size(), false);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, int>> owners;  // which child, which stream (0 its input)
    for (size_t i = 0; i < all.size(); ++i) {
      Running& r = *all[i];
      if (r.out < 0 && r.err < 0) CloseEnd(r.in);  // nobody reads its answers any more
      const std::pair<int, int> ends[] = {{r.out, 1}, {r.err, 2}, {r.in, 0}};
      for (const auto& [fd, stream] : ends) {
        if (fd < 0) continue;
        fds.push_back({fd, static_cast<short>(stream == 0 ? POLLOUT : POLLIN), 0});
        owners.emplace_back(i, stream);
      }
    }
    if (fds.empty()) return;
    const int ready = poll(fds.data(), fds.size(), WaitMs(all, holding, start));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Nothing more is read: the children must not wait on full pipes.
      for (const std::unique_ptr<Running>& r : all) {
        CloseEnd(r->out);
        CloseEnd(r->err);
      }
      return;
    }
    if (ready == 0) {
      OnQuiet(all, holding, start);
      continue;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      const auto [i, stream] = owners[k];
      Running& r = *all[i];
      if (stream == 0) {
        Feed(r);
      } else {
        bool holds = holding[i];
        Drain(r, stream, stream == 1 ? r.out : r.err, holds);
        holding[i] = holds;
      }
    }
    OnQuiet(all, holding, start);
  }
}

// A child that stops reading its input must not end this process: while
// input is written, a broken pipe is held, and dropped if it came from
// those writes. (Children are started before: they never inherit it held.)
class HeldBrokenPipe {
 public:
  HeldBrokenPipe() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signal_, &before_);
  }
  ~HeldBrokenPipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE)) {
      const timespec now{0, 0};
      sigtimedwait(&signal_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  HeldBrokenPipe(const HeldBrokenPipe&) = delete;
  HeldBrokenPipe& operator=(const HeldBrokenPipe&) = delete;

 private:
  sigset_t signal_, before_;
  bool pendingBefore_ = false;
};

std::vector<Captured> RunAll(const std::vector<ProcessSpec>& specs,
                             const std::vector<const Capture*>& hows) {
  std::vector<std::unique_ptr<Running>> all;
  bool feeding = false;
  for (size_t i = 0; i < specs.size(); ++i) {
    all.push_back(std::make_unique<Running>());
    all.back()->how = hows[i];
    StartCapturing(specs[i], *all.back());
    feeding |= hows[i]->input.has_value();
  }
  {
    std::optional<HeldBrokenPipe> held;
    if (feeding) held.emplace();
    PollAll(all);
    for (std::unique_ptr<Running>& r : all) CloseEnd(r->in);
  }
  std::vector<Captured> results;
  for (std::unique_ptr<Running>& r : all) {
    if (r->result.end.error == 0 || r->result.end.started) r->result.end = r->child.Wait();
    results.push_back(std::move(r->result));
  }
  return results;
}

}  // namespace

Captured RunCapturing(const ProcessSpec& spec, const Capture& capture) {
  return RunAll({spec}, {&capture}).front();
}

std::vector<Captured> RunCapturing(const std::vector<ProcessSpec>& specs) {
  static const Capture kept;
  return RunAll(specs, std::vector<const Capture*>(specs.size(), &kept));
}

}  // namespace ql
