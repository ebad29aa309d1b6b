#include "shell/command_line.h"

#include <algorithm>

#include "dos/dos_name.h"

namespace ql {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the file name after a redirection sign.
std::string TakeRedirectTarget(std::string_view line, std::size_t& i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::string name;
  bool quoted = false;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && (IsBlank(c) || c == '<' || c == '>' || c == '|')) break;
    name += c;
    ++i;
  }
  // DOS drops a colon after the name: ">NUL:" is NUL, ">>LOG.TXT:" LOG.TXT.
  if (name.size() > 2 && name.back() == ':') name.pop_back();
  return name;
}

}  // namespace

bool IsDosDelimiter(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

CommandLine ParseCommandLine(std::string_view line) {
  CommandLine result;
  std::size_t i = 0;
  while (i < line.size() && (IsDosDelimiter(line[i]) || line[i] == '@')) {
    if (line[i] == '@') result.quiet = true;
    ++i;
  }
  if (i < line.size() && line[i] == ':') {
    result.label = true;
    result.empty = true;
    return result;
  }
  bool quoted = false;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '>') {
      ++i;
      result.append = i < line.size() && line[i] == '>';
      if (result.append) ++i;
      result.outPath = TakeRedirectTarget(line, i);
      continue;
    }
    if (!quoted && c == '<') {
      ++i;
      result.inPath = TakeRedirectTarget(line, i);
      continue;
    }
    if (!quoted && c == '|') result.pipe = true;
    result.body += c;
    ++i;
  }
  result.empty = Trim(result.body).empty();
  return result;
}

CommandWord BuiltinWord(std::string_view body) {
  body = TrimLeft(body);
  std::size_t i = 0;
  // Every character of a file name belongs to the word: "set_tex" is no SET.
  constexpr std::string_view kEnds = ".\\/:\"+[]<>|";
  while (i < body.size() && !IsDosDelimiter(body[i]) && kEnds.find(body[i]) == kEnds.npos) ++i;
  const std::string word(body.substr(0, i));
  return {DosUpper(word), word, std::string(body.substr(i))};
}

CommandWord ProgramWord(std::string_view body) {
  body = TrimLeft(body);
  std::size_t i = 0;
  bool quoted = false;
  std::string name;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && (IsDosDelimiter(c) || c == '/')) break;
    name += c;
    ++i;
  }
  return {DosUpper(name), name, std::string(body.substr(i))};
}

char DriveChangeLetter(std::string_view body) {
  body = Trim(body);
  if (body.size() != 2 || body[1] != ':') return 0;
  const char c = DosUpper(body.substr(0, 1))[0];
  return c >= 'A' && c <= 'Z' ? c : 0;
}

namespace {

// quotes: whether a double-quoted run is one word, its quotes dropped.
std::vector<std::string> Split(std::string_view text, bool quotes) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDosDelimiter(text[i])) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsDosDelimiter(text[i]))) {
      if (quotes && text[i] == '"')
        quoted = !quoted;
      else
        word += text[i];
      ++i;
    }
    args.push_back(std::move(word));
  }
  return args;
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view text) {
  return Split(text, true);
}
std::vector<std::string> SplitBatchArguments(std::string_view text) {
  return Split(text, false);
}

std::string_view SkipDosDelimiters(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsDosDelimiter(text[i])) ++i;
  return text.substr(i);
}

std::string_view TakeDosWord(std::string_view& text) {
  text = SkipDosDelimiters(text);
  std::size_t end = 0;
  while (end < text.size() && !IsDosDelimiter(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

std::string LabelKey(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (IsDosDelimiter(text[i]) || text[i] == '@')) ++i;
  if (i < text.size() && text[i] == ':') ++i;
  text.remove_prefix(i);
  const std::string_view word = TakeDosWord(text);
  return DosUpper(word.substr(0, std::min<std::size_t>(word.size(), 8)));
}

}  // namespace ql
