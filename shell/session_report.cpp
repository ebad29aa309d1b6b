#include "shell/session_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process.h"
#include "shell/output.h"
#include "term/cp437.h"

namespace ql {

namespace {

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void SessionReport::AddArchive(ArchiveResult result) {
  runs_.push_back({{}, archives_.size(), inScript_});
  archives_.push_back(std::move(result));
}

void SessionReport::AddScript(std::string dosName) {
  runs_.push_back({std::move(dosName), 0, false});
  inScript_ = true;
}

std::vector<std::string> SessionReport::Lines() const {
  // A few skipped entries are named; the archive's own lines named them all.
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> out;
  if (!unattended_.empty()) out.push_back("  unattended: " + unattended_);
  if (runs_.empty())
    out.push_back(nothingAsked_ ? "  nothing asked for is on this disk"
                                : "  no package was installed");
  for (const Run& run : runs_) {
    const std::string indent = run.inScript ? "    " : "  ";
    if (!run.script.empty()) {
      out.push_back(indent + run.script + ": package script run" +
                    (notWritten_.empty() ? "" : ", nothing of it written"));
      continue;
    }
    const ArchiveResult& archive = archives_[run.archive];
    std::string line = indent + archive.archive + ": ";
    if (!archive.failure.empty() || !notWritten_.empty()) {
      out.push_back(line + "nothing installed: " +
                    (archive.failure.empty() ? "not written to the image" : archive.failure));
      continue;
    }
    line += Count(archive.installed, "file", "files") + " installed";
    if (!archive.skipped.empty())
      line += ", " + Count(static_cast<int>(archive.skipped.size()), "entry", "entries") +
              " not installed";
    out.push_back(line);
    for (std::size_t i = 0; i < archive.skipped.size() && i < kNamed; ++i)
      out.push_back(indent + "  " + archive.skipped[i].name + " (" + archive.skipped[i].reason +
                    ")");
    if (archive.skipped.size() > kNamed)
      out.push_back(indent + "  and " + std::to_string(archive.skipped.size() - kNamed) + " more");
  }
  for (const std::string& note : notes_) out.push_back("  " + note);
  for (const std::string& failure : failures_) out.push_back("Failed: " + failure);
  if (!notWritten_.empty())
    out.push_back("Failed: nothing of this session was installed: " + notWritten_);
  if (interrupted_) out.push_back("Interrupted: the batch job was terminated");
  return out;
}

bool SessionReport::AllInstalled() const {
  if ((runs_.empty() && !nothingAsked_) || !failures_.empty() || interrupted_ ||
      !notWritten_.empty())
    return false;
  for (const ArchiveResult& archive : archives_)
    if (!archive.failure.empty() || !archive.skipped.empty() || archive.installed == 0)
      return false;
  return true;
}

std::string SessionReport::Summary() const {
  std::string out = "Summary of this qlsetup session:\r\n";
  // Where the files are comes before the failures, which end it.
  const std::vector<std::string> lines = Lines();
  const std::size_t ending = failures_.size() + (interrupted_ ? 1 : 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == lines.size() - ending)
      for (const std::string& line : where_) out += line + "\r\n";
    out += lines[i] + "\r\n";
  }
  if (ending == 0)
    for (const std::string& line : where_) out += line + "\r\n";
  return out;
}

bool Transcript::Open(const std::string& hostPath, std::string& error) {
  fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) error = hostPath + ": " + std::strerror(errno);
  return fd_ >= 0;
}

Transcript::~Transcript() {
  if (fd_ < 0) return;
  if (!line_.empty()) Put(ResolveOverstrikes(line_) + "\n");
  ::close(fd_);
}

void Transcript::Append(std::string_view dosText) {
  if (fd_ < 0) return;
  // A line goes in once it has ended, as the screen shows it by then; one
  // that never ends goes in in parts. The lines of one piece of output go
  // in with one write.
  constexpr std::size_t kLongest = 65536;
  std::string ended;
  for (const char c : dosText) {
    if (c != '\n' && line_.size() < kLongest) {
      line_ += c;
      continue;
    }
    ended += ResolveOverstrikes(line_);
    line_.clear();
    if (c == '\n')
      ended += '\n';
    else
      line_ += c;
  }
  if (!ended.empty()) Put(ended);
}

void Transcript::Put(std::string_view dosText) {
  std::string text;
  text.reserve(dosText.size());
  for (const char c : dosText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\t' || (byte >= 32 && byte < 127))
      text += c;
    else
      AppendUtf8(text, Cp437ToUnicode(byte));
  }
  WriteAll(fd_, text);  // a full disk loses the rest of the log, not the session
}

}  // namespace ql
