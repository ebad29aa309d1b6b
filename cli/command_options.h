// The command line of every program, GNU style: long options (--name VALUE
// or --name=VALUE) first, "--" ends them; --help (-h) and --version (-V)
// for all.
// Each program adds the options it takes; the drive map's options are
// DriveOptions below. Nothing here prints or exits: the program prints what
// Parse leaves in ParsedArguments and exits with its code.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql {

struct ProgramInfo {
  std::string name;     // "qlsetup"
  std::string page;     // the program's man page (roff), the source of --help
  std::string version;  // the project version
};

struct ParsedArguments {
  std::vector<std::string> operands;
  // Set when the program ends here: the text to print, on stdout for code 0
  // (--help, --version), else on stderr.
  std::optional<int> exitCode;
  std::string output;
};

// When parsing ended the program (--help, a bad option): prints its text
// (on stdout for code 0, else on stderr) and gives the exit code.
std::optional<int> EndedByOptions(const ParsedArguments& line);

class OptionParser {
 public:
  // Gets an occurrence's value (empty for a flag); returns "" when it is
  // good, else what is wrong with it, without the option's name.
  using Take = std::function<std::string(const std::string& value)>;

  explicit OptionParser(ProgramInfo info);

  // name: "--drive"; shortName: "-h" or empty; a value-taking option has
  // takesValue set.
  void Add(const std::string& name, bool takesValue, Take take, const std::string& shortName = "");

  // operandsEndOptions: options come only before the first operand (the
  // installer's two drive arguments, a qlcmd command line); otherwise they may
  // stand anywhere among the operands. A lone "-" is an operand.
  ParsedArguments Parse(int argc, const char* const* argv, bool operandsEndOptions) const;
  // With operandsEndOptions: long options (and -h, -V) still count after
  // the operands, up to "--", for programs whose operands are DOS drive
  // arguments, none of which starts with "--".
  void AcceptLongOptionsAmongOperands() { longOptionsAmongOperands_ = true; }

  // A usage error as the program prints it: "NAME: message", the usage
  // lines and where to find more; exit code 2 goes with it.
  std::string UsageError(const std::string& message) const;
  // "qlsetup (qlsetup) 1.0.0"
  std::string VersionLine() const;
  const ProgramInfo& info() const { return info_; }

 private:
  struct Option {
    std::string name, shortName;
    bool takesValue = false;
    Take take;
  };
  ParsedArguments Fail(const std::string& message) const;

  ProgramInfo info_;
  std::vector<Option> options_;
  bool longOptionsAmongOperands_ = false;
};

// --drive L=PATH maps drive L onto a host directory (or what else the drive
// map takes, such as a disk image), --cwd L=\DOS\PATH sets
// where drive L starts, each as the environment's QLSETUP_DRIVE_L and
// QLSETUP_CWD_L do, and winning over them. A relative PATH is taken from the
// host working directory; an empty one leaves the drive unmapped, as an empty
// variable does.
// withQueue: --drive L=PATH1,PATH2,... is a queue of disks for drive L
// (qlsetup's; a path itself holding a "," is taken whole when it exists).
// Only one drive may hold a queue; the drive map gets its first disk.
struct DiskQueue {
  char letter = 0;
  std::vector<std::string> disks;  // absolute host paths, in the order given
};

class DriveOptions {
 public:
  void AddTo(OptionParser& parser, bool withCwd = true, bool withQueue = false);

  // The variables the options set (each drive once: a drive given twice is
  // refused).
  const std::map<std::string, std::string>& variables() const { return variables_; }
  // Puts them into this process's environment, over the inherited ones, so
  // the DOS machine and every program it starts see the same drive map.
  void Export() const;
  // A start-up error that names a variable set here ("QLSETUP_DRIVE_A=/x: ..."
  // or "QLSETUP_DRIVE_A: ...") names the option as given instead
  // ("--drive A=x: ...").
  std::string NameOptions(const std::string& error) const;

  // Host folders of --drive in drive-letter order, for programs that read
  // disks themselves.
  std::vector<std::pair<char, std::string>> Drives() const;

  // The queue of disks, when a --drive gave one.
  const std::optional<DiskQueue>& Queue() const { return queue_; }

  // qlsetup's (withQueue): a --drive folder that does not exist yet in a
  // folder that does, by drive letter, for the program to make when that
  // drive is the destination and to refuse otherwise.
  const std::map<char, std::string>& Missing() const { return missing_; }

 private:
  std::string Take(const std::string& option, const std::string& prefix, const std::string& value,
                   bool hostPath);

  std::map<std::string, std::string> variables_;
  std::map<std::string, std::string> given_;  // variable -> the option as typed
  bool withQueue_ = false;
  std::optional<DiskQueue> queue_;
  std::map<char, std::string> missing_;
};

// "L=VALUE" with L a letter, either case: the letter in upper case and the
// value; nullopt for anything else.
std::optional<std::pair<char, std::string>> SplitDriveAssignment(const std::string& text);

// The drives a "<source> <destination>" command line writes: bit N for the
// destination's drive letter (N = 0 for A), 0 for any other command line.
unsigned DestinationDrives(const std::vector<std::string>& args);

}  // namespace ql
