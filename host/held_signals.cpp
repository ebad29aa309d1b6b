#include "host/held_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <ctime>

namespace ql {

namespace {

constexpr int kEnding[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  return set;
}

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(unsigned long long[16]));

HeldTerminations::HeldTerminations() {
  const sigset_t set = EndingSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  std::memcpy(saved_, &before, sizeof before);
}

HeldTerminations::~HeldTerminations() {
  sigset_t before;
  std::memcpy(&before, saved_, sizeof before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

int HeldTerminations::Take() {
  const sigset_t set = EndingSet();
  const timespec now{0, 0};
  int taken = 0;
  // Every one waiting goes, the first reported.
  for (int sig; (sig = sigtimedwait(&set, nullptr, &now)) > 0;)
    if (taken == 0) taken = sig;
  return taken;
}

int PendingTermination() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : kEnding)
    if (sigismember(&pending, sig)) return sig;
  return 0;
}

std::thread QuietThread(std::function<void()> work) {
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  std::thread thread(std::move(work));
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return thread;
}

}  // namespace ql
