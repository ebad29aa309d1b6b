// What arj and unzip print, on its way to the screen: the host's names in
// it made DOS names, the rest as the tool wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/process.h"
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

  // One piece of output, no more than a line; line is what came of the line
  // so far (rewritten), which grows here; the caller empties it at a line's end.
  std::string Rewrite(std::string_view piece, std::string& line) const;

  // How much of the end of text could be the start of a host path, to be
  // held back until more comes.
  std::size_t PendingPrefix(std::string_view text) const;

  ProgramKind kind() const { return kind_; }

 private:
  // Where the name is in an entry's line; npos, npos in other lines.
  std::pair<std::size_t, std::size_t> EntrySpan(const std::string& line) const;
  std::string EntryName(const std::string& line) const;
  std::string UnpackedNames(std::string line) const;
  std::string HostPaths(const std::string& text) const;

  ProgramKind kind_;
  std::vector<std::pair<std::string, std::string>> paths_;  // host root -> "C:\"
  std::string folder_;
};

// What a line of the tool's output (rewritten, without its line end) says
// of a problem, for a summary: empty for the tool's lines of progress
// (its banner, the archive's name, an entry unpacked); for an entry's line
// with more after the name, that and the name ("bad CRC 4f4b292e  (should
// be c8d2b12d) in EMTEX\DOC\F2.TXT"); else the line itself.
std::string ProblemIn(ProgramKind kind, std::string_view line);

// Copies what a tool writes (its output and its errors, together in the
// order written) to its destination as it comes, rewritten; a line that has
// not ended is passed on once the tool pauses (a question).
class OutputPump {
 public:
  OutputPump(const OutputRewriter& rewriter, Output& out) : rewriter_(rewriter), out_(out) {}
  ~OutputPump() { Finish(); }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // How the tool's output comes here (RunCapturing).
  Capture ForTool();

  // After the tool has ended: everything it wrote is passed on.
  void Finish();

  // The first line that told of a problem (see ProblemIn), once finished.
  const std::string& problem() const { return problem_; }

 private:
  void Add(std::string_view text, std::string& batch);
  bool Take(std::string_view bytes);
  void Pause();

  const OutputRewriter& rewriter_;
  Output& out_;
  bool finished_ = false;
  std::string pending_;       // come, not passed on yet
  std::string line_;          // the line being written, rewritten (see OutputRewriter::Rewrite)
  std::string problem_;       // see problem()
  bool systemError_ = false;  // problem_ is arj's system error, what it did comes next
};

}  // namespace ql
