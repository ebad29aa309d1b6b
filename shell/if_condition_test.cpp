#include "shell/if_condition.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(IfCondition, FormsWordsAndCommand) {
  using Kind = IfCondition::Kind;
  struct Case {
    const char* args;
    bool valid;
    bool negate;
    Kind kind;
    const char* left;
    const char* right;
    const char* command;
  } cases[] = {
      {" errorlevel 1 goto end", true, false, Kind::ErrorLevel, "1", "", " goto end"},
      {" NOT ErrorLevel 255 echo x ", true, true, Kind::ErrorLevel, "255", "", " echo x "},
      {" exist a:\\*.arj arj x", true, false, Kind::Exist, "a:\\*.arj", "", " arj x"},
      {" not exist sub\\nul md sub", true, true, Kind::Exist, "sub\\nul", "", " md sub"},
      {" a==a echo same", true, false, Kind::Strings, "a", "a", " echo same"},
      {" \"%1\" == \"\" goto none", true, false, Kind::Strings, "\"%1\"", "\"\"", " goto none"},
      {" not x==y echo differ", true, true, Kind::Strings, "x", "y", " echo differ"},
      // Quotes join nothing: the word ends at the blank.
      {" \"a b\"==\"a b\" echo never", false, false, Kind::Strings, "\"a", "", ""},
      {" \"a\"==\"a b\" echo b", true, false, Kind::Strings, "\"a\"", "\"a", " b\" echo b"},
      {" errorlevel x echo", false, false, Kind::ErrorLevel, "x", "", ""},
      {" errorlevel 1", false, false, Kind::ErrorLevel, "1", "", ""},
      {" exist", false, false, Kind::Exist, "", "", ""},
      {" a==b", false, false, Kind::Strings, "a", "b", ""},
      {" a=b echo", false, false, Kind::Strings, "a", "", ""},
      {"", false, false, Kind::Strings, "", "", ""},
  };
  for (const Case& c : cases) {
    const IfCondition parsed = ParseIfCondition(c.args);
    EXPECT_EQ(parsed.valid, c.valid) << c.args;
    EXPECT_EQ(parsed.negate, c.negate) << c.args;
    EXPECT_EQ(parsed.kind, c.kind) << c.args;
    EXPECT_EQ(parsed.left, c.left) << c.args;
    if (c.valid) {
      EXPECT_EQ(parsed.right, c.right) << c.args;
      EXPECT_EQ(parsed.command, c.command) << c.args;
    }
  }
}

}  // namespace
}  // namespace ql
