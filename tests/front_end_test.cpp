// qlsetup as a Linux command: the mistakes a person makes on its command
// line, each caught with the right words, and the exit code a script reads,
// on real folders and images with the real archivers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

const std::string kHostPath = "PATH=/usr/local/bin:/usr/bin:/bin";

// A working folder with the sample disk 1 as disk1/ and an empty dosc/.
struct Desk {
  test::TempDir dir;
  fs::path disk1 = dir.path() / "disk1";
  fs::path dosc = dir.MakeDir("dosc");
  std::vector<std::string> env = {kHostPath};
  Desk() { test::CopyTree(test::SampleDisk("disk1"), disk1); }
};

struct Case {
  const char* name;
  std::vector<std::string> args;  // after "qlsetup", run in the desk's folder
  std::string keys = {};
  int exitCode;
  std::vector<std::string> says = {};  // each in what it prints
  std::function<void(Desk&)> setup = nullptr;
  std::function<void(const Desk&, const std::string& out)> check = nullptr;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

test::ProcessResult Run(Desk& desk, const Case& c) {
  std::vector<std::string> argv = {test::BinPath("qlsetup")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return test::RunProgram(argv, desk.env, c.keys, desk.dir.path());
}

void ExpectCase(const Case& c) {
  Desk desk;
  if (c.setup) c.setup(desk);
  const test::ProcessResult run = Run(desk, c);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  for (const std::string& text : c.says)
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  if (c.check) c.check(desk, run.out);
}

bool Installed(const Desk& desk) {
  return fs::exists(desk.dosc / "EMTEX/BIN/TEX.EXE");
}
// The summary's last line.
std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t at = text.find_last_of('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

class Mistakes : public ::testing::TestWithParam<Case> {};
TEST_P(Mistakes, AreCaughtWithTheRightWords) {
  ExpectCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnd, Mistakes,
    ::testing::Values(
        // Long options anywhere before "--": a DOS argument never starts so.
        Case{.name = "OptionsAfterTheArguments",
             .args = {"a", "c", "--drive", "A=disk1", "--drive=C=dosc"},
             .keys = "AQ",
             .exitCode = 0,
             .check = [](const Desk& d, const std::string&) { EXPECT_TRUE(Installed(d)); }},
        Case{.name = "ShortHelp",
             .args = {"-h"},
             .exitCode = 0,
             .says = {"Usage: qlsetup [OPTION]..."}},
        Case{.name = "ShortHelpAfterTheArguments",
             .args = {"a", "c", "-h"},
             .exitCode = 0,
             .says = {"Usage: qlsetup [OPTION]..."}},
        Case{.name = "ShortVersion", .args = {"-V"}, .exitCode = 0, .says = {"qlsetup (qlsetup) "}},
        // Host paths as the arguments: the whole right command.
        Case{.name = "HostPathsAsArguments",
             .args = {"disk1", "dosc"},
             .exitCode = 2,
             .says = {"qlsetup: the source disk1 is a host path, not a DOS drive\n",
                      "first: qlsetup --drive A=disk1 --drive C=dosc a c\n"}},
        Case{.name = "OneFolderBehindTwoDrives",
             .args = {"--drive", "A=disk1", "--drive", "C=./disk1/", "a", "c"},
             .exitCode = 2,
             .says = {"qlsetup: drives A: and C: are the same host folder or image, "},
             .check = [](const Desk& d,
                         const std::string&) { EXPECT_FALSE(fs::exists(d.disk1 / "EMTEX")); }},
        Case{.name = "TheDestinationInsideTheSource",
             .args = {"--drive", "A=disk1", "--drive", "C=disk1/dosc", "a", "c"},
             .exitCode = 2,
             .says = {"qlsetup: drive C: (", ") lies inside drive A: ("},
             .setup = [](Desk& d) { fs::create_directory(d.disk1 / "dosc"); }},
        Case{.name = "TheSourceImageInsideTheDestination",
             .args = {"--drive", "A=dosc/disk1.img", "--drive", "C=dosc", "a", "c"},
             .exitCode = 2,
             .says = {"qlsetup: drive A: (", ") lies inside drive C: ("},
             .setup =
                 [](Desk& d) {
                   fs::copy_file(fs::path(QL_SAMPLES_DIR) / "disk1.img", d.dosc / "disk1.img");
                 }},
        Case{.name = "ADriveGivenTwice",
             .args = {"--drive", "A=disk1", "--drive", "a=dosc", "a", "c"},
             .exitCode = 2,
             .says = {"qlsetup: --drive a=dosc: drive A: is given twice; a queue of disks is one "
                      "option, such as A=disk1.img,disk2.img\n"}},
        // A missing destination folder is made when its parent exists.
        Case{.name = "AMissingDestinationFolderIsMade",
             .args = {"--drive", "A=disk1", "--drive", "C=newc", "a", "c"},
             .keys = "AQ",
             .exitCode = 0,
             .says = {"qlsetup: made the folder "},
             .check =
                 [](const Desk& d, const std::string&) {
                   EXPECT_TRUE(fs::exists(d.dir.path() / "newc/EMTEX/BIN/TEX.EXE"));
                 }},
        Case{
            .name = "AMissingFolderForTheSource",
            .args = {"--drive", "A=nodisk", "--drive", "C=dosc", "a", "c"},
            .exitCode = 2,
            .says = {"nodisk: no such file or directory"},
            .check = [](const Desk& d,
                        const std::string&) { EXPECT_FALSE(fs::exists(d.dir.path() / "nodisk")); }},
        Case{.name = "AMissingParent",
             .args = {"--drive", "A=disk1", "--drive", "C=no/such", "a", "c"},
             .exitCode = 2,
             .says = {"qlsetup: --drive C=no/such: no such file or directory"}},
        Case{.name = "AMissingImageIsNotMadeAFolder",
             .args = {"--drive", "A=disk1", "--drive", "C=dosc.img", "a", "c"},
             .exitCode = 2,
             .says = {"dosc.img: no such disk image; make a blank one first", "mformat -i "},
             .check =
                 [](const Desk& d, const std::string&) {
                   EXPECT_FALSE(fs::exists(d.dir.path() / "dosc.img"));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Exit codes: 0 when the session ended by Quit with everything chosen
// installed, 1 when it ended by Quit but not everything went in, 2 when
// refused or failed, 128+N after signal N. The summary's last line names a
// failure.
class ExitCodes : public ::testing::TestWithParam<Case> {};
TEST_P(ExitCodes, TellAScriptHowItWent) {
  ExpectCase(GetParam());
}

const std::vector<std::string> kDrives = {"--drive", "A=disk1", "--drive", "C=dosc", "a", "c"};

INSTANTIATE_TEST_SUITE_P(
    FrontEnd, ExitCodes,
    ::testing::Values(
        Case{.name = "AnArchiveThenQuit", .args = kDrives, .keys = "AQ", .exitCode = 0},
        // Install Everything passes over the scripts, as the menu says.
        Case{.name = "EverythingThenQuit",
             .args = kDrives,
             .keys = "YQ",
             .exitCode = 0,
             .check = [](const Desk& d, const std::string&) { EXPECT_TRUE(Installed(d)); }},
        Case{.name = "QuitAtOnceInstallsNothing",
             .args = kDrives,
             .keys = "Q",
             .exitCode = 1,
             .says = {"  no package was installed"}},
        Case{.name = "AnArchiveThatFails",
             .args = kDrives,
             .keys = "AQ",
             .exitCode = 1,
             .says = {"A:\\BASE.ZIP: nothing installed: "},
             .setup = [](Desk& d) { d.dir.Write("disk1/BASE.ZIP", "not a zip archive"); }},
        Case{.name = "AnEntryLeftOut",
             .args = kDrives,
             .keys = "AQ",
             .exitCode = 1,
             .says = {"1 entry not installed"},
             .setup =
                 [](Desk& d) {
                   // A read-only file on C keeps the archive's copy out.
                   d.dir.Write("dosc/EMTEX/BIN/TEX.EXE", "mine");
                   fs::permissions(d.dosc / "EMTEX/BIN/TEX.EXE",
                                   fs::perms::owner_read | fs::perms::group_read);
                   test::RunProgram({"/usr/bin/setfattr", "-n", "user.DOSATTRIB", "-v", "\"0x1\"",
                                     (d.dosc / "EMTEX/BIN/TEX.EXE").string()},
                                    {kHostPath}, "", "/");
                 }},
        // The archiver missing from the host: the session goes on, the
        // summary ends with why.
        Case{.name = "TheArchiverMissing",
             .args = kDrives,
             .keys = "B Q",
             .exitCode = 1,
             .says = {"Cannot run ARJ: the host program arj is not installed"},
             .setup =
                 [](Desk& d) {
                   const fs::path bin = d.dir.MakeDir("bin");
                   fs::create_symlink("/usr/bin/unzip", bin / "unzip");
                   d.env = {"PATH=" + bin.string()};
                 },
             .check =
                 [](const Desk&, const std::string& out) {
                   EXPECT_EQ(LastLine(out),
                             "Failed: cannot run ARJ: the host program arj is not installed")
                       << out;
                 }},
        Case{.name = "ALaterDiskWithoutTheEnvironment",
             .args = kDrives,
             .keys = "Q",
             .exitCode = 2,
             .says = {"EMTEXDIR not found in environment"},
             .setup =
                 [](Desk& d) {
                   fs::remove_all(d.disk1);
                   test::CopyTree(test::SampleDisk("disk2"), d.disk1);
                 },
             .check =
                 [](const Desk&, const std::string& out) {
                   EXPECT_EQ(LastLine(out).rfind("Failed: EMTEXDIR not found", 0), 0u) << out;
                 }},
        // By name: everything asked for installed is 0; a name on no disk
        // of the session is 1, named at the end.
        Case{.name = "InstalledByName",
             .args = {"--install", "BASE", "--drive", "A=disk1", "--drive", "C=dosc", "a", "c"},
             .exitCode = 0,
             .check = [](const Desk& d, const std::string&) { EXPECT_TRUE(Installed(d)); }},
        Case{.name = "ANameOnNoDisk",
             .args = {"--install", "base,nosuch", "--drive", "A=disk1", "--drive", "C=dosc", "a",
                      "c"},
             .exitCode = 1,
             .check =
                 [](const Desk& d, const std::string& out) {
                   EXPECT_TRUE(Installed(d));
                   EXPECT_EQ(LastLine(out), "Not installed: nosuch: on no disk of the session")
                       << out;
                 }},
        Case{.name = "AnUnknownOption", .args = {"--frob", "a", "c"}, .exitCode = 2},
        Case{.name = "ADriveNotMapped",
             .args = {"--drive", "A=disk1", "a", "c"},
             .exitCode = 2,
             .says = {"the destination drive C: is not mapped"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal N ends qlsetup so that a script reads 128+N.
TEST(ExitCodes, ASignalIs128PlusItsNumber) {
  Desk desk;
  // The keys never come (the pipe stays open), so the menu waits.
  const test::ProcessResult run = test::RunProgram(
      {"/bin/sh", "-c",
       "sleep 3 | timeout --preserve-status -s TERM 1 \"$0\" \"$@\"; echo \"exit=$?\"",
       test::BinPath("qlsetup"), "--drive", "A=disk1", "--drive", "C=dosc", "a", "c"},
      desk.env, "", desk.dir.path());
  EXPECT_NE(run.out.find("exit=143"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// A destination that cannot be written, with no drive to keep the chain's
// files either: the summary still ends with the failure and its cause. As
// root the run is made as nobody, for whom the permission bits hold.
TEST(ExitCodes, AReadOnlyDestinationNamesTheCause) {
  Desk desk;
  fs::permissions(desk.dosc, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  std::vector<std::string> argv = {test::BinPath("qlsetup")};
  if (geteuid() == 0) {
    fs::permissions(desk.dir.path(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(desk.disk1))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    for (const char* program : {"qlcmd", "ql____p"})
      test::RunnableByAnyone(program, desk.dir.path());
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            test::RunnableByAnyone("qlsetup", desk.dir.path())};
  }
  for (const char* arg : {"--drive", "A=disk1", "--drive", "C=dosc", "a", "c"}) argv.push_back(arg);
  const test::ProcessResult run = test::RunProgram(argv, desk.env, "", desk.dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.out;
  const std::string last = LastLine(run.out);
  EXPECT_EQ(last.rfind("Failed: Cannot make C:\\EMTEX (", 0), 0u) << run.out;
  EXPECT_TRUE(last.find("Read-only file system") != std::string::npos ||
              last.find("Permission denied") != std::string::npos)
      << last;
  EXPECT_TRUE(fs::is_empty(desk.dosc));
}

}  // namespace
}  // namespace ql
