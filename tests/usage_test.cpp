// What a new user meets first, on the built programs: --help and --version,
// the drive map from the command line, the messages for drives that are not
// mapped and for bad arguments, the README's commands, an installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cli/man_page.h"
#include "dos/dos_machine.h"
#include "tests/dos_test_env.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"qlsetup", "ql____p", "qlcmd", "qlcheck", "qlrender"};
const std::string kHostPath = "PATH=/usr/local/bin:/usr/bin:/bin";

fs::path BuildDir() {
  return fs::path(QL_BIN_DIR).parent_path();
}

test::ProcessResult RunHost(const std::vector<std::string>& argv, const fs::path& cwd,
                            std::vector<std::string> env = {}, const std::string& input = "") {
  env.push_back(kHostPath);
  return test::RunProgram(argv, env, input, cwd);
}

// Only what a program writes to standard error.
test::ProcessResult StandardErrorOf(std::vector<std::string> argv, const fs::path& cwd) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
  return RunHost(argv, cwd);
}

TEST(Usage, EveryProgramAnswersHelpFromItsManPageAndVersion) {
  test::TempDir dir;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string bin = test::BinPath(program);
    const std::string page =
        test::ReadFileBytes(BuildDir() / "man" / (std::string(program) + ".1"));
    const test::ProcessResult help = RunHost({bin, "--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, RenderManPageHelp(page));
    EXPECT_EQ(help.out.rfind("Usage: " + std::string(program) + " [OPTION]...", 0), 0u) << help.out;
    for (const char* part : {"\nOptions:\n", "--help ", " --version ", "\nExit status:\n"})
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
    if (std::string(program) != "qlrender") {
      EXPECT_NE(help.out.find("--drive L=PATH"), std::string::npos);
    }

    const test::ProcessResult version = RunHost({bin, "--version"}, dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string(program) + " (qlsetup) " QL_PROJECT_VERSION "\n");

    // Both on standard output, nothing on standard error; options end at "--".
    for (const char* option : {"--help", "--version"}) {
      const test::ProcessResult err = StandardErrorOf({bin, option}, dir.path());
      EXPECT_EQ(err.exitCode, 0);
      EXPECT_EQ(err.out, "");
    }
    const test::ProcessResult unknown = RunHost({bin, "--frobnicate"}, dir.path());
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.out, std::string(program) + ": unrecognized option '--frobnicate'\n" +
                               ManPageUsage(page) + "Try '" + program +
                               " --help' for more information.\n");
  }
}

struct MissingDrive {
  const char* name;
  std::vector<std::string> args;
  std::vector<const char*> mapped;  // drive letters mapped onto empty folders
  std::string message;              // all the program prints
};
void PrintTo(const MissingDrive& c, std::ostream* os) {
  *os << c.name;
}

class UsageMissingDrive : public ::testing::TestWithParam<MissingDrive> {};

TEST_P(UsageMissingDrive, SaysWhichAndHow) {
  const MissingDrive& c = GetParam();
  test::TempDir dir;
  std::vector<std::string> argv = {test::BinPath("qlsetup")};
  for (const char* letter : c.mapped)
    argv.push_back("--drive=" + std::string(letter) + "=" + dir.MakeDir(letter).string());
  // "{options}" in the message: the options given, as the hint repeats them.
  std::string options, message = c.message;
  for (size_t i = 1; i < argv.size(); ++i) options += (i > 1 ? " " : "") + argv[i];
  if (const size_t at = message.find("{options}"); at != std::string::npos)
    message.replace(at, 9, options);
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const test::ProcessResult run = RunHost(argv, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, message + "Try 'qlsetup --help' for more information.\n");
  for (const char* letter : c.mapped) EXPECT_TRUE(fs::is_empty(dir.path() / letter)) << letter;
}

const char kLetters[] =
    "qlsetup: SOURCE and DESTINATION are DOS drives (a, a: or a:\\path); map host folders and "
    "images as drives first: ";

