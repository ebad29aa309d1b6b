#include "tools/disk_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "tools/archive_check.h"
#include "tools/host_drives.h"
#include "tools/menu_screen.h"
#include "tools/script_check.h"

namespace ql {
namespace {

constexpr char kLetter = 'A';
constexpr int kTitleColumn = 10;
constexpr int kDescColumn = 4, kOptionColumn = 41;

// Files that travel with the installer rather than with a package.
const std::set<std::string> kCompanions = {"QL____P.EXE", "QLSETUP.BAT", "ARJ.EXE",
                                           "UNZIP.EXE",   "ASK.EXE",     "DESCRIPT.ION"};

std::string WithoutLineFeed(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string Letter(int row) {
  return std::string(1, static_cast<char>('A' + row - 1));
}

std::string LineList(const std::vector<int>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(lines[i]);
    if (j > i) out += "-" + std::to_string(lines[j]);
    i = j + 1;
  }
  return out;
}

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string FirstToken(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && IsBlankChar(line[i])) ++i;
  size_t j = i;
  while (j < line.size() && !IsBlankChar(line[j])) ++j;
  return line.substr(i, j - i);
}

// The run of non-blank characters in the line that starts at the reader's
// token, when the token stands there: the whole word the maker wrote.
std::string WordAt(const std::string& line, const std::string& token, size_t from = 0) {
  for (size_t at = line.find(token, from); at != std::string::npos; at = line.find(token, at + 1)) {
    if (at > 0 && !IsBlankChar(line[at - 1])) continue;
    size_t end = at;
    while (end < line.size() && !IsBlankChar(line[end])) ++end;
    return line.substr(at, end - at);
  }
  return token;
}

class Checker {
 public:
  explicit Checker(DiskReport& report) : r_(report) {}

