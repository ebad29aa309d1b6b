// A DOS text file on a host file: "\n" is written as 13 10; on reading 13 is
// dropped and byte 26 ends the file. Results are values; nothing here prints.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ql {

class TextFile {
 public:
  enum class Mode { Read, Write };

  // Opens an already resolved host path; nullptr when it cannot be opened.
  // Write creates the file, or rewrites an existing one in place: it keeps
  // its old contents until the first write and is cut after every write
  // where the writing ended (emptied at Close when nothing was written).
  static std::unique_ptr<TextFile> Open(const std::string& hostPath, Mode mode);
  // Creates a file for writing that must not exist yet (nullptr when
  // anything, a link included, has that name). It gets its name with its
  // first write, or at Close, never replacing an entry made meanwhile.
  static std::unique_ptr<TextFile> OpenNew(const std::string& hostPath);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // scanf family. Supports conversions "%Ns" / "%s", blanks in the format
  // (skip every blank) and literal characters. Returns the number of
  // conversions stored, or -1 when input ended before the first one.
  // Targets that are not reached keep their contents.
  int ReadFormatted(const char* format, ...);
  // fgets: through the first "\n" (kept) or size - 1 characters, then
  // terminated. Returns false, leaving the buffer as it was, when the end
  // came before any character.
  bool ReadLine(char* buffer, int size);
  // True once a read has met the end (or failed); consuming the last
  // character does not set it.
  bool AtEndOfFile() const;

  // printf family into the file, in text mode. -1 when the bytes could not
  // all be written, now or at any earlier write of this file.
  int WriteFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Flushes and closes; -1 when anything written was lost.
  int Close();

 private:
  struct Impl;
  explicit TextFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql
