// VER, VOL, PROMPT, BREAK, VERIFY, TRUENAME, DATE, TIME, LH/LOADHIGH, CTTY
// and CHCP: the internal commands about the machine itself.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "host/process.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string VersionLine() {
  return std::string("qlcmd version ") + QL_PROJECT_VERSION;
}

std::string DateText(const std::tm& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s %02d-%02d-%04d", kDayNames[t.tm_wday % 7], t.tm_mon + 1,
                t.tm_mday, t.tm_year + 1900);
  return buffer;
}

// " 3:45:12.34p", as DOS shows the time.
std::string TimeText(const std::tm& t, int hundredths) {
  char buffer[32];
  const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  std::snprintf(buffer, sizeof buffer, "%2d:%02d:%02d.%02d%c", hour, t.tm_min, t.tm_sec, hundredths,
                t.tm_hour < 12 ? 'a' : 'p');
  return buffer;
}

std::tm Now(int& hundredths) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  hundredths = static_cast<int>(now.tv_nsec / 10000000);
  std::tm t{};
  localtime_r(&now.tv_sec, &t);
  return t;
}

// One line typed on the keyboard, without its line end; empty at the end
// of input.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    if (ReadRetrying(fd, &c, 1) != 1 || c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

// BREAK and VERIFY: show the setting, or set it ON or OFF.
void OnOff(CommandContext& ctx, std::string_view args, const char* name, bool on,
           void (Interpreter::*set)(bool)) {
  const std::string word = DosUpper(Trim(args));
  if (word.empty()) {
    ctx.out.Line(std::string(name) + (on ? " is on" : " is off"));
  } else if (word == "ON" || word == "OFF") {
    (ctx.shell.*set)(word == "ON");
  } else {
    ctx.err.Line("Must specify ON or OFF");
  }
}

// DATE and TIME: the host's clock is shown; it is never set from DOS.
void ShowClock(CommandContext& ctx, std::string_view args, bool date) {
  int hundredths = 0;
  const std::tm now = Now(hundredths);
  const char* what = date ? "date" : "time";
  if (Trim(args).empty()) {
    ctx.out.Line(std::string("Current ") + what + " is " +
                 (date ? DateText(now) : TimeText(now, hundredths)));
    ctx.out.Write(date ? "Enter new date (mm-dd-yy): " : "Enter new time: ");
    const std::string typed(Trim(ReadLine(ctx.in)));
    ctx.out.Write("\r\n");
    if (typed.empty()) return;
  }
  ctx.err.Line(std::string("The host's clock is not set from DOS: the ") + what +
               " was not changed");
}

}  // namespace

std::string ExpandPrompt(std::string_view text, const DosMachine& dos) {
  std::string out;
  const int drive = dos.CurrentDrive();
  int hundredths = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'p':
      case 'P':
        out += std::string(1, static_cast<char>('A' + drive)) + ":\\" + dos.CurrentDirectory(drive);
        break;
      case 'n':
      case 'N':
        out += static_cast<char>('A' + drive);
        break;
      case 'g':
      case 'G':
        out += '>';
        break;
      case 'l':
      case 'L':
        out += '<';
        break;
      case 'b':
      case 'B':
        out += '|';
        break;
      case 'q':
      case 'Q':
        out += '=';
        break;
      case '$':
        out += '$';
        break;
      case '_':
        out += "\r\n";
        break;
      case 'h':
      case 'H':
        out += '\b';
        break;
      case 'e':
      case 'E':
        out += '\x1b';
        break;
      case 'v':
      case 'V':
        out += VersionLine();
        break;
      case 't':
      case 'T':
        out += TimeText(Now(hundredths), hundredths);
        break;
      case 'd':
      case 'D':
        out += DateText(Now(hundredths));
        break;
      default:
        break;  // an unknown code shows nothing, as on DOS
    }
  }
  return out;
}

void CmdVer(CommandContext& ctx, std::string_view) {
  ctx.out.Line("");
  ctx.out.Line(VersionLine());
  ctx.out.Line("");
}

