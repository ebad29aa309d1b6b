#include "tools/list_trace.h"

#include <algorithm>
#include <cstring>

#include "tools/list_reading.h"

namespace ql {
namespace {

// Tokens that no real install list holds; where they land tells where the
// reader stood at the end of the prefix.
// The second line shows where a marker line that swallowed the first (and
// was then dropped, row and all) stood.
constexpr char kProbe[] = "\x11p1 \x11p2 \x11p3\n\x11q1 \x11q2 \x11q3\n";
constexpr char kProbeToken[] = "\x11p1";
constexpr char kSecondProbeToken[] = "\x11q1";

enum class Stage { Title, NextRow, NeedScript, NeedDescription, MarkerOpen, Over };

struct Position {
  Stage stage = Stage::Title;
  int row = 0;
};

Position Locate(const InstallList& list) {
  for (int r = 1; r <= kMaxEntries; ++r) {
    const PackageEntry& e = list.entries[r];
    if (FieldText(e.archiveName) == kProbeToken) return {Stage::NextRow, r};
    if (FieldText(e.scriptName) == kProbeToken) return {Stage::NeedScript, r};
    if (FieldText(e.description).rfind(kProbeToken, 0) == 0) return {Stage::NeedDescription, r};
  }
  for (int r = 1; r <= kMaxEntries; ++r)
    if (FieldText(list.entries[r].archiveName) == kSecondProbeToken) return {Stage::MarkerOpen, r};
  return {Stage::Over, 0};
}

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HasNonBlank(const std::string& text) {
  for (char c : text)
    if (!IsBlankChar(c)) return true;
  return false;
}

}  // namespace

bool ListTrace::IsBlank(int line) const {
  std::string text = lines[static_cast<size_t>(line - 1)];
  if (line == endOfFileLine) text = text.substr(0, text.find('\x1a'));
  return !HasNonBlank(text);
}

const RowScan* ListTrace::ScanOfRow(int row) const {
  const RowScan* found = nullptr;
  for (const RowScan& scan : scans)
    if (scan.row == row && !scan.marker) found = &scan;
  return found;
}

std::vector<int> ListTrace::UnreadLines() const {
  std::vector<int> unread;
  for (int k = lastReadLine + 1; k <= static_cast<int>(lines.size()); ++k)
    if (!IsBlank(k)) unread.push_back(k);
  return unread;
}

ListTrace TraceInstallList(const std::string& fileName, const std::string& bytes,
                           const InstallList& final) {
  ListTrace trace;
  std::vector<size_t> ends;  // byte just past each line's line feed
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') ends.push_back(i + 1);
  trace.endsWithLineFeed = !bytes.empty() && bytes.back() == '\n';
  if (!trace.endsWithLineFeed && !bytes.empty()) ends.push_back(bytes.size());
  size_t start = 0;
  for (size_t end : ends) {
    std::string text;
    for (size_t i = start; i < end; ++i)
      if (bytes[i] != '\r' && bytes[i] != '\n') text += bytes[i];
    trace.lines.push_back(text);
    if (trace.endOfFileLine == 0 && text.find('\x1a') != std::string::npos)
      trace.endOfFileLine = static_cast<int>(trace.lines.size());
    start = end;
  }
  const int count = static_cast<int>(trace.lines.size());

  // The reader's state after each line k: its result, and where it stands.
  std::vector<InstallList> seen(static_cast<size_t>(count) + 1);
  std::vector<Position> after(static_cast<size_t>(count) + 1);
  bool over = false;  // once reading is over, later lines change nothing
  for (int k = 1; k <= count; ++k) {
    const size_t at = static_cast<size_t>(k);
    const bool last = k == count;
    if (over || last) {
      seen[at] = final;
    } else {
      seen[at] = ReadInstallListBytes(fileName, bytes.substr(0, ends[at - 1]));
    }
    if (over || (last && !trace.endsWithLineFeed)) {
      after[at] = {Stage::Over, 0};  // the file ends inside this line
    } else {
      after[at] = Locate(ReadInstallListBytes(fileName, bytes.substr(0, ends[at - 1]) + kProbe));
    }
    over = after[at].stage == Stage::Over;
  }

  // Follow the scan loop line by line: each line continues the open scan,
  // starts new ones, or is skipped as blank.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t open = kNone;  // index of a scan still waiting for its script or description
  auto waiting = [](const Position& p) {
    return p.stage == Stage::NeedScript || p.stage == Stage::NeedDescription ||
           p.stage == Stage::MarkerOpen;
  };
  auto finish = [&](RowScan& scan, int k) {
    if (scan.scriptLine == 0) scan.scriptLine = k;
    scan.descLine = k;
    scan.seen = seen[static_cast<size_t>(k)];
  };

  for (int k = 1; k <= count; ++k) {
    const Position from = k == 1 ? Position{Stage::Title, 0} : after[static_cast<size_t>(k - 1)];
    const Position to = after[static_cast<size_t>(k)];
    if (from.stage == Stage::Over) break;
    trace.lastReadLine = k;
    bool content = !trace.IsBlank(k);
    Position pos = from;
    if (from.stage == Stage::Title) {
      // The title takes at most 79 characters; the scans start on the rest.
      const size_t titleLength = std::strlen(seen[static_cast<size_t>(k)].title);
      content = HasNonBlank(trace.lines[0].substr(std::min(titleLength, trace.lines[0].size())));
      pos = {Stage::NextRow, 1};
    }
    if (!content) continue;

    bool more = true;  // new scans start on this line
    if (open != kNone && waiting(pos)) {
      RowScan& scan = trace.scans[open];
      if (pos.stage == Stage::NeedScript && !(to.stage == Stage::NeedScript && to.row == scan.row))
        scan.scriptLine = k;
      if (waiting(to) && to.row == scan.row) {
        scan.seen = seen[static_cast<size_t>(k)];
        continue;  // still waiting: its description comes from a later line
      }
      finish(scan, k);
      open = kNone;
      pos = {Stage::NextRow, scan.marker ? scan.row : scan.row + 1};
      // A description cut at 79 characters leaves the rest of its line to new scans.
      more = to.stage == Stage::Over ? pos.row <= final.entryCount
                                     : to.row > pos.row || (waiting(to) && to.row == pos.row);
    }
    if (!more || pos.stage != Stage::NextRow) continue;

    for (int row = pos.row; row <= kMaxEntries;) {
      RowScan scan;
      scan.row = row;
      scan.tokenLine = k;
      trace.scans.push_back(scan);
      RowScan& added = trace.scans.back();
      if (waiting(to) && to.row == row) {
        if (to.stage == Stage::NeedDescription) added.scriptLine = k;
        added.marker = to.stage == Stage::MarkerOpen;
        added.seen = seen[static_cast<size_t>(k)];
        open = trace.scans.size() - 1;
        break;
      }
      finish(added, k);
      // A marker line leaves the row for the next line; an entry moves on.
      added.marker = to.stage == Stage::Over ? row > final.entryCount
                                             : to.stage == Stage::NextRow && to.row == row;
      if (added.marker) break;
      const int next = row + 1;
      const bool again = to.stage == Stage::Over      ? next <= final.entryCount
                         : to.stage == Stage::NextRow ? next < to.row
                                                      : next <= to.row;
      if (!again) break;
      row = next;
    }
  }
  // A scan still open when the file ends: what it has is all it gets.
  if (open != kNone) trace.scans[open].seen = final;
  return trace;
}

}  // namespace ql
