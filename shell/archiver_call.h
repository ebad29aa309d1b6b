// The command line a batch gives arj or unzip, read as this host runs it:
// the archive, the target directory, the switches handed on, and the
// switches refused because they would write outside the drive.
#pragma once

#include <string>
#include <vector>

#include "shell/program_table.h"

namespace ql {

// ERRORLEVEL when no archive matches or the call is refused.
constexpr int kUnzipNotFound = 9;
constexpr int kArjFatal = 2;

struct ArchiverCall {
  std::string command;               // arj's command letter
  std::vector<std::string> options;  // switches handed on
  std::string archive;               // DOS path, may hold wildcards
  std::vector<std::string> members;  // names inside the archive
  std::string target;                // DOS directory, empty for the current one
  std::string error;                 // why the call is refused; empty when it is not
};

// Switches before the archive name stay there; what follows the archive
// (member names, unzip's "-x" list) keeps its order after it.
ArchiverCall ParseArchiverCall(ProgramKind kind, const std::vector<std::string>& args);

// Whether the script's switches already answer arj's questions: -y in any
// case, or -y+ (arj toggles a doubled -y off, so one must never be added), or
// refuse to: -y-.
bool ArjYesGiven(const std::vector<std::string>& options);

// Whether the call puts files on the drive (not a listing or a test).
bool ExtractsFiles(ProgramKind kind, const ArchiverCall& call);

// Both tools: 0, or 1 for a warning, and the files are there.
bool IsWorkingCode(int code);

// What a failing exit code of the tool means, when its manual says.
std::string ReasonForExitCode(ProgramKind kind, int code);

}  // namespace ql
