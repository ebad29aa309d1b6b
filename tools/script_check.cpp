#include "tools/script_check.h"

#include <map>

#include "dos/dos_name.h"
#include "shell/batch_reader.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/expand.h"
#include "shell/if_condition.h"

namespace ql {
namespace {

// The first word of text, up to a DOS delimiter; text moves past it.
std::string TakeWord(std::string_view& text) {
  text = TrimLeft(text);
  size_t end = 0;
  while (end < text.size() && !IsDosDelimiter(text[end])) ++end;
  std::string word(text.substr(0, end));
  text.remove_prefix(end);
  return word;
}

// The command a FOR runs: what follows "(set) DO".
std::string_view AfterForSet(std::string_view rest) {
  const size_t close = rest.find(')');
  if (close == std::string_view::npos) return {};
  rest.remove_prefix(close + 1);
  if (DosUpper(TakeWord(rest)) != "DO") return {};
  return TrimLeft(rest);
}

class ScriptReader {
 public:
  ScriptReader(char source, const DiskLookup& lookup, const DiskMatch& match, ScriptReport& report)
      : source_(source), lookup_(lookup), match_(match), report_(report) {}

  // Whether the batch, or one it calls or starts, starts qlsetup again.
  bool Read(const std::filesystem::path& host, const std::vector<std::string>& words) {
    if (const auto seen = restarts_.find(host); seen != restarts_.end()) return seen->second;
    restarts_[host] = false;
    report_.used.insert(host);
    Batch batch{host, words, {}, {}, false};
    std::uint64_t offset = 0;
    int number = 0;
    for (;;) {
      const BatchLine line = ReadBatchLine(host.string(), offset);
      if (line.status != BatchRead::Line) break;
      offset = line.next;
      ++number;
      if (line.cut)
        Add(host, number, "long-line",
            "a line longer than 127 characters: the interpreter reads the first 127, as DOS "
            "does, and drops the rest");
      CheckLine(batch, number, line.text);
    }
    for (const auto& [label, at] : batch.gotos) {
      if (label.empty() || batch.labels.count(label)) continue;
      Add(host, at, "missing-label",
          "GOTO " + label + ": no label :" + label +
              " in this batch: the interpreter says \"Label not found\" and ends the batch");
    }
    restarts_[host] = batch.restarts;
    return batch.restarts;
  }

 private:
  struct Batch {
    std::filesystem::path host;
    std::vector<std::string> words;
    std::set<std::string> labels;
    std::vector<std::pair<std::string, int>> gotos;
    bool restarts;
  };

  void Add(const std::filesystem::path& file, int line, const char* kind,
           const std::string& message) {
    report_.findings.push_back({file.string(), line, kind, message});
  }

  void CheckLine(Batch& batch, int number, const std::string& raw) {
    BatchArgs args;
    args.words = batch.words;
    const std::string text =
        ExpandBatchLine(raw, args, [](std::string_view) { return std::optional<std::string>(); });
    const CommandLine line = ParseCommandLine(text);
    if (line.label) {
      batch.labels.insert(LabelKey(text));
      return;
    }
    if (line.empty) return;
    if (line.pipe) {
      Add(batch.host, number, "pipe",
          "a pipe (|): the DOS filters it feeds are not on the machine, so the interpreter "
          "refuses the line");
      return;
    }
    if (!line.inPath.empty()) Use(line.inPath);
    CheckCommand(batch, number, line.body, false);
  }

  void CheckCommand(Batch& batch, int number, std::string_view body, bool inFor) {
    while (!body.empty() && (body[0] == '@' || IsDosDelimiter(body[0]))) body.remove_prefix(1);
    if (body.empty()) return;
    if (const char drive = DriveChangeLetter(body)) {
      drive_ = drive;
      return;
    }
    const CommandWord word = BuiltinWord(body);
    if (FindBuiltin(word.name)) {
      if (word.name == "IF") {
        const IfCondition condition = ParseIfCondition(word.rest);
        if (!condition.valid) {
          Add(batch.host, number, "if-syntax",
              "IF" + word.rest +
                  ": the interpreter says \"Syntax error\" and runs nothing (words end at blanks, "
                  "commas, semicolons and \"=\"; quotes do not join them)");
          return;
        }
        CheckCommand(batch, number, condition.command, inFor);
      } else if (word.name == "FOR") {
        const std::string_view command = AfterForSet(word.rest);
        std::string_view probe = command;
        while (!probe.empty() && (probe[0] == '@' || IsDosDelimiter(probe[0])))
          probe.remove_prefix(1);
        if (inFor || BuiltinWord(probe).name == "FOR") {
          Add(batch.host, number, "nested-for",
              "FOR inside FOR: the interpreter refuses it with \"FOR cannot be nested.\"");
          return;
        }
        // The loop's variable stands for each item; the command word is checked.
        if (!probe.empty() && probe[0] != '%') CheckCommand(batch, number, command, true);
      } else if (word.name == "GOTO") {
        batch.gotos.emplace_back(LabelKey(word.rest), number);
      } else if (word.name == "CALL") {
        CheckProgram(batch, number, TrimLeft(word.rest));
      } else {
        for (const std::string& arg : SplitArguments(word.rest)) Use(arg);
      }
      return;
    }
    CheckProgram(batch, number, body);
  }

