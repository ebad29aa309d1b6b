#include "shell/archiver_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "dos/dos_name.h"
#include "host/process.h"
#include "shell/output.h"

namespace ql {

namespace {

std::string DosName(std::string_view name) {
  std::string out = DosUpper(name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

OutputRewriter::OutputRewriter(ProgramKind kind,
                               std::vector<std::pair<std::string, std::string>> paths,
                               std::string folder)
    : kind_(kind), paths_(std::move(paths)), folder_(std::move(folder)) {
  std::sort(paths_.begin(), paths_.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string OutputRewriter::Rewrite(std::string_view piece, std::string& line) const {
  // The entry's name is found in the whole line so far and changed in
  // place, letter for letter, so a name that came in two pieces is changed
  // the same as one that came whole.
  constexpr std::size_t kLongest = 4096;  // a line of progress runs on; its name came first
  const std::string text = HostPaths(std::string(piece));
  std::string shown = text;
  if (line.size() < kLongest) {
    const std::string whole = EntryName(line + text);
    shown = whole.substr(line.size());
    line = whole.substr(0, std::min(whole.size(), kLongest));
  }
  return shown;
}

std::size_t OutputRewriter::PendingPrefix(std::string_view text) const {
  std::size_t keep = 0;
  auto consider = [&](const std::string& path) {
    for (std::size_t n = std::min(path.size() - 1, text.size()); n > keep; --n)
      if (text.substr(text.size() - n) == std::string_view(path).substr(0, n)) {
        keep = n;
        break;
      }
  };
  consider(folder_);
  for (const auto& [host, dos] : paths_) consider(host);
  return keep;
}

// "  inflating: emtex/doc/readme.txt" (unzip), "Extracting EMTEX/TFM/X.TFM"
// (arj): the entry's name as DOS shows it.
std::pair<std::size_t, std::size_t> OutputRewriter::EntrySpan(const std::string& line) const {
  constexpr std::pair<std::size_t, std::size_t> kNone{std::string::npos, std::string::npos};
  std::size_t start = 0, end = 0;
  if (kind_ == ProgramKind::Unzip) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return kNone;
    const std::size_t word = line.find_first_not_of(' ');
    static constexpr std::string_view kVerbs[] = {
        "inflating",   "extracting", "creating",  "linking", "exploding",
        "unshrinking", "unreducing", "expanding", "testing", "skipping"};
    if (word >= colon ||
        std::find(std::begin(kVerbs), std::end(kVerbs),
                  std::string_view(line).substr(word, colon - word)) == std::end(kVerbs))
      return kNone;
    // The name, then blanks, then what unzip says of the entry, if anything.
    start = colon + 2;
    end = line.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = line.size();
  } else {
    for (const char* verb : {"Extracting ", "Testing ", "Skipping "})
      if (line.rfind(verb, 0) == 0) start = std::strlen(verb);
    end = line.find_first_of(start == 0 ? " ,\b\r" : " \b\r", start);
    if (end == std::string::npos) end = line.size();
    // A question starts with the entry's name: "EMTEX/TFM/X.TFM, Create ..."
    if (start == 0 && line.substr(0, end).find('/') == std::string::npos) return kNone;
  }
  return {start, end};
}

std::string OutputRewriter::EntryName(const std::string& line) const {
  const auto [start, end] = EntrySpan(line);
  if (start == std::string::npos) return UnpackedNames(line);
  return line.substr(0, start) + DosName(std::string_view(line).substr(start, end - start)) +
         line.substr(end);
}

// In the tools' other lines (their errors), a word that names what they
// unpacked, relative to their folder ("checkdir error:  emtex/doc exists
// but is not directory", "big.bin:  write error"), is a host path too.
std::string OutputRewriter::UnpackedNames(std::string line) const {
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t from = line.find_first_not_of(" \t\r\n\"'(`", at);
    if (from == std::string::npos) break;
    std::size_t end = line.find_first_of(" \t\r\n", from);
    if (end == std::string::npos) end = line.size();
    at = end;
    while (end > from && std::string_view(":,.;)'\"").find(line[end - 1]) != std::string::npos)
      --end;
    const std::string word = line.substr(from, end - from);
    if (word.empty() || word.find_first_of("/.") == std::string::npos ||
        word.find_first_of(":\\") != std::string::npos || word.starts_with("/"))
      continue;
    struct stat st {};
    if (lstat((folder_ + "/" + word).c_str(), &st) == 0)
      line.replace(from, word.size(), DosName(word));
  }
  return line;
}

std::string OutputRewriter::HostPaths(const std::string& text) const {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text.compare(i, folder_.size(), folder_) == 0) {
      i += folder_.size();
      if (i < text.size() && text[i] == '/') ++i;
      replaced = true;
    } else {
      for (const auto& [host, dos] : paths_) {
        if (text.compare(i, host.size(), host) != 0) continue;
        const std::size_t after = i + host.size();
        if (after < text.size() && text[after] != '/' &&
            !std::isspace(static_cast<unsigned char>(text[after])) && text[after] != ',' &&
            text[after] != '.' && text[after] != ':')
          continue;
        std::size_t end = after;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               text[end] != ',')
          ++end;
        out += dos;
        std::string rest = DosName(std::string_view(text).substr(after, end - after));
        if (!rest.empty() && rest[0] == '\\' && !dos.empty() && dos.back() == '\\')
          rest.erase(0, 1);
        out += rest;
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string ProblemIn(ProgramKind kind, std::string_view rawLine) {
  while (!rawLine.empty() && (rawLine.back() == '\n' || rawLine.back() == '\r'))
    rawLine.remove_suffix(1);
  const std::string line = ResolveOverstrikes(rawLine);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  const std::string_view text = std::string_view(line).substr(first, last + 1 - first);
  const auto startsWith = [&](std::string_view prefix) { return text.starts_with(prefix); };
  // An entry's line: the verb, the name, and what follows the name.
  std::string_view name, after;
  bool entry = false;
  if (kind == ProgramKind::Unzip) {
    if (startsWith("Archive:")) return {};
    const std::size_t colon = text.find(": ");
    static constexpr std::string_view kVerbs[] = {
        "inflating",   "extracting", "creating",  "linking", "exploding",
        "unshrinking", "unreducing", "expanding", "testing", "skipping"};
    if (colon != std::string_view::npos && std::find(std::begin(kVerbs), std::end(kVerbs),
                                                     text.substr(0, colon)) != std::end(kVerbs)) {
      entry = true;
      name = text.substr(colon + 2);
      const std::size_t blank = name.find_first_of(" \t");
      after = blank == std::string_view::npos ? std::string_view() : name.substr(blank);
      name = name.substr(0, blank);
      // "linking: NAME  -> TARGET" and "testing: NAME  OK" are progress.
      const std::size_t more = after.find_first_not_of(" \t");
      after = more == std::string_view::npos ? std::string_view() : after.substr(more);
      if (after.starts_with("-> ") || after == "OK") after = {};
    }
  } else {
    if (startsWith("ARJ") || startsWith("Processing archive:") || startsWith("Archive created:") ||
        startsWith("Archive date") || startsWith("Copyright"))
      return {};
    // "     3 file(s)"
    if (const std::size_t digits = text.find_first_not_of("0123456789");
        digits != 0 && digits != std::string_view::npos && text.substr(digits) == " file(s)")
      return {};
    for (std::string_view verb : {"Extracting ", "Testing ", "Skipping "})
      if (startsWith(verb)) {
        entry = true;
        name = text.substr(verb.size());
        const std::size_t blank = name.find_first_of(" \t");
        after = blank == std::string_view::npos ? std::string_view() : name.substr(blank);
        name = name.substr(0, blank);
        const std::size_t more = after.find_first_not_of(" \t");
        after = more == std::string_view::npos ? std::string_view() : after.substr(more);
        // "OK", "Continued on next volume, OK", "at position 17729 OK"
        if (after.ends_with("OK")) after = {};
      }
  }
  // unzip's longer messages run on over lines: their first sentence.
  if (!entry && kind == ProgramKind::Unzip)
    if (const std::size_t stop = text.find(".  "); stop != std::string_view::npos)
      return std::string(text.substr(0, stop + 1));
  if (!entry) return std::string(text);
  if (after.empty()) return {};
  return std::string(after) + " in " + std::string(name);
}

Capture OutputPump::ForTool() {
  Capture capture;
  capture.errorsWithOutput = true;
  capture.onOutput = [this](int, std::string_view bytes) { return Take(bytes); };
  capture.onPause = [this] { Pause(); };
  capture.pauseMs = 40;
  // The tools write a line at a time; a moment's wait lets lines gather, so
  // thousands of them cost a few reads, not a wake-up each.
  capture.gatherMs = 1;
  return capture;
}

void OutputPump::Finish() {
  if (finished_) return;
  finished_ = true;
  std::string batch;
  Add(pending_, batch);
  pending_.clear();
  if (!line_.empty() && problem_.empty()) problem_ = ProblemIn(rewriter_.kind(), line_);
  out_.Write(batch);
}

// Rewritten text goes into batch, which is written at once; each line, once
// it has ended, is looked at for the first that tells of a problem.
void OutputPump::Add(std::string_view text, std::string& batch) {
  if (text.empty()) return;
  batch += rewriter_.Rewrite(text, line_);
  if (text.back() != '\n') return;
  if (problem_.empty()) {
    problem_ = ProblemIn(rewriter_.kind(), line_);
    // arj says the system's error first, then what it was doing:
    // "Error (2): No such file or directory", "Can't open A:\MV.A01".
    systemError_ = rewriter_.kind() == ProgramKind::Arj && problem_.starts_with("Error (");
  } else if (systemError_) {
    if (const std::string doing = ProblemIn(rewriter_.kind(), line_); !doing.empty()) {
      problem_ = doing + " (" + problem_ + ")";
      systemError_ = false;
    }
  }
  line_.clear();
}

// Whole lines go on at once; whether a part line waits for a pause.
bool OutputPump::Take(std::string_view bytes) {
  pending_.append(bytes);
  const std::size_t lastLine = pending_.rfind('\n');
  if (lastLine == std::string::npos) return true;
  std::string batch;
  std::size_t from = 0;
  while (from <= lastLine) {
    const std::size_t end = pending_.find('\n', from) + 1;
    Add(std::string_view(pending_).substr(from, end - from), batch);
    from = end;
  }
  pending_.erase(0, from);
  out_.Write(batch);
  return !pending_.empty();
}

// A pause: show what has come, but no half host path.
void OutputPump::Pause() {
  std::string batch;
  const std::size_t keep = rewriter_.PendingPrefix(pending_);
  Add(std::string_view(pending_).substr(0, pending_.size() - keep), batch);
  pending_.erase(0, pending_.size() - keep);
  out_.Write(batch);
}

}  // namespace ql
