#include "shell/if_condition.h"

#include "dos/dos_name.h"
#include "shell/command_line.h"

namespace ql {

namespace {

std::string_view SkipDelimiters(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsDosDelimiter(text[i])) ++i;
  return text.substr(i);
}

// The next word, up to a delimiter, taken off text.
std::string NextWord(std::string_view& text) {
  text = SkipDelimiters(text);
  std::size_t end = 0;
  while (end < text.size() && !IsDosDelimiter(text[end])) ++end;
  std::string word(text.substr(0, end));
  text.remove_prefix(end);
  return word;
}

}  // namespace

IfCondition ParseIfCondition(std::string_view args) {
  IfCondition out;
  std::string_view rest = args;
  std::string word = NextWord(rest);
  if (DosUpper(word) == "NOT") {
    out.negate = true;
    args = rest;
    word = NextWord(rest);
  }
  const std::string upper = DosUpper(word);
  if (upper == "ERRORLEVEL") {
    out.kind = IfCondition::Kind::ErrorLevel;
    out.left = NextWord(rest);
    if (out.left.empty() || out.left.find_first_not_of("0123456789") != std::string::npos)
      return out;
  } else if (upper == "EXIST") {
    out.kind = IfCondition::Kind::Exist;
    out.left = NextWord(rest);
    if (out.left.empty()) return out;
  } else {
    // string==string: the words on either side of "==" ("=" is a delimiter
    // too), blanks before it allowed.
    rest = SkipDelimiters(args);
    std::size_t end = 0;
    while (end < rest.size() && !IsDosDelimiter(rest[end])) ++end;
    out.left = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (out.left.empty() || rest.substr(i, 2) != "==") return out;
    rest.remove_prefix(i + 2);
    out.right = NextWord(rest);
  }
  out.command = rest;
  out.valid = !Trim(rest).empty();
  return out;
}

}  // namespace ql