  void Run() {
    ListReading& reading = r_.reading;
    reading = ReadDiskInstallList(r_.folder, kLetter);
    const std::string folder = r_.folder.string();
    if (reading.fileName.empty()) {
      Add(folder, 0, "no-install-list",
          "no install list (QUILET*.INS): the installer stops with " + Quote(reading.fatalMessage));
      return;
    }
    r_.listPath = (r_.folder / reading.hostPath.filename()).string();
    for (const std::string& other : reading.matches) {
      if (other == reading.fileName) continue;
      Add((r_.folder / other).string(), 0, "several-install-lists",
          "another install list: the installer reads only " + reading.fileName +
              ", the first that DOS lists");
    }
    if (!reading.found) {
      Add(r_.listPath, 0, "unreadable-install-list",
          "the installer stops with " + Quote(reading.fatalMessage));
      return;
    }
    std::ifstream in(reading.hostPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    r_.trace = TraceInstallList(reading.fileName, bytes.str(), reading.list);
    r_.menu = DrawMenuScreen(reading.list, r_.folder, kLetter);

    CheckDiskId();
    CheckTitle();
    CheckScans();
    CheckEnd();
    CheckScreen();
    CheckFiles();
  }

 private:
  const InstallList& list() const { return r_.reading.list; }
  const ListTrace& trace() const { return r_.trace; }
  const std::string& Line(int k) const { return trace().lines[static_cast<size_t>(k - 1)]; }

  void Add(const std::string& file, int line, const char* kind, const std::string& message) {
    r_.findings.push_back({file, line, kind, message});
  }
  void AddList(int line, const char* kind, const std::string& message) {
    Add(r_.listPath, line, kind, message);
  }

  void CheckDiskId() {
    const char* id = list().diskId;
    if (!std::isdigit(static_cast<unsigned char>(id[0])) ||
        !std::isdigit(static_cast<unsigned char>(id[1]))) {
      AddList(0, "disk-id",
              "the disk id " + Quote(std::string(id, 2)) + " taken from the name " +
                  r_.reading.fileName + " is not two digits");
    }
  }

  void CheckTitle() {
    const std::string title = FieldText(list().title);
    const std::string shown = WithoutLineFeed(title);
    const bool blank = std::all_of(shown.begin(), shown.end(), IsBlankChar);
    if (blank) {
      AddList(1, "empty-title",
              "the title is empty: the menu shows no title and the disk counts as a later disk");
    }
    if (!trace().lines.empty() && trace().lines[0].size() > shown.size()) {
      std::string rest = trace().lines[0].substr(shown.size());
      std::string what = "is never shown";
      for (const RowScan& scan : trace().scans) {
        if (scan.tokenLine != 1) continue;
        what = scan.marker
                   ? "is read as a marker line"
                   : "is read as entry " + Letter(scan.row) + " (" + EntryWords(scan.row) + ")";
        break;
      }
      AddList(1, "long-title",
              "the title is longer than 79 characters: the installer keeps " + Quote(shown) +
                  "; the rest, " + Quote(rest) + ", " + what);
    }
    if (blank) return;
    const bool firstByTitle = title[0] == '1';
    const std::string id(list().diskId, 2);
    if (id == "01" && !firstByTitle) {
      AddList(1, "first-disk-title",
              "disk 01's title does not begin with \"1\": the installer treats it as a later disk "
              "and wants an earlier installation on the destination");
    } else if (id != "01" && firstByTitle && std::isdigit(static_cast<unsigned char>(id[0])) &&
               std::isdigit(static_cast<unsigned char>(id[1]))) {
      AddList(1, "later-disk-title",
              "disk " + id +
                  "'s title begins with \"1\": the installer treats it as the first disk "
                  "and skips the checks of an earlier installation");
    }
  }

  std::string EntryWords(int row) const {
    const PackageEntry& e = list().entries[row];
    return "archive " + Quote(FieldText(e.archiveName)) + ", script " +
           Quote(FieldText(e.scriptName)) + ", description " + Quote(FieldText(e.description));
  }

  void CheckScans() {
    for (size_t i = 0; i < trace().scans.size(); ++i) {
      const RowScan& scan = trace().scans[i];
      const PackageEntry& e = scan.seen.entries[scan.row];
      const std::string who =
          scan.marker ? std::string("the marker line")
                      : "entry " + Letter(scan.row) + " (" + Quote(FieldText(e.archiveName)) + ")";
      // Fields that came from later lines: those lines are swallowed.
      if (scan.scriptLine > scan.tokenLine || scan.descLine > scan.scriptLine) {
        std::vector<int> swallowed;
        for (int k = scan.tokenLine + 1; k <= std::max(scan.scriptLine, scan.descLine); ++k)
          if (!trace().IsBlank(k)) swallowed.push_back(k);
        std::string use = "becomes its description, and is no entry of its own";
        if (scan.marker) {
          use = "is read into it and lost with it";
        } else if (scan.scriptLine > scan.tokenLine) {
          use = "gives its script name " + Quote(FieldText(e.scriptName)) +
                (scan.descLine > scan.scriptLine
                     ? " and line " + std::to_string(scan.descLine) + " its description"
                     : std::string(" and its description")) +
                ", and is no entry of its own";
        }
        const int first = swallowed.empty() ? scan.tokenLine : swallowed[0];
        AddList(scan.tokenLine, "few-fields",
                who + " has fewer than three fields on its line: line " + LineList(swallowed) +
                    " (" + Quote(Line(first)) + ") " + use);
      }
      if (scan.marker) continue;
      const RowScan* final = trace().ScanOfRow(scan.row);
      if (final != &scan) continue;  // overwritten: only reported as a marker's loss
      // A scan that starts inside a line after a cut title or description is
      // reported with that cut, not as a token of its own.
      const bool spill =
          scan.tokenLine == 1 || (i > 0 && trace().scans[i - 1].descLine == scan.tokenLine);
      if (!spill) CheckTokens(scan);
      CheckDescription(scan, i);
    }
  }

  void CheckTokens(const RowScan& scan) {
    const PackageEntry& e = list().entries[scan.row];
    const std::string archive = FieldText(e.archiveName), script = FieldText(e.scriptName);
    const std::string line = Line(scan.tokenLine);
    const std::string word = WordAt(line, archive);
    std::string cut;
    if (word.size() > archive.size()) {
      cut = "the token " + Quote(word) + " is longer than 8 characters";
    } else if (scan.scriptLine == scan.tokenLine) {
      const std::string scriptWord = WordAt(line, script, line.find(archive) + archive.size());
      if (scriptWord.size() > script.size())
        cut = "the token " + Quote(scriptWord) + " is longer than 8 characters";
    }
    if (!cut.empty()) {
      AddList(scan.tokenLine, "long-token",
              cut + ": the installer cuts it after 8 and reads entry " + Letter(scan.row) + " as " +
                  EntryWords(scan.row));
    }
    struct Name {
      std::string text;
      const char* extension;
    };
    std::vector<Name> names = {{archive, ".ARJ"}};
    if (e.scriptName[0] != '-') names.push_back({script, ".BAT"});
    for (const Name& name : names) {
      if (HasDosWildcard(name.text)) {
        AddList(scan.tokenLine, "wildcard-name",
                Quote(name.text) +
                    " holds a wildcard: the install batch's tests and commands "
                    "take every file that matches it");
      } else if (!IsValidDosName(name.text + name.extension)) {
        AddList(scan.tokenLine, "invalid-name",
                Quote(name.text) + " cannot be a DOS file name, so no file of that name can exist");
      }
    }
  }

  void CheckDescription(const RowScan& scan, size_t index) {
    const PackageEntry& e = list().entries[scan.row];
    const std::string desc = FieldText(e.description);
    if (desc.empty() || std::all_of(desc.begin(), desc.end(), IsBlankChar)) {
      AddList(scan.tokenLine, "no-description",
              "entry " + Letter(scan.row) + " has no description: the menu shows only its letter");
      return;
    }
    if (desc.back() == '\n') return;
    // 79 characters without a line feed: a longer line left its rest unread.
    const RowScan* next = index + 1 < trace().scans.size() ? &trace().scans[index + 1] : nullptr;
    if (next && next->tokenLine == scan.descLine) {
      AddList(
          scan.descLine, "long-description",
          "the description of entry " + Letter(scan.row) +
              " is longer than 79 characters: the installer keeps " + Quote(desc) +
              " and reads the rest of the line as " +
              (next->marker ? std::string("a marker line")
                            : "entry " + Letter(next->row) + " (" + EntryWords(next->row) + ")"));
    } else if (scan.descLine > 0 && (scan.descLine < static_cast<int>(trace().lines.size()) ||
                                     trace().endsWithLineFeed)) {
      AddList(scan.descLine, "long-description",
              "the description of entry " + Letter(scan.row) +
                  " has 79 characters: the installer drops its line feed");
    }
  }

  void CheckEnd() {
    const int eof = trace().endOfFileLine;
    const bool eofRead = eof != 0 && eof <= trace().lastReadLine;
    const std::vector<int> unread = trace().UnreadLines();
    if (!unread.empty()) {
      std::vector<int> markers;
      for (int k : unread)
        if (FirstToken(Line(k)).rfind('+', 0) == 0) markers.push_back(k);
      const std::string why = eofRead ? "a byte 0x1A on line " + std::to_string(eof) +
                                            " ends the file for the installer"
                                      : std::string("the installer reads at most 11 entries");
      std::string message = why + ": line " + LineList(unread) + " is never read";
      if (!markers.empty())
        message +=
            "; the marker line " + LineList(markers) + " among them does not set scripts-only";
      AddList(unread.front(), "unread-lines", message);
    } else if (eofRead) {
      const std::string& line = Line(eof);
      const std::string after = line.substr(line.find('\x1a') + 1);
      if (std::any_of(after.begin(), after.end(), [](char c) { return !IsBlankChar(c); }))
        AddList(eof, "unread-lines",
                "a byte 0x1A ends the file for the installer: " + Quote(after) + " is never read");
    }
  }

  // What the drawn menu shows, against what the list says.
  void CheckScreen() {
    const Screen& s = r_.menu;
    const std::string title = WithoutLineFeed(FieldText(list().title));
    if (kTitleColumn + static_cast<int>(title.size()) - 1 > kColumns) {
      AddList(1, "title-wraps",
              "the title has " + std::to_string(title.size()) +
                  " characters and is drawn from column 10: it runs past column 80 onto row 11");
    }
    CheckControls(1, title, "the title");
    for (int row = 1; row <= list().entryCount; ++row) {
      const RowScan* scan = trace().ScanOfRow(row);
      const int line = scan ? (scan->descLine ? scan->descLine : scan->tokenLine) : 0;
      const std::string desc = WithoutLineFeed(FieldText(list().entries[row].description));
      CheckControls(line, desc, "the description of entry " + Letter(row));
      const int screenRow = 11 + row;
      int shown = 0;
      while (shown < static_cast<int>(desc.size()) && kDescColumn + shown <= kColumns &&
             s.At(kDescColumn + shown, screenRow).ch == static_cast<uint8_t>(desc[shown]))
        ++shown;
      if (shown == static_cast<int>(desc.size())) continue;
      std::string visible;
      for (int c = kDescColumn; c < kDescColumn + shown; ++c)
        visible += static_cast<char>(s.At(c, screenRow).ch);
      if (row >= 7 && kDescColumn + shown == kOptionColumn) {
        AddList(line, "under-options",
                "entry " + Letter(row) + " stands on row " + std::to_string(screenRow) +
                    " beside the options drawn from column 41: its description shows only " +
                    Quote(visible));
      } else if (kDescColumn + shown > kColumns) {
        AddList(line, "description-wraps",
                "the description of entry " + Letter(row) + " runs past column 80 onto row " +
                    std::to_string(screenRow + 1) + ", where the menu overwrites it");
      } else {
        AddList(line, "description-covered",
                "the menu draws over the description of entry " + Letter(row) + " from column " +
                    std::to_string(kDescColumn + shown));
      }
    }
  }

  void CheckControls(int line, const std::string& text, const std::string& what) {
    // UTF-8 meant as such: a lead byte and its continuation bytes.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                            : lead >= 0xE0 && lead <= 0xEF ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                           : 0;
      if (length == 0 || i + length > text.size()) continue;
      bool sequence = true;
      for (size_t k = 1; k < length; ++k)
        sequence = sequence && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (!sequence) continue;
      AddList(line, "utf8-text",
              what + " holds UTF-8 (" + ShownName(text.substr(i, length)) +
                  "), but the screen shows code page 437: the menu shows " + Quote(text));
      break;
    }
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", b);
        AddList(line, "control-character",
                what + " holds the control character " + code +
                    ", which the screen shows as a symbol or acts on");
        return;
      }
    }
  }

  void CheckFiles() {
    HostDrives drives;
    drives.Map(kLetter, r_.folder);
    std::string error;
    std::unique_ptr<Dos> dos = drives.CreateDos(error);
    if (!dos) return;
    const std::string root = std::string(1, kLetter) + ":\\";
    auto found = [&](const std::string& name) {
      FindRecord record;
      return dos->FindFile((root + name).c_str(), &record, kNormalFiles) == 0;
    };
    // Other install lists are reported as such.
    std::set<std::string> named(r_.reading.matches.begin(), r_.reading.matches.end());
    for (int row = 1; row <= list().entryCount; ++row) {
      const PackageEntry& e = list().entries[row];
      const RowScan* scan = trace().ScanOfRow(row);
      const int line = scan ? scan->tokenLine : 0;
      const std::string archive = FieldText(e.archiveName), script = FieldText(e.scriptName);
      if (HasDosWildcard(archive)) continue;
      // The archive token names the package's archive, also for a package
      // whose script unpacks it.
      if (found(archive + ".arj")) named.insert(DosUpper(archive + ".ARJ"));
      if (found(archive + ".zip")) named.insert(DosUpper(archive + ".ZIP"));
      if (e.scriptName[0] == '-') {
        // As the install batch tests them: "%s%s.arj" and "%s%s.zip".
        const bool arj = found(archive + ".arj"), zip = found(archive + ".zip");
        if (!arj && !zip) {
          AddList(line, "missing-archive",
                  "entry " + Letter(row) + ": neither " + DosUpper(archive) + ".ARJ nor " +
                      DosUpper(archive) + ".ZIP is on the disk: choosing it installs nothing");
        } else if (arj && zip) {
          AddList(line, "both-archives",
                  "entry " + Letter(row) + ": both " + DosUpper(archive) + ".ARJ and " +
                      DosUpper(archive) + ".ZIP are on the disk: both are unpacked, ARJ first");
        }
        if (list().scriptsOnly) {
          AddList(line, "archive-on-scripts-disk",
                  "entry " + Letter(row) +
                      " is unpacked from its archive although a marker line says every package "
                      "here brings its own script");
        }
      } else if (!HasDosWildcard(script)) {
        if (found(script + ".bat")) {
          named.insert(DosUpper(script + ".BAT"));
        } else {
          AddList(line, "missing-script",
                  "entry " + Letter(row) + ": its script " + DosUpper(script) +
                      ".BAT is not on the disk: choosing it installs nothing");
        }
      }
    }
    // Every script entry's batch as the install batch starts it, and what
    // it calls or starts; the files the scripts use count as named.
    std::error_code noError;
    const std::filesystem::path base = std::filesystem::weakly_canonical(r_.folder, noError);
    // Named below the folder as given, like every other finding's file.
    const auto shown = [&](const std::filesystem::path& host) {
      std::error_code error;
      return r_.folder / std::filesystem::weakly_canonical(host, error).lexically_relative(base);
    };
    const DiskLookup lookup =
        [&](const std::string& dosPath) -> std::optional<std::filesystem::path> {
      const std::filesystem::path host = drives.HostPath(dosPath);
      std::error_code error;
      if (host.empty() || !std::filesystem::is_regular_file(host, error)) return std::nullopt;
      return shown(host);
    };
    const DiskMatch match = [&](const std::string& pattern) {
      std::vector<std::filesystem::path> found;
      for (const std::filesystem::path& host : drives.HostPaths(pattern))
        found.push_back(shown(host));
      return found;
    };
    ScriptReport scripts;
    std::set<std::string> checked;
    for (int row = 1; row <= list().entryCount; ++row) {
      const PackageEntry& e = list().entries[row];
      const std::string script = FieldText(e.scriptName);
      if (e.scriptName[0] == '-' || script.find_first_of("*?") != std::string::npos) continue;
      if (!checked.insert(DosUpper(script)).second) continue;
      CheckScript(root + script, kLetter, 'C', lookup, scripts, match);
    }
    for (const Finding& f : scripts.findings) r_.findings.push_back(f);
    for (const std::filesystem::path& used : scripts.used)
      if (used.parent_path() == r_.folder) named.insert(DosUpper(used.filename().string()));
    // Every archive on the disk, as arj and unzip will meet it.
    {
      std::vector<std::filesystem::path> archives;
      std::error_code ec;
      for (const auto& item : std::filesystem::directory_iterator(r_.folder, ec)) {
        const std::string ext = DosUpper(item.path().extension().string());
        if ((ext == ".ZIP" || ext == ".ARJ") && item.is_regular_file())
          archives.push_back(item.path());
      }
      std::sort(archives.begin(), archives.end());
      for (const std::filesystem::path& archive : archives)
        for (const Finding& f : CheckArchive(archive)) r_.findings.push_back(f);
    }
    if (!found("descript.ion")) {
      Add(r_.folder.string(), 0, "no-descript-ion",
          "no descript.ion: the menu's W key shows the descriptions of nothing");
    }
    // Host names DOS cannot see, and DOS files nothing names: each host entry
    // asked of DOS by its own name, as the batch would ask for it.
    std::vector<std::filesystem::path> hostEntries;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(r_.folder, ec))
      hostEntries.push_back(item.path());
    std::sort(hostEntries.begin(), hostEntries.end());
    for (const std::filesystem::path& entry : hostEntries) {
      const std::string name = entry.filename().string();
      FindRecord record;
      const std::string path = root + name;
      if (dos->FindFile(path.c_str(), &record, kAttrHidden | kAttrSystem | kDirectories) != 0) {
        Add((r_.folder / name).string(), 0, "invalid-name",
            "not a valid DOS 8.3 name: the installer and its batch cannot see it");
        continue;
      }
      if (dos->FindFile(path.c_str(), &record, kNormalFiles) != 0) continue;  // hidden, a folder
      const std::string dosName = DosUpper(record.name);
      if (named.count(dosName) || kCompanions.count(dosName)) continue;
      const std::string ext = dosName.size() > 4 ? dosName.substr(dosName.size() - 4) : "";
      std::string message = "no entry names this file";
      if ((ext == ".ARJ" || ext == ".ZIP") && !list().scriptsOnly)
        message += ": Install Everything unpacks it all the same";
      Add((r_.folder / name).string(), 0, "unnamed-file", message);
    }
  }

 private:
  DiskReport& r_;
};

