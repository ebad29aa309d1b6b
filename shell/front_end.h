// qlsetup as a Linux command: the mistakes its command line may hold that
// the options alone cannot see, each refused with what to type instead, and
// the exit code a script reads. (The DOS programs, ql____p and qlcmd, keep
// their DOS codes.)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_options.h"

namespace ql {

// The two arguments are DOS drives: "a", "a:" or "a:\path". When one is
// not (a host path in its place), the message with the whole command that
// maps it to a drive: the same options, a --drive for each path, drive
// letters as arguments. args: the command line after the program's name.
std::optional<std::string> HostPathArguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& operands,
                                             const DriveOptions& drives);

// Every mapped drive's host path (QLSETUP_DRIVE_L of this process's
// environment) and the disks of a queue, by drive letter.
std::map<char, std::vector<std::string>> MappedDrives(const DriveOptions& drives);

// One host folder or image behind two drives, or one inside another's
// folder: what the second would write lands in the first. The message
// naming both, or nullopt.
std::optional<std::string> SharedDrivePaths(const std::map<char, std::vector<std::string>>& drives);

// A --drive folder that does not exist yet: made when it is the
// destination's (note says so), refused for any other drive (error).
bool MakeMissingDestination(const DriveOptions& drives, const std::vector<std::string>& operands,
                            std::string& note, std::string& error);

// How a run of qlsetup ended, for its exit code.
struct FrontEndEnd {
  int lastLevel = 2;          // the chain's last ERRORLEVEL: 4 after Quit
  bool allInstalled = false;  // every session installed all it was asked to
};
// 0: ended by Quit with everything chosen installed; 1: ended by Quit, but
// something failed, was left out or could not be started, or nothing was
// installed; 2: refused or failed; 128+N when a program of the chain was
// ended by signal N. (A signal N to qlsetup itself ends it by that signal,
// which a shell reads as 128+N.)
int FrontEndExitCode(const FrontEndEnd& end);

}  // namespace ql
