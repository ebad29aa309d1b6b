#include "term/terminal_restore.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process.h"

namespace ql {
namespace {

// Signal handlers can only reach process-wide state; this is all of it.
struct RestoreState {
  bool armed = false;
  int inFd = -1;
  int outFd = -1;
  termios saved{};
  char bytes[512] = {};
  volatile sig_atomic_t length = 0;
  struct sigaction previous[NSIG] = {};
  bool installed[NSIG] = {};
  int resizePipe[2] = {-1, -1};
  volatile sig_atomic_t resized = 0;
};
RestoreState g;

// Room to handle a crash caused by running out of stack.
alignas(16) char gAltStack[64 * 1024];

// Every signal whose default action ends the process.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

bool IsFault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP;
}

void OnEndingSignal(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  WriteAll(g.outFd, g.bytes, static_cast<size_t>(g.length));
  tcsetattr(g.inFd, TCSANOW, &g.saved);
  if (g.outFd != g.inFd) tcsetattr(g.outFd, TCSANOW, &g.saved);
  sigaction(sig, &g.previous[sig], nullptr);
  // A fault comes back by itself when the handler returns, now to the
  // previous handler; a signal that was sent has to be raised again.
  if (!IsFault(sig) || info == nullptr || info->si_code <= 0) raise(sig);
  errno = savedErrno;
}

void OnResize(int) {
  const int savedErrno = errno;
  g.resized = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g.resizePipe[1], &byte, 1);
  errno = savedErrno;
}

void Install(int sig, void (*action)(int, siginfo_t*, void*), void (*handler)(int)) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction mine {};
  sigemptyset(&mine.sa_mask);
  if (action) {
    mine.sa_sigaction = action;
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK;
  } else {
    mine.sa_handler = handler;
    mine.sa_flags = SA_RESTART;
  }
  if (sigaction(sig, &mine, &g.previous[sig]) == 0) g.installed[sig] = true;
}

}  // namespace

bool ArmTerminalRestore(int inFd, int outFd, const termios& saved) {
  if (g.armed) return false;
  g.inFd = inFd;
  g.outFd = outFd;
  g.saved = saved;
  g.length = 0;
  g.resized = 0;
  if (pipe2(g.resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) g.resizePipe[0] = g.resizePipe[1] = -1;

  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t mine{};
    mine.ss_sp = gAltStack;
    mine.ss_size = sizeof gAltStack;
    sigaltstack(&mine, nullptr);
  }
  for (int sig : kEndingSignals) Install(sig, OnEndingSignal, nullptr);
  if (g.resizePipe[1] >= 0) Install(SIGWINCH, nullptr, OnResize);
  g.armed = true;
  return true;
}

void SetTerminalRestoreBytes(std::string_view bytes) {
  const size_t n = bytes.size() < sizeof g.bytes ? bytes.size() : sizeof g.bytes;
  g.length = 0;  // a signal meanwhile writes nothing rather than half
  std::memcpy(g.bytes, bytes.data(), n);
  g.length = static_cast<sig_atomic_t>(n);
}

void DisarmTerminalRestore() {
  if (!g.armed) return;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g.installed[sig]) continue;
    sigaction(sig, &g.previous[sig], nullptr);
    g.installed[sig] = false;
  }
  for (int& fd : g.resizePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  g.length = 0;
  g.armed = false;
}

int ResizeNoticeFd() {
  return g.resizePipe[0];
}

bool TakeResizeNotice() {
  char drain[64];
  while (g.resizePipe[0] >= 0 && ::read(g.resizePipe[0], drain, sizeof drain) > 0) {
  }
  const bool resized = g.resized != 0;
  g.resized = 0;
  return resized;
}

}  // namespace ql
