#include "shell/archiver_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "dos/dos_name.h"
#include "host/process.h"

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

std::string OutputRewriter::Rewrite(std::string_view piece, bool lineStart) const {
  std::string text = HostPaths(std::string(piece));
  return lineStart ? EntryName(text) : text;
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
std::string OutputRewriter::EntryName(const std::string& line) const {
  std::size_t start = 0, end = 0;
  if (kind_ == ProgramKind::Unzip) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return line;
    const std::size_t word = line.find_first_not_of(' ');
    static constexpr std::string_view kVerbs[] = {
        "inflating",   "extracting", "creating",  "linking", "exploding",
        "unshrinking", "unreducing", "expanding", "testing", "skipping"};
    if (word >= colon ||
        std::find(std::begin(kVerbs), std::end(kVerbs),
                  std::string_view(line).substr(word, colon - word)) == std::end(kVerbs))
      return line;
    start = colon + 2;
    end = line.find_last_not_of(" \r\n");
    end = end == std::string::npos || end < start ? start : end + 1;
  } else {
    for (const char* verb : {"Extracting ", "Testing ", "Skipping "})
      if (line.rfind(verb, 0) == 0) start = std::strlen(verb);
    end = line.find_first_of(start == 0 ? " ,\b\r" : " \b\r", start);
    if (end == std::string::npos) end = line.size();
    // A question starts with the entry's name: "EMTEX/TFM/X.TFM, Create ..."
    if (start == 0 && line.substr(0, end).find('/') == std::string::npos) return line;
  }
  return line.substr(0, start) + DosName(std::string_view(line).substr(start, end - start)) +
         line.substr(end);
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

bool OutputPump::Start() {
  if (pipe2(outPipe_, O_CLOEXEC) != 0) return false;
  if (pipe2(errPipe_, O_CLOEXEC) != 0) {
    close(outPipe_[0]);
    close(outPipe_[1]);
    outPipe_[0] = outPipe_[1] = -1;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void OutputPump::Finish() {
  for (int* p : {outPipe_, errPipe_})
    if (p[1] >= 0) {
      close(p[1]);
      p[1] = -1;
    }
  if (thread_.joinable()) thread_.join();
  for (int* p : {outPipe_, errPipe_})
    if (p[0] >= 0) {
      close(p[0]);
      p[0] = -1;
    }
}

// Rewritten text goes into batch, which is written at once.
void OutputPump::Add(Stream& s, std::string_view text, std::string& batch) {
  if (text.empty()) return;
  batch += rewriter_.Rewrite(text, s.lineStart);
  s.lineStart = text.back() == '\n';
}

void OutputPump::Flush(bool toConsole, std::string& batch) {
  if (batch.empty()) return;
  if (toConsole)
    out_.Write(batch);
  else
    WriteAll(2, batch);
  batch.clear();
}

void OutputPump::Run() {
  Stream streams[2] = {{outPipe_[0], {}}, {errPipe_[0], {}}};
  char buffer[65536];
  std::string batch;
  while (streams[0].open || streams[1].open) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = {streams[i].open ? streams[i].fd : -1, POLLIN, 0};
    const bool waiting = !streams[0].pending.empty() || !streams[1].pending.empty();
    const int ready = poll(fds, 2, waiting ? 40 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      Stream& s = streams[i];
      if (ready == 0) {  // a pause: show what has come, but no half host path
        const std::size_t keep = rewriter_.PendingPrefix(s.pending);
        Add(s, std::string_view(s.pending).substr(0, s.pending.size() - keep), batch);
        s.pending.erase(0, s.pending.size() - keep);
        Flush(i == 0, batch);
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ReadRetrying(s.fd, buffer, sizeof buffer);
      if (n <= 0) {
        s.open = false;
        Add(s, s.pending, batch);
        s.pending.clear();
        Flush(i == 0, batch);
        continue;
      }
      s.pending.append(buffer, static_cast<std::size_t>(n));
      const std::size_t lastLine = s.pending.rfind('\n');
      if (lastLine == std::string::npos) continue;
      std::size_t from = 0;
      while (from <= lastLine) {
        const std::size_t end = s.pending.find('\n', from) + 1;
        Add(s, std::string_view(s.pending).substr(from, end - from), batch);
        from = end;
      }
      s.pending.erase(0, from);
      Flush(i == 0, batch);
      // The tools write a line at a time; a moment's wait lets lines
      // gather, so thousands of them cost a few reads, not a wake-up each.
      if (n < 4096) usleep(1000);
    }
  }
}

}  // namespace ql
