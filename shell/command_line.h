// Taking an expanded command line apart the way the DOS command interpreter
// does: the "@" that hides it, labels, redirection with "<", ">" and ">>",
// and the command word that the rest of the line belongs to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct CommandLine {
  bool quiet = false;   // began with "@": not echoed
  bool label = false;   // ":name", never executed
  bool empty = false;   // nothing to run
  bool pipe = false;    // contains "|", which this interpreter does not run
  std::string body;     // the command without its redirections
  std::string outPath;  // ">" or ">>" target, empty when none
  bool append = false;  // ">>"
  std::string inPath;   // "<" source, empty when none
};

CommandLine ParseCommandLine(std::string_view line);

// The delimiters that separate DOS command words and arguments.
bool IsDosDelimiter(char c);
// text without the delimiters it starts with.
std::string_view SkipDosDelimiters(std::string_view text);
// The next word of text (delimiters before it skipped), up to a delimiter,
// taken off text.
std::string_view TakeDosWord(std::string_view& text);

struct CommandWord {
  std::string name;  // upper case
  std::string raw;   // as written
  std::string rest;  // everything after the word, delimiter included
};

// The built-in command word: letters and digits up to the first character
// that cannot belong to a built-in name, so "cd\", "cd.." and "echo." work.
CommandWord BuiltinWord(std::string_view body);
// A program word: a DOS path up to a blank or a switch ("A:\SETUP").
CommandWord ProgramWord(std::string_view body);
// "C:" and nothing else but blanks: the drive letter in upper case, or 0.
char DriveChangeLetter(std::string_view body);

// Arguments split at DOS delimiters; a double-quoted run stays one argument,
// its quotes dropped (as a program's runtime splits its command tail).
std::vector<std::string> SplitArguments(std::string_view text);
// A batch file's %1 to %9: split at DOS delimiters only, as COMMAND.COM
// does; a quote is a character like any other ("a b" gives "a and b").
std::vector<std::string> SplitBatchArguments(std::string_view text);

// The label a GOTO names or a label line (":name", ": name") defines, as
// DOS compares them: the first word after the colon and any delimiters,
// eight characters, upper case. Empty when there is none.
std::string LabelKey(std::string_view text);

std::string_view TrimLeft(std::string_view text);
std::string_view Trim(std::string_view text);

}  // namespace ql
