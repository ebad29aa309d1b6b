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

class Output {
 public:
  explicit Output(int fd);
  int fd() const { return fd_; }
  void Write(std::string_view bytes);
  void Line(std::string_view text);  // text, then CR LF
  // The bytes as they are, for the interpreter's own terminal controls.
  void WriteRaw(std::string_view bytes);
  bool terminal() const { return terminal_; }

 private:
  int fd_;
  bool terminal_;
};

// 12,345,678
std::string GroupThousands(unsigned long long value);

// One key from the keyboard: one byte, read unbuffered; from a terminal
// without waiting for Enter and without echo. nullopt at the end of input.
std::optional<char> ReadKey(int fd);

}  // namespace ql
