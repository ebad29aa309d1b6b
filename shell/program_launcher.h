// Running a DOS program through its host counterpart (see program_table.h):
// the DOS session's environment and working directory go to the program,
// and the DOS state it leaves behind (current drive, current directories)
// comes back. ERRORLEVEL becomes its exit code; a program that cannot be
// started gives ERRORLEVEL 255, one ended by a signal 128 + the signal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/interpreter.h"
#include "shell/program_table.h"

namespace ql {

constexpr int kCannotStartLevel = 255;

void LaunchProgram(CommandContext& ctx, const ProgramEntry& entry, const std::string& word,
                   std::string_view rest);

// The environment for a host program of the session, without any state file
// of our own parent.
std::vector<std::string> SessionEnvironment(const DosMachine& dos);

// The input a host program or an archiver reads: the session's keyboard
// when it is a terminal (the user answers what it asks), what the command
// line redirected, and otherwise an input that never yields a key, so that
// keys piped into the session stay for the installer's menu.
class ProgramInput {
 public:
  explicit ProgramInput(const CommandContext& ctx);
  ~ProgramInput();
  ProgramInput(const ProgramInput&) = delete;
  ProgramInput& operator=(const ProgramInput&) = delete;
  int fd() const { return fd_; }
  // Nothing can answer a question the program asks.
  bool keyless() const { return owned_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace ql
