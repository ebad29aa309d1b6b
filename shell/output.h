// Where the interpreter and its commands write: the console or a redirected
// file, by file descriptor, unbuffered, so output interleaves correctly with
// the programs the batch starts. DOS text: lines end with CR LF. Bytes for a
// terminal are shown as their code page 437 glyphs (UTF-8), so a DOS file's
// control bytes and escape sequences never reach the terminal as controls;
// CR, LF, tab and backspace keep their meaning. Files and pipes get the
// bytes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ql {

class Transcript;

class Output {
 public:
  explicit Output(int fd);
  int fd() const { return fd_; }
  void Write(std::string_view bytes);
  void Line(std::string_view text);  // text, then CR LF
  // The bytes as they are, for the interpreter's own terminal controls.
  void WriteRaw(std::string_view bytes);
  bool terminal() const { return terminal_; }
  // A terminal that gets plain lines: no cursor movement, no controls.
  bool plain() const;
  // What goes to the console is also written to the session's log.
  void SetTranscript(Transcript* transcript) { transcript_ = transcript; }
  Transcript* transcript() const { return transcript_; }

 private:
  int fd_;
  bool terminal_;
  Transcript* transcript_ = nullptr;
};

// Text for a terminal that gets plain lines: no byte below 32 but CR and
// LF (a tab is a blank; a backspace takes back the character before it in
// this text), the rest as code page 437 in UTF-8 or ASCII.
std::string PlainText(std::string_view bytes);

// A line as the screen ends up showing it: a backspace moves back one
// column and a carriage return to the first, and what follows overwrites
// what was there (arj's progress figures).
std::string ResolveOverstrikes(std::string_view line);

// 12,345,678
std::string GroupThousands(unsigned long long value);

// One key from the keyboard: one byte, read unbuffered; from a terminal
// without waiting for Enter and without echo. nullopt at the end of input.
// From a terminal, Ctrl-C comes back as 3 (the break key), and after Ctrl-Z
// and fg the prompt is written again on out. A SIGTERM or SIGHUP there is
// thrown as SessionSignalled once the terminal is as it was.
constexpr char kBreakKey = '\x03';
std::optional<char> ReadKey(int fd, Output* out = nullptr, std::string_view prompt = {});
// The same, waiting at most timeoutMs; timedOut tells a wait that ran out
// from the end of input.
std::optional<char> ReadKeyWithin(int fd, int timeoutMs, bool& timedOut, Output* out = nullptr,
                                  std::string_view prompt = {});

}  // namespace ql
