#include <algorithm>

#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace {

constexpr BuiltinKind kProgram = BuiltinKind::Program;

// Sorted by name. The help texts follow DOS 5/6: what the command does, then
// its forms.
constexpr Builtin kBuiltins[] = {
    {"ATTRIB", RunAttrib,
     "Displays or changes file attributes.\n\n"
     "ATTRIB [+R | -R] [+A | -A] [+S | -S] [+H | -H] [[drive:][path]filename] [/S]\n\n"
     "  +   Sets an attribute.\n  -   Clears an attribute.\n  R   Read-only file attribute.\n"
     "  A   Archive file attribute.\n  S   System file attribute.\n"
     "  H   Hidden file attribute.\n  /S  Processes files in all directories in the "
     "specified path.",
     kProgram},
    {"BREAK", CmdBreak, "Sets or clears extended CTRL+C checking.\n\nBREAK [ON | OFF]"},
    {"CALL", CmdCall,
     "Calls one batch program from another.\n\nCALL [drive:][path]filename [batch-parameters]"},
    {"CD", CmdCd,
     "Displays the name of or changes the current directory.\n\n"
     "CHDIR [drive:][path]\nCHDIR[..]\nCD [drive:][path]\nCD[..]"},
    {"CHCP", CmdChcp, "Displays the active code page number.\n\nCHCP"},
    {"CHDIR", CmdCd,
     "Displays the name of or changes the current directory.\n\n"
     "CHDIR [drive:][path]\nCHDIR[..]\nCD [drive:][path]\nCD[..]"},
    {"CHOICE", RunChoice,
     "Waits for the user to choose one of a set of choices.\n\n"
     "CHOICE [/C[:]choices] [/N] [/S] [/T[:]c,nn] [text]\n\n"
     "/C[:]choices Specifies allowable keys. Default is YN\n"
     "/N           Do not display choices and ? at end of prompt string.\n"
     "/S           Treat choice keys as case sensitive.\n"
     "/T[:]c,nn    Default choice to c after nn seconds\n"
     "text         Prompt string to display\n\n"
     "ERRORLEVEL is set to offset of key user presses in choices.",
     kProgram},
    {"CLS", CmdCls, "Clears the screen.\n\nCLS"},
    {"COPY", CmdCopy,
     "Copies one or more files to another location.\n\n"
     "COPY [/A | /B] source [/A | /B] [+ source [/A | /B] [+ ...]] [destination [/A | /B]]\n\n"
     "  /A  Indicates an ASCII text file (the default when joining files).\n"
     "  /B  Indicates a binary file.\n\n"
     "To append files, specify a single file for destination, but multiple files\n"
     "for source (using wildcards or file1+file2+file3 format)."},
    {"CTTY", CmdCtty, "Changes the terminal device used to control your system.\n\nCTTY device"},
    {"DATE", CmdDate, "Displays the date.\n\nDATE"},
    {"DEL", CmdDel,
     "Deletes one or more files.\n\nDEL [drive:][path]filename\nERASE [drive:][path]filename"},
    {"DELTREE", RunDeltree,
     "Deletes a directory and all the subdirectories and files in it.\n\n"
     "DELTREE [/Y] [drive:]path [[drive:]path[...]]\n\n"
     "  /Y              Suppresses prompting to confirm you want to delete\n"
     "                  the subdirectory.\n"
     "  [drive:]path    Specifies the name of the directory you want to delete.",
     kProgram},
    {"DIR", CmdDir,
     "Displays a list of files and subdirectories in a directory.\n\n"
     "DIR [drive:][path][filename] [/P] [/W] [/A[[:]attributes]]\n"
     "  [/O[[:]sortorder]] [/S] [/B] [/L]\n\n"
     "  /P  Pauses after each screenful of information.\n"
     "  /W  Uses wide list format.\n"
     "  /A  Displays files with specified attributes.\n"
     "  attributes   D  Directories                R  Read-only files\n"
     "               H  Hidden files               A  Files ready for archiving\n"
     "               S  System files               -  Prefix meaning not\n"
     "  /O  List by files in sorted order.\n"
     "  sortorder    N  By name (alphabetic)       S  By size (smallest first)\n"
     "               E  By extension (alphabetic)  D  By date & time (earliest first)\n"
     "               G  Group directories first    -  Prefix to reverse order\n"
     "  /S  Displays files in specified directory and all subdirectories.\n"
     "  /B  Uses bare format (no heading information or summary).\n"
     "  /L  Uses lowercase.\n\n"
     "Switches may be preset in the DIRCMD environment variable. Override\n"
     "preset switches by prefixing any switch with - (hyphen)--for example, /-W."},
    {"ECHO", CmdEcho,
     "Displays messages, or turns command-echoing on or off.\n\n"
     "  ECHO [ON | OFF]\n  ECHO [message]\n\n"
     "Type ECHO without parameters to display the current echo setting."},
    {"ERASE", CmdDel,
     "Deletes one or more files.\n\nDEL [drive:][path]filename\nERASE [drive:][path]filename"},
    {"EXIT", CmdExit, "Quits the command interpreter.\n\nEXIT"},
    {"FOR", CmdFor,
     "Runs a specified command for each file in a set of files.\n\n"
     "FOR %variable IN (set) DO command [command-parameters]\n\n"
     "  %variable  Specifies a replaceable parameter.\n"
     "  (set)      Specifies a set of one or more files. Wildcards may be used.\n"
     "  command    Specifies the command to carry out for each file.\n\n"
     "Use %%variable instead of %variable in a batch program."},
    {"GOTO", CmdGoto,
     "Directs the command interpreter to a labelled line in a batch program.\n\nGOTO label"},
    {"IF", CmdIf,
     "Performs conditional processing in batch programs.\n\n"
     "IF [NOT] ERRORLEVEL number command\nIF [NOT] string1==string2 command\n"
     "IF [NOT] EXIST filename command"},
    {"LH", CmdLoadHigh,
     "Loads a program.\n\nLOADHIGH [drive:][path]filename [parameters]\n"
     "LH [drive:][path]filename [parameters]"},
    {"LOADHIGH", CmdLoadHigh,
     "Loads a program.\n\nLOADHIGH [drive:][path]filename [parameters]\n"
     "LH [drive:][path]filename [parameters]"},
    {"MD", CmdMd, "Creates a directory.\n\nMKDIR [drive:]path\nMD [drive:]path"},
    {"MKDIR", CmdMd, "Creates a directory.\n\nMKDIR [drive:]path\nMD [drive:]path"},
    {"MOVE", RunMove,
     "Moves files and renames files and directories.\n\n"
     "To move one or more files:\n"
     "MOVE [/Y | /-Y] [drive:][path]filename1[,...] destination\n\n"
     "To rename a directory:\n"
     "MOVE [/Y | /-Y] [drive:][path]dirname1 dirname2",
     kProgram},
    {"PATH", CmdPath,
     "Displays or sets a search path for executable files.\n\n"
     "PATH [[drive:]path[;...]]\nPATH ;"},
    {"PAUSE", CmdPause, "Suspends processing of a batch program.\n\nPAUSE"},
    {"PROMPT", CmdPrompt,
     "Changes the command prompt.\n\nPROMPT [text]\n\n"
     "  $Q   = (equal sign)\n  $$   $ (dollar sign)\n  $T   Current time\n"
     "  $D   Current date\n  $P   Current drive and path\n  $V   Version\n"
     "  $N   Current drive\n  $G   > (greater-than sign)\n  $L   < (less-than sign)\n"
     "  $B   | (pipe)\n  $H   Backspace\n  $E   Escape code\n  $_   Carriage return and "
     "linefeed"},
    {"RD", CmdRd, "Removes (deletes) a directory.\n\nRMDIR [drive:]path\nRD [drive:]path"},
    {"REM", CmdRem, "Records comments (remarks) in a batch file.\n\nREM [comment]"},
    {"REN", CmdRen,
     "Renames a file or files.\n\nRENAME [drive:][path]filename1 filename2\n"
     "REN [drive:][path]filename1 filename2"},
    {"RENAME", CmdRen,
     "Renames a file or files.\n\nRENAME [drive:][path]filename1 filename2\n"
     "REN [drive:][path]filename1 filename2"},
    {"RMDIR", CmdRd, "Removes (deletes) a directory.\n\nRMDIR [drive:]path\nRD [drive:]path"},
    {"SET", CmdSet,
     "Displays, sets, or removes environment variables.\n\n"
     "SET [variable=[string]]"},
    {"SHIFT", CmdShift,
     "Changes the position of replaceable parameters in a batch file.\n\n"
     "SHIFT"},
    {"TIME", CmdTime, "Displays the time.\n\nTIME"},
    {"TRUENAME", CmdTruename,
     "Displays the full name of a file or directory.\n\nTRUENAME [drive:][path][filename]"},
    {"TYPE", CmdType, "Displays the contents of a text file.\n\nTYPE [drive:][path]filename"},
    {"VER", CmdVer, "Displays the version of the command interpreter.\n\nVER"},
    {"VERIFY", CmdVerify,
     "Tells whether to verify that files are written correctly to a disk.\n\n"
     "VERIFY [ON | OFF]"},
    {"VOL", CmdVol, "Displays the disk volume label.\n\nVOL [drive:]"},
    {"XCOPY", RunXcopy,
     "Copies files (except hidden and system files) and directory trees.\n\n"
     "XCOPY source [destination] [/S [/E]] [/V] [/Y | /-Y]\n\n"
     "  source       Specifies the file(s) to copy.\n"
     "  destination  Specifies the location or name of new files; a name ending\n"
     "               in \\ is a directory.\n"
     "  /S           Copies directories and subdirectories except empty ones.\n"
     "  /E           Copies any subdirectories, even if empty. Use with /S.\n"
     "  /V           Verifies each new file.\n"
     "  /Y           Replaces existing files without prompting.\n"
     "  /-Y          Prompts before replacing an existing file.",
     kProgram},
};

const Builtin* Lookup(std::string_view name, BuiltinKind kind) {
  const auto it = std::lower_bound(std::begin(kBuiltins), std::end(kBuiltins), name,
                                   [](const Builtin& b, std::string_view n) { return b.name < n; });
  if (it == std::end(kBuiltins) || it->name != name || it->kind != kind) return nullptr;
  return &*it;
}

}  // namespace

std::span<const Builtin> AllBuiltins() {
  return kBuiltins;
}

const Builtin* FindBuiltin(std::string_view name) {
  return Lookup(name, BuiltinKind::Internal);
}

const Builtin* FindBuiltinProgram(std::string_view name) {
  return Lookup(name, BuiltinKind::Program);
}

bool AsksForHelp(std::string_view args) {
  return SkipDosDelimiters(TrimLeft(args)).starts_with("/?");
}

void ShowHelp(const Builtin& command, Output& out) {
  std::string_view text = command.help;
  for (;;) {
    const std::size_t end = text.find('\n');
    out.Line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace ql
