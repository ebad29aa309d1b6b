#include "shell/if_condition.h"

#include "dos/dos_name.h"
#include "shell/command_line.h"

namespace ql {

IfCondition ParseIfCondition(std::string_view args) {
  IfCondition out;
  std::string_view rest = args;
  std::string word = std::string(TakeDosWord(rest));
  if (DosUpper(word) == "NOT") {
    out.negate = true;
    args = rest;
    word = std::string(TakeDosWord(rest));
  }
  const std::string upper = DosUpper(word);
  if (upper == "ERRORLEVEL") {
    out.kind = IfCondition::Kind::ErrorLevel;
    out.left = std::string(TakeDosWord(rest));
    if (out.left.empty() || out.left.find_first_not_of("0123456789") != std::string::npos)
      return out;
  } else if (upper == "EXIST") {
    out.kind = IfCondition::Kind::Exist;
    out.left = std::string(TakeDosWord(rest));
    if (out.left.empty()) return out;
  } else {
    // string==string: the words on either side of "==" ("=" is a delimiter
    // too), blanks before it allowed.
    rest = args;
    out.left = std::string(TakeDosWord(rest));
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (out.left.empty() || rest.substr(i, 2) != "==") return out;
    rest.remove_prefix(i + 2);
    out.right = std::string(TakeDosWord(rest));
  }
  out.command = rest;
  out.valid = !Trim(rest).empty();
  return out;
}

}  // namespace ql
