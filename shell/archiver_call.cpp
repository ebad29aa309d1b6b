#include "shell/archiver_call.h"

#include <cctype>

#include "dos/dos_name.h"

namespace ql {

namespace {

std::string ToLowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Switches that would make the host program write elsewhere than into its
// working directory: unzip's -d (taken over here) and -: (allows ".."), arj's
// work and target directory switches.
bool UnsafeSwitch(ProgramKind kind, const std::string& option) {
  const std::string lower = ToLowerAscii(option);
  // unzip takes its target glued to the switch too ("-d/tmp"); the lone
  // "-d" is handled by the caller, which resolves its folder on the drive.
  if (kind == ProgramKind::Unzip)
    return lower.find(':') != std::string::npos || option.find('d') != std::string::npos;
  return lower.starts_with("-w") || lower.starts_with("-jw") || lower.starts_with("-h");
}

}  // namespace

ArchiverCall ParseArchiverCall(ProgramKind kind, const std::vector<std::string>& args) {
  ArchiverCall call;
  bool haveCommand = kind != ProgramKind::Arj;
  bool haveArchive = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool option = arg.size() > 1 && arg[0] == '-';
    if (option && kind == ProgramKind::Unzip && arg == "-d") {
      if (i + 1 < args.size()) call.target = args[++i];
      continue;
    }
    if (option && UnsafeSwitch(kind, arg)) {
      call.error = "the switch " + arg + " is not allowed here";
      return call;
    }
    if (!haveArchive && option) {
      call.options.push_back(arg);
    } else if (!haveCommand) {
      call.command = DosUpper(arg);
      haveCommand = true;
    } else if (!haveArchive) {
      call.archive = arg;
      haveArchive = true;
    } else if (kind == ProgramKind::Arj && call.target.empty() && call.members.empty() &&
               !arg.empty() && (arg.back() == '\\' || arg.back() == '/' || arg.back() == ':')) {
      call.target = arg;  // arj's base directory, resolved on the drive
    } else {
      call.members.push_back(arg);
    }
  }
  if (!haveCommand) {
    call.error = "no command given";
  } else if (kind == ProgramKind::Arj && call.command != "X" && call.command != "E" &&
             call.command != "L" && call.command != "V" && call.command != "T") {
    call.error = "only the commands X, E, L, V and T are run on this host";
  } else if (!haveArchive) {
    call.error = "no archive given";
  }
  return call;
}

bool ArjYesGiven(const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const std::string lower = ToLowerAscii(option);
    if (lower == "-y" || lower == "-y+" || lower == "-y-") return true;
  }
  return false;
}

bool IsWorkingCode(int code) {
  return code == 0 || code == 1;  // both tools: 1 is a warning, the files are there
}

std::string ReasonForExitCode(ProgramKind kind, int code) {
  if (kind == ProgramKind::Unzip && code == 50) return "disk full";
  if (kind == ProgramKind::Arj && code == 5) return "disk full";
  if (kind == ProgramKind::Arj && code == 3) return "CRC error";
  if (kind == ProgramKind::Unzip && code == 51) return "unexpected end of the archive";
  return {};
}

bool ExtractsFiles(ProgramKind kind, const ArchiverCall& call) {
  if (kind == ProgramKind::Arj) return call.command == "X" || call.command == "E";
  for (const std::string& option : call.options)
    if (option.find_first_of("ltvpzZ", 1) != std::string::npos) return false;
  return true;
}

}  // namespace ql
