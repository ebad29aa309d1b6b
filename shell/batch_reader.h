// Reading a batch file the way the DOS command interpreter does: one line at
// a time from a byte offset, opening the file again for every line. A program
// that the batch starts may rewrite the file; the next line is then read from
// the new contents at the saved offset.
#pragma once

#include <cstdint>
#include <string>

namespace ql {

// Longer lines are cut here; the rest of the line is skipped.
constexpr std::size_t kMaxBatchLine = 1024;

enum class BatchRead { Line, End, Missing };

struct BatchLine {
  BatchRead status = BatchRead::End;
  std::string text;        // without its line end; carriage returns dropped
  std::uint64_t next = 0;  // offset of the byte after the line's line feed
};

// A line ends with a line feed or at the end of the file; byte 26 ends the
// file. End when nothing is left at offset, Missing when the file cannot be
// opened.
BatchLine ReadBatchLine(const std::string& hostPath, std::uint64_t offset);

}  // namespace ql
