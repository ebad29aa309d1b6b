// The signals that end a session (SIGINT, SIGQUIT, SIGTERM, SIGHUP) held
// while something must not be cut in the middle, such as writing a disk
// image back: one that comes meanwhile waits, the work asks whether one is
// waiting at the points where it can still stop cleanly, and the caller
// ends the process by it afterwards.
#pragma once

#include <functional>
#include <thread>

namespace ql {

class HeldTerminations {
 public:
  HeldTerminations();
  // Gives the signal mask back; a signal still waiting then acts.
  ~HeldTerminations();
  HeldTerminations(const HeldTerminations&) = delete;
  HeldTerminations& operator=(const HeldTerminations&) = delete;
  // Takes the waiting signal, so that it does not act at the end: the
  // caller ends the process by it. 0 when none waits.
  int Take();

 private:
  unsigned long long saved_[16] = {};  // the sigset_t before
};

// The ending signal that waits while held (see HeldTerminations), or 0.
// Safe anywhere: 0 whenever nothing holds them.
int PendingTermination();

// Starts a thread that no signal is delivered to: the process's own
// handling of terminations stays with its main thread.
std::thread QuietThread(std::function<void()> work);

}  // namespace ql
