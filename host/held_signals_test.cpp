// A quiet thread takes no signal, so that a termination held by the main
// thread waits for it there.
#include "host/held_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace ql {
namespace {

TEST(QuietThread, TakesNoSignalAndLeavesTheCallersMaskAlone) {
  sigset_t before, inside, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::thread thread = QuietThread([&inside] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); });
  thread.join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    EXPECT_TRUE(sigismember(&inside, sig)) << sig;
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
  }
}

}  // namespace
}  // namespace ql
