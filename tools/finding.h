// One thing the disk checker reports: where (a file and, when it has one,
// a line) and what the installer will make of it.
#pragma once

#include <string>
#include <vector>

namespace ql {

struct Finding {
  std::string file;
  int line = 0;      // 0: the file as a whole
  std::string kind;  // a short stable name for scripts, such as "missing-archive"
  std::string message;
};

// "FILE:LINE: message", or "FILE: message" without a line.
std::string FormatFinding(const Finding& finding);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

// Install-list text (code page 437) as the screen shows it, in UTF-8,
// without a final line feed; Quote adds the quotes.
std::string ShownText(const std::string& cp437);
std::string Quote(const std::string& cp437);

}  // namespace ql
