// Keys from a terminal or a pipe, one byte read at a time (what the next
// program in a chain is to read stays unread), decoded into the console's
// key codes. An Escape that no sequence follows within a short wait is a
// key of its own. The end of input is final.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ql {

class KeyReader {
 public:
  // utf8: a UTF-8 character becomes its code page 437 byte. onResize, when
  // set, runs whenever the window size changes during a wait.
  KeyReader(int fd, bool utf8, std::function<void()> onResize = {})
      : fd_(fd), utf8_(utf8), onResize_(std::move(onResize)) {}

  // One key, 0-255; an extended key arrives as 0 and then its scan code.
  std::optional<int> Next();

 private:
  enum class Input { Byte, Timeout, End };
  Input Wait(int timeoutMs);

  int fd_;
  bool utf8_;
  std::function<void()> onResize_;
  std::string pending_;  // key bytes read but not yet a whole key
  int queued_ = -1;      // the scan code that follows a 0
  bool ended_ = false;
};

}  // namespace ql
