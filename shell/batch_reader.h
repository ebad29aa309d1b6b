// Reading a batch file the way the DOS command interpreter does: one line at
// a time from a byte offset, opening the file again for every line. A program
// that the batch starts may rewrite the file; the next line is then read from
// the new contents at the saved offset.
#pragma once

#include <cstdint>
#include <string>

namespace ql {

// COMMAND.COM reads at most 127 characters of a batch line and skips the
// rest of it; so does this reader, so that a script runs here as it does on
// DOS (qlcheck warns of such a line).
constexpr std::size_t kMaxBatchLine = 127;

enum class BatchRead { Line, End, Missing };

struct BatchLine {
  BatchRead status = BatchRead::End;
  std::string text;        // without its line end; carriage returns dropped
  std::uint64_t next = 0;  // offset of the byte after the line's line feed
  bool cut = false;        // the line was longer than kMaxBatchLine
};

// A line ends with a line feed or at the end of the file; byte 26 ends the
// file. End when nothing is left at offset, Missing when the file cannot be
// opened.
BatchLine ReadBatchLine(const std::string& hostPath, std::uint64_t offset);

}  // namespace ql
