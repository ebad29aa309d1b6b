// Starting a host program for the interpreter: argv built here and handed to
// execve directly, never through a shell, with the DOS session's environment
// and working directory.
#pragma once

#include <string>
#include <vector>

#include "host/process.h"

namespace ql {

struct HostResult {
  bool started = false;
  int exitCode = 0;          // when it exited
  int signal = 0;            // when a signal ended it
  bool interrupted = false;  // the break key (SIGINT) came while it ran
  std::string error;         // why it could not start
};

// A termination meant for the session (SIGTERM, SIGHUP) came while a program
// ran. Thrown once the program is gone, so that what the callers made
// (private unpack folders) is cleaned up on the way out; main then ends the
// process by the same signal.
struct SessionSignalled {
  int signal;
};

// Ends the process by that signal, with its default action.
int EndBySignal(int signal);

// Runs the program to its end (see ChildProcess), with the DOS session's
// environment and working directory given in spec. While it runs, keyboard
// interrupts go to it alone and are only noted here (interrupted). Throws
// SessionSignalled, see above. With capture, its output comes as
// RunCapturing hands it over.
HostResult RunHostProcess(const ProcessSpec& spec);
HostResult RunHostProcess(const ProcessSpec& spec, const Capture& capture);

// The directory of the running executable, from /proc/self/exe.
std::string SelfDirectory();

// Replaces or adds NAME=value in an environment list.
void SetEnvEntry(std::vector<std::string>& env, const std::string& name, const std::string& value);
void RemoveEnvEntry(std::vector<std::string>& env, const std::string& name);

}  // namespace ql