void CmdVol(CommandContext& ctx, std::string_view args) {
  const std::string word(Trim(args));
  int drive = ctx.dos.CurrentDrive();
  if (!word.empty()) {
    const char letter = DriveChangeLetter(word);
    if (!letter) {
      ctx.err.Line(kNoSuchDriveMessage);
      return;
    }
    drive = letter - 'A';
  }
  if (!ctx.dos.DriveExists(drive)) {
    ctx.err.Line(kNoSuchDriveMessage);
    return;
  }
  ctx.out.Line("");
  ctx.out.Line(VolumeLine(ctx.dos, drive));
}

std::string VolumeLine(const DosMachine& dos, int drive) {
  const std::string start = std::string(" Volume in drive ") + static_cast<char>('A' + drive);
  const std::optional<std::string> label = dos.VolumeLabel(drive);
  return label ? start + " is " + *label : start + " has no label";
}

void CmdPrompt(CommandContext& ctx, std::string_view args) {
  std::string_view text = args;
  if (!text.empty() && (IsDosDelimiter(text[0]))) text.remove_prefix(1);
  if (Trim(text).empty())
    ctx.dos.SetEnv("PROMPT", std::nullopt);
  else
    ctx.dos.SetEnv("PROMPT", std::string(text));
}

void CmdBreak(CommandContext& ctx, std::string_view args) {
  OnOff(ctx, args, "BREAK", ctx.shell.breakOn(), &Interpreter::setBreak);
}

void CmdVerify(CommandContext& ctx, std::string_view args) {
  OnOff(ctx, args, "VERIFY", ctx.shell.verifyOn(), &Interpreter::setVerify);
}

void CmdTruename(CommandContext& ctx, std::string_view args) {
  const auto words = SplitArguments(args);
  const std::string path = words.empty() ? "." : words.front();
  if (HasDosWildcard(path)) {
    ctx.err.Line("File not found");
    return;
  }
  const auto parsed = ParseDosPath(path);
  const int drive = parsed && parsed->drive ? *parsed->drive : ctx.dos.CurrentDrive();
  if (!ctx.dos.DriveExists(drive)) {
    ctx.err.Line(kNoSuchDriveMessage);
    return;
  }
  if (IsDosDeviceName(path)) {
    // Devices have no directory: DOS gives them the drive and a slash.
    ctx.out.Line(std::string(1, static_cast<char>('A' + drive)) + ":/" + DosDeviceName(path));
    return;
  }
  const auto resolved = ctx.dos.Resolve(path);
  if (resolved)
    ctx.out.Line(resolved->dosPath);
  else
    ctx.err.Line("Path not found");
}

void CmdDate(CommandContext& ctx, std::string_view args) {
  ShowClock(ctx, args, true);
}

void CmdTime(CommandContext& ctx, std::string_view args) {
  ShowClock(ctx, args, false);
}

void CmdLoadHigh(CommandContext& ctx, std::string_view args) {
  // Upper memory is no matter here: /L:... and /S are passed over.
  std::string_view rest = TrimLeft(args);
  while (!rest.empty() && rest[0] == '/') {
    std::size_t end = 0;
    while (end < rest.size() && !IsDosDelimiter(rest[end])) ++end;
    rest = TrimLeft(rest.substr(end));
  }
  if (rest.empty()) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  ctx.shell.RunBody(rest, ctx, false);
}

void CmdCtty(CommandContext& ctx, std::string_view) {
  ctx.err.Line("CTTY is not supported by this command interpreter: the console stays as it is");
}

void CmdChcp(CommandContext& ctx, std::string_view args) {
  const std::string word(Trim(args));
  if (word.empty() || word == "437") {
    if (word.empty()) ctx.out.Line("Active code page: 437");
    return;
  }
  ctx.err.Line("CHCP is not supported by this command interpreter: the code page stays 437");
}

}  // namespace ql
