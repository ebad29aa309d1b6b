// One thing the disk checker reports: where (a file and, when it has one,
// a line) and what the installer will make of it.
#pragma once

#include <string>
#include <vector>

namespace ql {

// Error: the installer reads, cuts or skips something other than the disk's
// maker wrote, or a script or archive cannot work. Warning: it works, but
// likely not as meant. Note: worth knowing.
enum class Severity { Error, Warning, Note };

struct Finding {
  std::string file;
  int line = 0;      // 0: the file as a whole
  std::string kind;  // a short stable name for scripts, such as "missing-archive"
  std::string message;
};

// Every kind has one severity, kept in one table.
Severity SeverityOf(const std::string& kind);
const char* SeverityName(Severity severity);  // "error", "warning", "note"

// "FILE:LINE: SEVERITY: message", or "FILE: SEVERITY: message" without a
// line; always valid UTF-8 (see ShownName).
std::string FormatFinding(const Finding& finding);

// A host name as UTF-8: valid UTF-8 stays, any other byte becomes its code
// page 437 character, so no raw byte reaches the output.
std::string ShownName(const std::string& bytes);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

// Install-list text (code page 437) as the screen shows it, in UTF-8,
// without a final line feed; Quote adds the quotes.
std::string ShownText(const std::string& cp437);
std::string Quote(const std::string& cp437);

}  // namespace ql
