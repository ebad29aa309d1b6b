// What one session did, for the summary at its end and its log: each
// package run (an archive unpacked, a package script started from the
// install batch) with what it installed, then the failure or interrupt
// that ended it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/archive_result.h"

namespace ql {

class SessionReport {
 public:
  void AddArchive(ArchiveResult result);
  void AddScript(std::string dosName);
  // The install batch runs again: the package script, if any, is over.
  void EndScript() { inScript_ = false; }
  // What went wrong, in order: the failure that ended the session, or a
  // program of a package that could not be started. Each ends the summary
  // as a "Failed:" line.
  void AddFailure(std::string text) { failures_.push_back(std::move(text)); }
  void SetInterrupted() { interrupted_ = true; }
  // An unattended session (qlsetup --install): what was asked for, and
  // what the summary should say beside the runs (a script left out).
  // chosesNothing: none of it is on this disk, so that installing nothing
  // is all that was asked.
  void SetUnattended(std::string asked, bool choosesNothing) {
    unattended_ = std::move(asked);
    nothingAsked_ = choosesNothing;
  }
  void AddNote(std::string text) { notes_.push_back(std::move(text)); }
  // The break key ended the batch job: the session did not end by itself.
  bool Interrupted() const { return interrupted_; }
  // The session's changes never reached its destination (an image not
  // written back): nothing of it is installed, and why.
  void SetNotWritten(std::string why) { notWritten_ = std::move(why); }

  // Every archive unpacked in the session, in order.
  const std::vector<ArchiveResult>& archives() const { return archives_; }
  // Where the destination's files are and what to do with them next,
  // before any failure in the summary.
  void SetWhereTheFilesAre(std::vector<std::string> lines) { where_ = std::move(lines); }
  const std::vector<std::string>& whereTheFilesAre() const { return where_; }
  // Whether everything chosen went in: something installed, and no archive
  // failed or left entries out, no failure, no interrupt.
  bool AllInstalled() const;
  // The summary's lines below its heading, without line ends and without
  // where the files are.
  std::vector<std::string> Lines() const;
  // The heading and the lines, each ending in CR LF.
  std::string Summary() const;

 private:
  struct Run {
    std::string script;     // a package script's DOS name; empty for an archive
    std::size_t archive;    // else its index in archives_
    bool inScript = false;  // an archive a package script unpacked
  };
  std::vector<Run> runs_;
  std::vector<ArchiveResult> archives_;
  bool inScript_ = false;
  std::vector<std::string> failures_;
  std::vector<std::string> where_;
  bool interrupted_ = false;
  std::string unattended_;
  bool nothingAsked_ = false;
  std::vector<std::string> notes_;
  std::string notWritten_;
};

// The session written to a host file (qlsetup --log): the commands the
// batches ran and everything the interpreter printed, as a person read it
// on the screen (code page 437 as UTF-8, lines ending in LF, a line that
// was overwritten in place as it ended up).
class Transcript {
 public:
  // false with a message when the file cannot be made.
  bool Open(const std::string& hostPath, std::string& error);
  ~Transcript();
  void Append(std::string_view dosText);

 private:
  void Put(std::string_view dosText);

  int fd_ = -1;
  std::string line_;  // written, not yet ended
};

}  // namespace ql
