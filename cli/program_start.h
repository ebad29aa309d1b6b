// The first lines of each program of the chain (qlsetup, qlcmd, ql____p):
// failed writes kept as errors (never SIGPIPE or SIGXFSZ), the command line
// parsed with the drive map's options and the program's own, and the drive
// map put into the environment, so that the DOS machine and every program
// it starts see the same drives.
#pragma once

#include <optional>

#include "cli/command_options.h"

namespace ql {

class ProgramStart {
 public:
  struct Settings {
    bool withCwd = true;
    bool withQueue = false;                 // qlsetup's --drive L=DISK1,DISK2
    bool longOptionsAmongOperands = false;  // qlsetup's long options after its arguments
  };
  ProgramStart(ProgramInfo info, Settings settings);
  ProgramStart(const ProgramStart&) = delete;
  ProgramStart& operator=(const ProgramStart&) = delete;

  // Where the program adds its own options before Parse.
  OptionParser& parser() { return parser_; }
  // The exit code when the command line ends the program (--help, a bad
  // option: its text printed), else nullopt with the drive map exported.
  std::optional<int> Parse(int argc, const char* const* argv);

  const ParsedArguments& line() const { return line_; }
  const DriveOptions& drives() const { return drives_; }

 private:
  OptionParser parser_;
  DriveOptions drives_;
  ParsedArguments line_;
};

}  // namespace ql