  void CheckProgram(Batch& batch, int number, std::string_view body) {
    const CommandWord word = ProgramWord(body);
    if (word.raw.empty()) return;
    const std::string path = DosUpper(word.raw);
    std::string base = path.substr(
        path.find_last_of("\\:") == std::string::npos ? 0 : path.find_last_of("\\:") + 1);
    std::string extension;
    if (const size_t dot = base.find('.'); dot != std::string::npos) {
      extension = base.substr(dot);
      base.resize(dot);
    }
    for (const std::string& arg : SplitArguments(word.rest)) Use(arg);
    if (base == "QLSETUP") {
      batch.restarts = true;
      return;
    }
    // The DOS machine's own programs: built in, or the installer's companions.
    if (FindBuiltinProgram(base) || base == "QL____P" || base == "ARJ" || base == "UNZIP" ||
        base == "ASK")
      return;
    const bool hasDrive = path.size() > 1 && path[1] == ':';
    const char drive = hasDrive ? path[0] : drive_;
    // A path elsewhere names what packages installed before: not checked.
    // A bare name must be a command, or a program on this disk.
    const bool bare = !hasDrive && path.find('\\') == std::string::npos;
    if (drive != source_ && !bare) return;
    const std::string dosPath = hasDrive ? path : std::string(1, source_) + ":\\" + path;
    for (const char* ext : {".COM", ".EXE", ".BAT"}) {
      if (!extension.empty() && extension != ext) continue;
      const std::string candidate = extension.empty() ? dosPath + ext : dosPath;
      const std::optional<std::filesystem::path> host = lookup_(candidate);
      if (!host) continue;
      report_.used.insert(*host);
      if (std::string(ext) == ".BAT") {
        std::vector<std::string> words = {word.raw};
        for (const std::string& a : SplitBatchArguments(word.rest)) words.push_back(a);
        const char saved = drive_;
        if (Read(*host, words)) batch.restarts = true;
        drive_ = saved;
      }
      return;
    }
    Unknown(batch, number, word.raw);
  }

  void Unknown(Batch& batch, int number, const std::string& name) {
    Add(batch.host, number, "unknown-command",
        Quote(name) +
            " is neither a command of the interpreter, nor on this disk, nor a program of the DOS "
            "machine: the interpreter says \"Bad command or file name\"");
  }

  // A file of the disk named on a line, or every one a wildcard there
  // matches: it counts as used.
  void Use(const std::string& arg) {
    if (arg.empty() || arg[0] == '/') return;
    if (HasDosWildcard(arg) && !match_) return;
    const std::string path = DosUpper(arg);
    const bool hasDrive = path.size() > 1 && path[1] == ':';
    if ((hasDrive ? path[0] : drive_) != source_) return;
    const std::string dosPath =
        hasDrive ? path
                 : std::string(1, source_) + ":\\" + (path[0] == '\\' ? path.substr(1) : path);
    if (HasDosWildcard(arg)) {
      for (const std::filesystem::path& host : match_(dosPath)) report_.used.insert(host);
    } else if (const std::optional<std::filesystem::path> host = lookup_(dosPath)) {
      report_.used.insert(*host);
    }
  }

  char source_;
  const DiskLookup& lookup_;
  const DiskMatch& match_;
  ScriptReport& report_;
  // The install batch makes the destination current before it starts the script.
  char drive_ = 0;
  std::map<std::filesystem::path, bool> restarts_;

 public:
  void StartOn(char drive) { drive_ = drive; }
};

}  // namespace

void CheckScript(const std::string& script, char source, char dest, const DiskLookup& lookup,
                 ScriptReport& report, const DiskMatch& match) {
  const std::optional<std::filesystem::path> host = lookup(script + ".BAT");
  if (!host) return;
  ScriptReader reader(source, lookup, match, report);
  reader.StartOn(dest);
  const std::string letters[] = {std::string(1, source), std::string(1, dest)};
  if (!reader.Read(*host, {script, letters[0], letters[1]})) {
    report.findings.push_back(
        {host->string(), 0, "chain-ends",
         "the script never starts qlsetup again: after it the chain ends and the menu does not "
         "come back (it may be meant)"});
  }
}

}  // namespace ql