INSTANTIATE_TEST_SUITE_P(
    Usage, UsageMissingDrive,
    ::testing::Values(
        MissingDrive{"NoArgumentNoDrive",
                     {},
                     {},
                     "qlsetup: no drive is mapped: give the source and destination drives as "
                     "folders, such as qlsetup --drive A=disk1 --drive C=dosc a c\n"},
        MissingDrive{"NeitherDrive",
                     {"a", "c"},
                     {},
                     "qlsetup: the source drive A: is not mapped: map a host folder as A: with "
                     "--drive A=FOLDER\n"
                     "qlsetup: the destination drive C: is not mapped: map a host folder as C: "
                     "with --drive C=FOLDER\n"},
        MissingDrive{"Destination",
                     {"a:", "c:\\emtex"},
                     {"A", "D"},
                     "qlsetup: the destination drive C: is not mapped: map a host folder as C: "
                     "with --drive C=FOLDER\n"},
        // Every argument that is not a, a: or a:\path is a host path: the
        // hint is the whole command that maps it.
        MissingDrive{"HostPaths",
                     {"/home/u/disks/d1", "~/dos/c"},
                     {"C"},
                     "qlsetup: the source /home/u/disks/d1 is a host path, not a DOS drive\n"
                     "qlsetup: the destination ~/dos/c is a host path, not a DOS drive\n" +
                         std::string(kLetters) +
                         "qlsetup {options} --drive A=/home/u/disks/d1 --drive 'D=~/dos/c' a d\n"},
        MissingDrive{"RelativeHostPath",
                     {"./d", "c:"},
                     {"C"},
                     "qlsetup: the source ./d is a host path, not a DOS drive\n" +
                         std::string(kLetters) + "qlsetup {options} --drive A=./d a c:\n"},
        MissingDrive{"HostPathWithALetter",
                     {"disk1.img", "d3"},
                     {},
                     "qlsetup: the source disk1.img is a host path, not a DOS drive\n"
                     "qlsetup: the destination d3 is a host path, not a DOS drive\n" +
                         std::string(kLetters) + "qlsetup --drive A=disk1.img --drive C=d3 a c\n"},
        MissingDrive{"ADriveArgumentWithAPath",
                     {"dosc", "c:\\emtex"},
                     {"A", "C"},
                     "qlsetup: the source dosc is a host path, not a DOS drive\n" +
                         std::string(kLetters) +
                         "qlsetup {options} --drive B=dosc b 'c:\\emtex'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample disk 1 and an empty destination, each a folder of its own.
struct Install {
  test::TempDir dir;
  fs::path disk = dir.path() / "disk1";
  fs::path dest = dir.MakeDir("dosc");
  Install() { fs::copy(fs::path(QL_SAMPLES_DIR) / "disk1", disk, fs::copy_options::recursive); }
};

TEST(Usage, DriveOptionsMapTheDrivesForTheWholeChain) {
  Install in;
  // Relative folders, from the working directory; a variable for C that the
  // option overrides.
  const test::ProcessResult run =
      RunHost({test::BinPath("qlsetup"), "--drive", "A=disk1", "--drive", "C=dosc", "a", "c"},
              in.dir.path(), {"QLSETUP_DRIVE_C=" + in.dir.MakeDir("other").string()}, "AQ");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The installer started by the interpreter wrote its batch, and the package
  // went onto the option's C.
  EXPECT_TRUE(fs::exists(in.dest / "EMTEX/BIN/QLSETUP.BAT")) << run.out;
  EXPECT_TRUE(fs::exists(in.dest / "EMTEX/BIN/TEX.EXE")) << run.out;
  EXPECT_TRUE(fs::is_empty(in.dir.path() / "other"));

  // ql____p alone takes the same options.
  const fs::path dest2 = in.dir.MakeDir("dosd");
  const test::ProcessResult installer =
      RunHost({test::BinPath("ql____p"), "--drive=A=" + in.disk.string(), "--drive", "D=dosd", "--",
               "a", "d"},
              in.dir.path(), {}, "Q");
  EXPECT_EQ(installer.exitCode, 4) << installer.out;
  EXPECT_TRUE(fs::exists(dest2 / "EMTEX/BIN/QLSETUP.BAT"));

  // qlcheck checks the disk in a drive like a disk folder.
  const test::ProcessResult byFolder = RunHost({test::BinPath("qlcheck"), "disk1"}, in.dir.path());
  const test::ProcessResult byDrive =
      RunHost({test::BinPath("qlcheck"), "--drive", "A=disk1"}, in.dir.path());
  EXPECT_EQ(byDrive.exitCode, byFolder.exitCode);
  EXPECT_EQ(byDrive.out, byFolder.out);
}

TEST(Usage, DriveOptionsWinOverTheVariables) {
  test::TempDir dir;
  dir.Write("one/F.TXT", "one\r\n");
  dir.Write("two/F.TXT", "two\r\n");
  dir.MakeDir("two/SUB");
  const std::string qlcmd = test::BinPath("qlcmd");
  const std::vector<std::string> env = {"QLSETUP_DRIVE_C=" + (dir.path() / "one").string(),
                                        "QLSETUP_DRIVE_D=" + (dir.path() / "one").string(),
                                        "QLSETUP_CWD_C=\\"};
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  const Case cases[] = {
      {{"/c", "type", "c:\\f.txt"}, 0, "one\r\n"},
      {{"--drive", "C=two", "/c", "type", "c:\\f.txt"}, 0, "two\r\n"},
      {{"--drive", "c=two", "--cwd", "C=\\sub", "/c", "cd", "c:"}, 0, "C:\\SUB\r\n"},
      {{"--drive", "D=", "/c", "d:"}, 0, "Invalid drive\r\n"},  // unmapped
      {{"--drive", "C=missing", "/c", "dir"},
       2,
       "qlcmd: --drive C=missing: no such file or directory\nUsage: qlcmd [OPTION]... /c "
       "COMMAND...\n  or:  qlcmd [OPTION]... BATCH [ARGUMENT]...\n  or:  qlcmd [OPTION]...\nTry "
       "'qlcmd --help' for more information.\n"},
      {{"--drive", "C=two", "--cwd", "C=\\NOPE", "/c", "cd"},
       2,
       "qlcmd: --cwd C=\\NOPE: no such directory on drive C: (8.3 names, at most 63 "
       "characters)\n"},
      // The command line's own words are never options.
      {{"/c", "echo", "--help"}, 0, "--help\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {qlcmd};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProcessResult run = RunHost(argv, dir.path(), env);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
  }
}

TEST(Usage, NoBatchGivesTheInstallerOptions) {
  test::TempDir dir;
  const fs::path a = dir.MakeDir("a"), c = dir.MakeDir("c"), host = dir.MakeDir("host");
  for (const std::string& line :
       {"ql____p --drive C=" + host.string() + " a c", std::string("ql____p --help")}) {
    const test::ProcessResult run =
        RunHost({test::BinPath("qlcmd"), "--drive", "A=a", "--drive", "C=c", "/c", line},
                dir.path(), {"QLSETUP_PATH=A:\\"});
    EXPECT_NE(run.out.find("qlsetup: Invalid number of arguments"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Usage:"), std::string::npos) << run.out;
  }
  EXPECT_TRUE(fs::is_empty(host));
}

TEST(Usage, AnEmptyArgumentIsAMissingOne) {
  test::TempDir dir;
  const fs::path a = dir.MakeDir("a"), c = dir.MakeDir("c");
  const std::vector<std::vector<std::string>> cases = {{"a", ""}, {"", "c"}, {"", ""}};
  for (const char* program : {"ql____p", "qlsetup"}) {
    for (const std::vector<std::string>& args : cases) {
      std::vector<std::string> argv = {test::BinPath(program), "--drive", "A=a", "--drive", "C=c"};
      argv.insert(argv.end(), args.begin(), args.end());
      const test::ProcessResult run = RunHost(argv, dir.path());
      EXPECT_EQ(run.exitCode, 2) << program << " " << args[0] << "," << args[1];
      EXPECT_NE(run.out.find("qlsetup: Invalid number of arguments"), std::string::npos) << run.out;
      EXPECT_TRUE(fs::is_empty(a) && fs::is_empty(c)) << program;
    }
  }
}

TEST(Usage, TheReadmesSetfattrCommandHidesAFile) {
  const char command[] = "setfattr -n user.DOSATTRIB -v '\"0x2\"' FILE";
  EXPECT_NE(test::ReadFileBytes(fs::path(QL_SOURCE_DIR) / "docs/dos-machine.md").find(command),
            std::string::npos);
  test::TestDrives dir("c");
  const fs::path file = dir.Write("c/SECRET.TXT", "x");
  dir.Write("c/OPEN.TXT", "x");
  // The README's command, through the shell as a user types it.
  std::string line = command;
  line.replace(line.find("FILE"), 4, file.string());
  const test::ProcessResult set = RunHost({"/bin/sh", "-c", line}, dir.path());
  ASSERT_EQ(set.exitCode, 0) << set.out;
  const std::unique_ptr<DosMachine> dos = dir.MakeMachine();
  std::vector<std::string> names;
  for (const DosEntry& e : dos->Find("C:\\*.*", 0)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"OPEN.TXT"});
  const std::vector<DosEntry> hidden = dos->Find("C:\\SECRET.TXT", kAttrHidden);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].attributes & kAttrHidden, kAttrHidden);
}

TEST(Usage, TheProgramsBuildWithoutGoogleTest) {
  test::TempDir dir;
  const test::ProcessResult configure =
      RunHost({QL_CMAKE, "-G", "Unix Makefiles", "-S", QL_SOURCE_DIR, "-B",
               (dir.path() / "build").string(), "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
              dir.path());
  ASSERT_EQ(configure.exitCode, 0) << configure.out;
  EXPECT_NE(configure.out.find("GoogleTest not found: the tests are not built"), std::string::npos)
      << configure.out;
  const test::ProcessResult targets = RunHost(
      {QL_CMAKE, "--build", (dir.path() / "build").string(), "--target", "help"}, dir.path());
  ASSERT_EQ(targets.exitCode, 0) << targets.out;
  for (const char* program : kPrograms)
    EXPECT_NE(targets.out.find(std::string("... ") + program + "\n"), std::string::npos) << program;
  EXPECT_EQ(targets.out.find("qlsetup_tests"), std::string::npos);
}

TEST(Usage, InstallsProgramsAndManPagesUnderAPrefix) {
  test::TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const test::ProcessResult install = RunHost(
      {QL_CMAKE, "--install", BuildDir().string(), "--prefix", prefix.string()}, dir.path());
  ASSERT_EQ(install.exitCode, 0) << install.out;
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fs::path bin = prefix / "bin" / program;
    ASSERT_TRUE(fs::is_regular_file(bin));
    EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path page = prefix / "share/man/man1" / (std::string(program) + ".1");
    ASSERT_TRUE(fs::is_regular_file(page));  // uncompressed, under its plain name
    EXPECT_EQ(test::ReadFileBytes(page).rfind(".TH ", 0), 0u);
    const test::ProcessResult groff =
        RunHost({"/bin/sh", "-c", "exec groff -man -ww -z \"$0\"", page.string()}, dir.path());
    EXPECT_EQ(groff.exitCode, 0);
    EXPECT_EQ(groff.out, "");
    EXPECT_EQ(RunHost({bin.string(), "--version"}, dir.path()).out,
              std::string(program) + " (qlsetup) " QL_PROJECT_VERSION "\n");
  }
  // The installed front end finds the installer and the interpreter beside it;
  // of each argument only the first character counts.
  Install in;
  const test::ProcessResult run = RunHost({(prefix / "bin/qlsetup").string(), "--drive", "A=disk1",
                                           "--drive", "C=dosc", "a:", "c:\\emtex"},
                                          in.dir.path(), {}, "Q");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(fs::exists(in.dest / "EMTEX/BIN/QLSETUP.BAT"));
}

}  // namespace
}  // namespace ql
