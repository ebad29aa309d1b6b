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
  // How a file replaced whole is left at Close. Synced: the new file is on
  // the disk before it takes the name, so that a crash leaves the old file
  // or the new one, whole (the folder is not synced: the name may still
  // lead to the old one after a crash). Interim, for a version this run
  // replaces again: a new name is written without waiting for the disk (a
  // kill still leaves no file or the new one, a crash may leave it
  // damaged); over an old file it is synced all the same, since it is the
  // old file a crash would otherwise cost.
  enum class Keeping { Synced, Interim };

  // Opens an already resolved host path; nullptr when it cannot be opened.
  // Write replaces a regular file whole, or makes a new one: the text is
  // gathered and written at Close to a new file beside it (under a name DOS
  // cannot see), which then takes the name by a rename. Until then the old
  // file stays as it was; a failure leaves it so and removes the new file.
  // The new file keeps the old one's mode, owner and extended attributes
  // (the DOS attributes among them). A text that is the start of the old
  // file (one with no other name) is had by cutting the old file short
  // instead, which needs no room and is as whole. A name that is neither a
  // regular file nor missing (a device, a pipe) is written through as the writes come.
  // What would refuse a writer of the old file (its permissions, a folder,
  // a dangling link, a missing or unwritable folder) refuses the open.
  static std::unique_ptr<TextFile> Open(const std::string& hostPath, Mode mode);
  // Creates a file for writing that must not exist yet (nullptr when
  // anything, a link included, has that name). It gets its name at Close,
  // never replacing an entry made meanwhile.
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
  // all be written, now or at any earlier write of this file (for a file
  // that is replaced whole, that is known only at Close).
  int WriteFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the file out (see Open) and closes; -1 when anything written was
  // lost, with errno saying why (ENOSPC, EFBIG, EIO, EROFS ...).
  int Close(Keeping keeping = Keeping::Synced);

 private:
  struct Impl;
  explicit TextFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql
