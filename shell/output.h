// Where the interpreter and its commands write: the console or a redirected
// file, by file descriptor, unbuffered, so output interleaves correctly with
// the programs the batch starts. DOS text: lines end with CR LF.
#pragma once

#include <optional>
#include <string_view>

namespace ql {

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void Write(std::string_view bytes);
  void Line(std::string_view text);  // text, then CR LF

 private:
  int fd_;
};

// One key from the keyboard: one byte, read unbuffered; from a terminal
// without waiting for Enter and without echo. nullopt at the end of input.
std::optional<char> ReadKey(int fd);

}  // namespace ql
