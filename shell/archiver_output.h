// What arj and unzip print, on its way to the screen: the host's names in
// it made DOS names, the rest as the tool wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/output.h"
#include "shell/program_table.h"

namespace ql {

// The host's names in the tools' output, made DOS names: the drives' roots,
// the archive, the private folder the tool unpacks into; and the names of
// the entries the tools print as they unpack them.
class OutputRewriter {
 public:
  // paths: a host root and its DOS name ("C:\"); folder: where the tool
  // unpacks, whose names are the entries' own.
  OutputRewriter(ProgramKind kind, std::vector<std::pair<std::string, std::string>> paths,
                 std::string folder);

  // One piece of output; lineStart when it begins a line.
  std::string Rewrite(std::string_view piece, bool lineStart) const;

  // How much of the end of text could be the start of a host path, to be
  // held back until more comes.
  std::size_t PendingPrefix(std::string_view text) const;

 private:
  std::string EntryName(const std::string& line) const;
  std::string HostPaths(const std::string& text) const;

  ProgramKind kind_;
  std::vector<std::pair<std::string, std::string>> paths_;  // host root -> "C:\"
  std::string folder_;
};

// Copies what a tool writes to its destination as it comes, rewritten; a
// line that has not ended is passed on once the tool pauses (a question).
class OutputPump {
 public:
  OutputPump(const OutputRewriter& rewriter, Output& out) : rewriter_(rewriter), out_(out) {}
  ~OutputPump() { Finish(); }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // The pipes the tool writes to; false when they could not be made.
  bool Start();
  int outFd() const { return outPipe_[1]; }
  int errFd() const { return errPipe_[1]; }

  // After the tool has ended: everything it wrote is passed on.
  void Finish();

 private:
  struct Stream {
    int fd;
    std::string pending;
    bool lineStart = true;
    bool open = true;
  };

  void Add(Stream& s, std::string_view text, std::string& batch);
  void Flush(bool toConsole, std::string& batch);
  void Run();

  const OutputRewriter& rewriter_;
  Output& out_;
  int outPipe_[2] = {-1, -1};
  int errPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace ql
