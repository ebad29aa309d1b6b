#include "cli/command_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/dos_test_env.h"
#include "tests/test_support.h"

namespace ql {
namespace {

const char kPage[] =
    ".TH T 1\n.SH SYNOPSIS\n.B t\n[\\fIOPTION\\fR]... \\fIA B\\fR\n.SH DESCRIPTION\nTry it.\n";

struct Parsed {
  ParsedArguments line;
  std::string log;  // what the options took, in order
};

Parsed Parse(std::vector<std::string> args, bool operandsEndOptions,
             bool longOptionsAmongOperands = false) {
  Parsed p;
  OptionParser parser({"t", kPage, "9.8.7"});
  if (longOptionsAmongOperands) parser.AcceptLongOptionsAmongOperands();
  parser.Add("--flag", false, [&p](const std::string&) {
    p.log += "flag;";
    return std::string();
  });
  parser.Add("--value", true, [&p](const std::string& v) {
    if (v == "bad") return std::string("is bad");
    p.log += "value=" + v + ";";
    return std::string();
  });
  args.insert(args.begin(), "t");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  p.line = parser.Parse(static_cast<int>(argv.size()), argv.data(), operandsEndOptions);
  return p;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

TEST(OptionParser, TakesOptionsAndOperands) {
  struct Case {
    std::vector<std::string> args;
    bool operandsEnd;
    const char* log;
    const char* operands;
  };
  const Case cases[] = {
      {{"--flag", "--value", "x", "a", "c"}, true, "flag;value=x;", "[a][c]"},
      {{"--value=x=y", "a", "c"}, true, "value=x=y;", "[a][c]"},
      {{"--value", "", "a"}, true, "value=;", "[a]"},
      // The installer's arguments keep their meaning: after the first
      // operand, after "--", and words with one dash are operands.
      {{"a", "--flag", "c"}, true, "", "[a][--flag][c]"},
      {{"--", "--flag", "c"}, true, "", "[--flag][c]"},
      {{"--flag", "--", "--", "c"}, true, "flag;", "[--][c]"},
      {{"-x", "c"}, true, "", "[-x][c]"},
      {{"-", "c"}, true, "", "[-][c]"},
      {{"a", ""}, true, "", "[a][]"},
      {{"", "c"}, true, "", "[][c]"},
      {{"/c", "dir", "--help"}, true, "", "[/c][dir][--help]"},
      // Tools take options anywhere.
      {{"a", "--flag", "c"}, false, "flag;", "[a][c]"},
      {{"a", "--", "--flag"}, false, "", "[a][--flag]"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args, c.operandsEnd);
    EXPECT_FALSE(p.line.exitCode) << Joined(c.args) << ": " << p.line.output;
    EXPECT_EQ(p.log, c.log) << Joined(c.args);
    EXPECT_EQ(Joined(p.line.operands), c.operands) << Joined(c.args);
  }
}

TEST(OptionParser, RefusesBadUsageNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    bool operandsEnd;
    const char* first;  // the first line of the message
  };
  const Case cases[] = {
      {{"--frob", "a", "c"}, true, "t: unrecognized option '--frob'"},
      {{"--frob=1"}, true, "t: unrecognized option '--frob'"},
      {{"-x", "a"}, false, "t: invalid option '-x'"},
      {{"--value"}, true, "t: option '--value' requires an argument"},
      {{"--flag=1"}, true, "t: option '--flag' doesn't allow an argument"},
      {{"--value", "bad", "a"}, true, "t: --value bad: is bad"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args, c.operandsEnd);
    ASSERT_TRUE(p.line.exitCode) << Joined(c.args);
    EXPECT_EQ(*p.line.exitCode, 2);
    EXPECT_EQ(p.line.output, std::string(c.first) +
                                 "\nUsage: t [OPTION]... A B\nTry 't --help' for more "
                                 "information.\n");
  }
}

TEST(OptionParser, HelpAndVersionEndTheRun) {
  for (const bool operandsEnd : {true, false}) {
    Parsed p = Parse({"--flag", "--help", "--frob"}, operandsEnd);
    ASSERT_TRUE(p.line.exitCode);
    EXPECT_EQ(*p.line.exitCode, 0);
    EXPECT_EQ(p.line.output, "Usage: t [OPTION]... A B\n\nTry it.\n");
    p = Parse({"--version"}, operandsEnd);
    ASSERT_TRUE(p.line.exitCode);
    EXPECT_EQ(*p.line.exitCode, 0);
    EXPECT_EQ(p.line.output, "t (qlsetup) 9.8.7\n");
  }
  // -h and -V are --help and --version for every program.
  for (const bool operandsEnd : {true, false}) {
    EXPECT_EQ(Parse({"-h", "c"}, operandsEnd).line.exitCode, 0);
    EXPECT_EQ(Parse({"-V"}, operandsEnd).line.output, "t (qlsetup) 9.8.7\n");
  }
}

// The installer's programs: long options (and -h, -V) among the DOS drive
// arguments, none of which starts with "--", up to "--"; a word with one
// dash stays an argument.
TEST(OptionParser, LongOptionsAmongDriveArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* log;
    const char* operands;
  };
  const Case cases[] = {
      {{"a", "c", "--flag"}, "flag;", "[a][c]"},
      {{"a", "--value", "x", "c"}, "value=x;", "[a][c]"},
      {{"a:", "c:\\emtex", "--value=y"}, "value=y;", "[a:][c:\\emtex]"},
      {{"a", "c", "--", "--flag"}, "", "[a][c][--flag]"},
      {{"--", "a", "--flag"}, "", "[a][--flag]"},
      {{"a", "-x", "c"}, "", "[a][-x][c]"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args, true, true);
    EXPECT_FALSE(p.line.exitCode) << Joined(c.args) << ": " << p.line.output;
    EXPECT_EQ(p.log, c.log) << Joined(c.args);
    EXPECT_EQ(Joined(p.line.operands), c.operands) << Joined(c.args);
  }
  EXPECT_EQ(Parse({"a", "c", "-h"}, true, true).line.exitCode, 0);
  EXPECT_EQ(Parse({"a", "c", "--version"}, true, true).line.output, "t (qlsetup) 9.8.7\n");
  const Parsed bad = Parse({"a", "c", "--frob"}, true, true);
  EXPECT_EQ(bad.line.exitCode, 2);
  EXPECT_EQ(bad.line.output.substr(0, bad.line.output.find('\n')),
            "t: unrecognized option '--frob'");
  // Without it (qlcmd's command line) they are words of the operands.
  EXPECT_EQ(Joined(Parse({"/c", "echo", "--flag", "-h"}, true).line.operands),
            "[/c][echo][--flag][-h]");
}

struct DriveRun {
  ParsedArguments line;
  DriveOptions drives;
};

void ParseDrives(DriveRun& run, std::vector<std::string> args, bool withCwd = true,
                 bool withQueue = false) {
  OptionParser parser({"t", kPage, "1"});
  run.drives.AddTo(parser, withCwd, withQueue);
  args.insert(args.begin(), "t");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  run.line = parser.Parse(static_cast<int>(argv.size()), argv.data(), true);
}

TEST(DriveOptions, SetTheDriveMapVariables) {
  test::TempDir dir;
  dir.MakeDir("disk1");
  dir.MakeDir("dosc");
  test::ScopedWorkingDirectory here(dir.path());
  const std::string root = std::filesystem::canonical(dir.path()).string();
  DriveRun run;
  ParseDrives(run, {"--drive", "a=disk1", "--drive=C=" + root + "/dosc/", "--cwd", "c=\\DISKS\\D1",
                    "--drive", "B=", "a", "c"});
  ASSERT_FALSE(run.line.exitCode) << run.line.output;
  const std::map<std::string, std::string> expected = {
      {"QLSETUP_DRIVE_A", root + "/disk1"},
      {"QLSETUP_DRIVE_B", ""},  // unmapped, as an empty variable leaves it
      {"QLSETUP_DRIVE_C", root + "/dosc"},
      {"QLSETUP_CWD_C", "\\DISKS\\D1"}};
  EXPECT_EQ(run.drives.variables(), expected);
  const std::vector<std::pair<char, std::string>> drives = {{'A', root + "/disk1"},
                                                            {'C', root + "/dosc"}};
  EXPECT_EQ(run.drives.Drives(), drives);
  // A start-up error about a variable an option set names the option as typed.
  EXPECT_EQ(run.drives.NameOptions("QLSETUP_CWD_C=\\DISKS\\D1: no such directory"),
            "--cwd c=\\DISKS\\D1: no such directory");
  EXPECT_EQ(run.drives.NameOptions("QLSETUP_DRIVE_A: not a FAT image"),
            "--drive a=disk1: not a FAT image");
  EXPECT_EQ(run.drives.NameOptions("QLSETUP_CWD_D=\\X: no such directory"),
            "QLSETUP_CWD_D=\\X: no such directory");

  setenv("QLSETUP_DRIVE_C", "/elsewhere", 1);
  run.drives.Export();
  EXPECT_EQ(std::string(std::getenv("QLSETUP_DRIVE_C")), root + "/dosc");  // the option wins
  for (const char* name :
       {"QLSETUP_DRIVE_A", "QLSETUP_DRIVE_B", "QLSETUP_DRIVE_C", "QLSETUP_CWD_C"})
    unsetenv(name);
}

TEST(DriveOptions, RefuseWhatMapsNothing) {
  test::TempDir dir;
  dir.Write("file", "x");
  test::ScopedWorkingDirectory here(dir.path());
  struct Case {
    std::vector<std::string> args;
    const char* first;
  };
  const Case cases[] = {
      {{"--drive", "A=missing", "a", "c"}, "t: --drive A=missing: no such file or directory"},
      {{"--drive", "A", "a", "c"},
       "t: --drive A: needs L=PATH: a drive letter, '=' and a host folder, such as A=disk1"},
      {{"--drive", "1=x", "a"},
       "t: --drive 1=x: needs L=PATH: a drive letter, '=' and a host folder, such as A=disk1"},
      {{"--drive", "A=file", "--drive", "a=file", "a", "c"},
       "t: --drive a=file: drive A: is given twice"},
      {{"--cwd", "\\DISKS"},
       "t: --cwd \\DISKS: needs L=\\DOS\\PATH: a drive letter, '=' and a DOS directory, such as "
       "C=\\DISKS\\D1"},
  };
  for (const Case& c : cases) {
    DriveRun run;
    ParseDrives(run, c.args);
    ASSERT_TRUE(run.line.exitCode) << c.first;
    EXPECT_EQ(*run.line.exitCode, 2);
    EXPECT_EQ(run.line.output.substr(0, run.line.output.find('\n')), c.first);
  }
  DriveRun noCwd;
  ParseDrives(noCwd, {"--cwd", "C=\\X"}, false);
  EXPECT_EQ(noCwd.line.output.substr(0, noCwd.line.output.find('\n')),
            "t: unrecognized option '--cwd'");
}

}  // namespace
// --drive A=DISK1,DISK2: a queue of disks for qlsetup; the drive map gets
// the first. A path that itself holds a comma is taken whole.
TEST(DriveOptions, AQueueOfDisks) {
  test::TempDir dir;
  dir.Write("disk1.img", "x");
  dir.MakeDir("disk2");
  dir.MakeDir("odd,name");
  test::ScopedWorkingDirectory here(dir.path());
  const std::string root = std::filesystem::canonical(dir.path()).string();
  DriveRun run;
  ParseDrives(run, {"--drive", "a=disk1.img,disk2", "--drive", "B=odd,name", "a", "c"}, true, true);
  ASSERT_FALSE(run.line.exitCode) << run.line.output;
  ASSERT_TRUE(run.drives.Queue());
  EXPECT_EQ(run.drives.Queue()->letter, 'A');
  EXPECT_EQ(run.drives.Queue()->disks,
            (std::vector<std::string>{root + "/disk1.img", root + "/disk2"}));
  EXPECT_EQ(run.drives.variables().at("QLSETUP_DRIVE_A"), root + "/disk1.img");
  EXPECT_EQ(run.drives.variables().at("QLSETUP_DRIVE_B"), root + "/odd,name");

  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--drive", "A=disk1.img,missing"},
       "t: --drive A=disk1.img,missing: missing: no such file or directory"},
      {{"--drive", "A=disk1.img,,disk2"},
       "t: --drive A=disk1.img,,disk2: an empty disk in the queue"},
      {{"--drive", "A=disk1.img,disk2", "--drive", "B=disk2,disk1.img"},
       "t: --drive B=disk2,disk1.img: only one drive may hold a queue of disks"},
      {{"--drive", "A=disk1.img", "--drive", "A=disk2"},
       "t: --drive A=disk2: drive A: is given twice; a queue of disks is one option, such as "
       "A=disk1.img,disk2.img"},
  };
  for (const auto& [args, first] : refused) {
    DriveRun bad;
    ParseDrives(bad, args, true, true);
    ASSERT_TRUE(bad.line.exitCode) << first;
    EXPECT_EQ(bad.line.output.substr(0, bad.line.output.find('\n')), first);
  }
  DriveRun other;
  ParseDrives(other, {"--drive", "A=disk1.img,disk2"});
  EXPECT_EQ(
      other.line.output.substr(0, other.line.output.find('\n')),
      "t: --drive A=disk1.img,disk2: a queue of disks (L=DISK1,DISK2,...) is for qlsetup only");
}

}  // namespace ql
