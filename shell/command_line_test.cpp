#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(CommandLine, QuietLabelsAndRedirection) {
  struct Case {
    const char* line;
    bool quiet, label;
    const char* body;
    const char* out;
    bool append;
    const char* in;
    bool pipe;
  } cases[] = {
      {"@echo off", true, false, "echo off", "", false, "", false},
      {"  @ echo x", true, false, "echo x", "", false, "", false},
      {":end", false, true, "", "", false, "", false},
      {"  :loop x", false, true, "", "", false, "", false},
      {"echo hi > out.txt", false, false, "echo hi ", "out.txt", false, "", false},
      {"echo a>>log", false, false, "echo a", "log", true, "", false},
      {"sort < in.txt > out", false, false, "sort  ", "out", false, "in.txt", false},
      {"echo \"a>b\"", false, false, "echo \"a>b\"", "", false, "", false},
      {"dir | more", false, false, "dir | more", "", false, "", true},
      // DOS drops a colon after a redirection's name; a drive alone keeps it.
      {"echo x>NUL:", false, false, "echo x", "NUL", false, "", false},
      {"echo x >> c:\\LOG.TXT: ", false, false, "echo x  ", "c:\\LOG.TXT", true, "", false},
      {"type <con: >a:", false, false, "type  ", "a:", false, "con", false},
  };
  for (const auto& c : cases) {
    const CommandLine parsed = ParseCommandLine(c.line);
    EXPECT_EQ(parsed.quiet, c.quiet) << c.line;
    EXPECT_EQ(parsed.label, c.label) << c.line;
    EXPECT_EQ(parsed.body, c.body) << c.line;
    EXPECT_EQ(parsed.outPath, c.out) << c.line;
    EXPECT_EQ(parsed.append, c.append) << c.line;
    EXPECT_EQ(parsed.inPath, c.in) << c.line;
    EXPECT_EQ(parsed.pipe, c.pipe) << c.line;
  }
  EXPECT_TRUE(ParseCommandLine("   ").empty);
  EXPECT_TRUE(ParseCommandLine("@").empty);
}

TEST(CommandLine, CommandWords) {
  struct Case {
    const char* body;
    const char* builtin;
    const char* builtinRest;
    const char* program;
    const char* programRest;
  } cases[] = {
      {"echo.", "ECHO", ".", "ECHO.", ""},
      {"cd\\emtex", "CD", "\\emtex", "CD\\EMTEX", ""},
      {"cd..", "CD", "..", "CD..", ""},
      {"dir/w", "DIR", "/w", "DIR", "/w"},
      {"  A:\\setup A C", "A", ":\\setup A C", "A:\\SETUP", " A C"},
      {"set_tex", "SET_TEX", "", "SET_TEX", ""},
      {"ql____p %1", "QL____P", " %1", "QL____P", " %1"},
      {"set x=1", "SET", " x=1", "SET", " x=1"},
  };
  for (const auto& c : cases) {
    const CommandWord b = BuiltinWord(c.body);
    EXPECT_EQ(b.name, c.builtin) << c.body;
    EXPECT_EQ(b.rest, c.builtinRest) << c.body;
    const CommandWord p = ProgramWord(c.body);
    EXPECT_EQ(p.name, c.program) << c.body;
    EXPECT_EQ(p.rest, c.programRest) << c.body;
  }
  EXPECT_EQ(DriveChangeLetter(" c: "), 'C');
  EXPECT_EQ(DriveChangeLetter("c:x"), 0);
  EXPECT_EQ(DriveChangeLetter("1:"), 0);
}

TEST(CommandLine, LabelKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {":end", "END"},      {"  :Loop x", "LOOP"},       {": spaced", "SPACED"}, {":,;=\tx", "X"},
      {"@:quiet", "QUIET"}, {":longlabel9", "LONGLABE"}, {" :spaced", "SPACED"}, {":", ""},
      {"end", "END"},       {" ,:end", "END"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(LabelKey(text), key) << text;
}

TEST(CommandLine, Arguments) {
  EXPECT_EQ(SplitArguments(" -x  -C,-o;A:\\F.ZIP "),
            (std::vector<std::string>{"-x", "-C", "-o", "A:\\F.ZIP"}));
  EXPECT_EQ(SplitArguments("\"a b\" c"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(SplitArguments(" ,; ").empty());
  // A batch's arguments: DOS's delimiters only, quotes ordinary characters.
  EXPECT_EQ(SplitBatchArguments("\"a b\",c;d=e\tf"),
            (std::vector<std::string>{"\"a", "b\"", "c", "d", "e", "f"}));
  EXPECT_EQ(SplitBatchArguments("\"\" x\"y"), (std::vector<std::string>{"\"\"", "x\"y"}));
}

}  // namespace
}  // namespace ql
