// IF's condition taken apart as COMMAND.COM does, for the interpreter and
// for the script checker alike: [NOT] ERRORLEVEL n, [NOT] EXIST name, or
// [NOT] string1==string2, then the command that runs when it holds. Words
// end at DOS delimiters only; quotes are characters like any other, so
// "a b"=="a b" is a syntax error, as on DOS.
#pragma once

#include <string>
#include <string_view>

namespace ql {

struct IfCondition {
  enum class Kind { ErrorLevel, Exist, Strings };
  bool valid = false;  // false: DOS says "Syntax error"
  bool negate = false;
  Kind kind = Kind::Strings;
  std::string left;          // the level, the file name, or string1
  std::string right;         // string2
  std::string_view command;  // the rest of the text given, not only blanks when valid
};

IfCondition ParseIfCondition(std::string_view args);

}  // namespace ql