int DiskNumber(const InstallList& list) {
  if (!std::isdigit(static_cast<unsigned char>(list.diskId[0])) ||
      !std::isdigit(static_cast<unsigned char>(list.diskId[1])))
    return -1;
  return (list.diskId[0] - '0') * 10 + (list.diskId[1] - '0');
}

}  // namespace

DiskReport CheckDisk(const std::filesystem::path& folder) {
  DiskReport report;
  report.folder = folder;
  Checker checker(report);
  checker.Run();
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     return a.file != b.file ? a.file < b.file : a.line < b.line;
                   });
  return report;
}

std::vector<Finding> CheckAcrossDisks(const std::vector<DiskReport>& disks) {
  std::vector<Finding> findings;
  const DiskReport* previous = nullptr;
  std::map<std::string, std::pair<const DiskReport*, int>> packages;  // name: disk, line
  std::map<int, const DiskReport*> ids;
  for (const DiskReport& disk : disks) {
    if (!disk.reading.found) continue;
    const int id = DiskNumber(disk.reading.list);
    const std::string idText(disk.reading.list.diskId, 2);
    if (id >= 0) {
      if (auto it = ids.find(id); it != ids.end()) {
        findings.push_back({disk.listPath, 0, "repeated-disk-id",
                            "disk id " + idText + " is also the id of " + it->second->listPath});
      } else if (previous && DiskNumber(previous->reading.list) >= 0 &&
                 id != DiskNumber(previous->reading.list) + 1) {
        findings.push_back({disk.listPath, 0, "disk-id-sequence",
                            "disk id " + idText + " does not follow " +
                                std::string(previous->reading.list.diskId, 2) + " of " +
                                previous->listPath});
      }
      ids.emplace(id, &disk);
    }
    previous = &disk;
    for (int row = 1; row <= disk.reading.list.entryCount; ++row) {
      const std::string name = DosUpper(FieldText(disk.reading.list.entries[row].archiveName));
      const RowScan* scan = disk.trace.ScanOfRow(row);
      const int line = scan ? scan->tokenLine : 0;
      auto [it, inserted] = packages.emplace(name, std::make_pair(&disk, line));
      if (inserted || it->second.first == &disk) continue;
      findings.push_back({disk.listPath, line, "package-on-two-disks",
                          "the package " + Quote(name) + " is also on " +
                              it->second.first->listPath +
                              (it->second.second ? ":" + std::to_string(it->second.second) : "")});
    }
  }
  // What later disks take from the first: the tools they test for, and the
  // scripts that set up the environment, which Install Everything skips.
  const DiskReport* first = nullptr;
  bool later = false;
  for (const DiskReport& disk : disks) {
    if (!disk.reading.found) continue;
    const int id = DiskNumber(disk.reading.list);
    if (id == 1 && !first) first = &disk;
    if (id > 1) later = true;
  }
  if (!first || !later) return findings;
  std::map<std::string, std::filesystem::path> names;  // DOS name: host file
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(first->folder, ec))
    names.emplace(DosUpper(item.path().filename().string()), item.path());
  for (const char* tool : {"UNZIP.EXE", "ASK.EXE"}) {
    if (names.count(tool)) continue;
    findings.push_back({first->listPath, 0, "first-disk-lacks",
                        std::string("the first disk has no ") + tool +
                            ", which the installer wants on the search path for every later disk"});
  }
  const InstallList& list = first->reading.list;
  for (int row = 1; row <= list.entryCount; ++row) {
    const PackageEntry& e = list.entries[row];
    if (e.scriptName[0] == '-') continue;
    const std::string script = DosUpper(FieldText(e.scriptName)) + ".BAT";
    const auto host = names.find(script);
    if (host == names.end()) continue;
    std::ifstream in(host->second, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string upper = DosUpper(text.str());
    std::string needed;
    for (const char* file : {"SET_TEX.BAT", "UNZIP.EXE", "ASK.EXE"})
      if (upper.find(file) != std::string::npos)
        needed += (needed.empty() ? "" : ", ") + std::string(file);
    if (needed.empty()) continue;
    const RowScan* scan = first->trace.ScanOfRow(row);
    findings.push_back({first->listPath, scan ? scan->tokenLine : 0, "everything-skips-script",
                        "Install Everything on this disk skips entry " + Letter(row) +
                            ", whose script " + script + " installs what later disks need (" +
                            needed + "): choose it on its own first"});
  }
  return findings;
}

}  // namespace ql
