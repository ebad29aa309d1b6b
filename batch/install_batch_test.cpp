#include "batch/install_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos/host_dos.h"
#include "media/fatal_exit.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosText;
using test::ReadFileBytes;
using test::TempDir;

// Expected texts have "\n" line ends; on disk each is 13 10.
const std::string kHeader = test::kBatchHeader;
const std::string kTrailer = test::kBatchTrailer;

// The two files of a run on the sample road, quoted whole.
const std::string kFontsFromA =
    "@echo off\n"
    "rem Quillet installation batch\n"
    "rem will be overwritten at EACH call\n"
    "rem of ql____p.exe\n"
    "ql____p %1 %2\n"
    "if errorlevel 1 goto end\n"
    "C:\n"
    "cd C:\\\n"
    "unzip -x -C -o A:\\fonts.zip\n"
    "cd C:\\emtex\n"
    "qlsetup A C\n"
    "goto end\n"
    "rem --- end of qlsetup.bat ---\n"
    ":end\n";
const std::string kQuit =
    "@echo off\n"
    "rem Quillet installation batch\n"
    "rem will be overwritten at EACH call\n"
    "rem of ql____p.exe\n"
    "ql____p %1 %2\n"
    "if errorlevel 1 goto end\n"
    "goto end\n"
    "rem --- end of qlsetup.bat ---\n"
    ":end\n";

// A run on the test drives (A and C at least, each a folder named after its
// letter) and the DOS machine of their environment.
class Machine {
 public:
  explicit Machine(const std::string& letters = "AC") : drives_(letters) {}
  fs::path Drive(char letter) const { return drives_.Drive(letter); }
  void SetEnv(const std::string& entry) { drives_.Set(entry); }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    return drives_.Env(extra);
  }

  // A fresh run: the machine built from the environment, a blank console.
  RunContext& Start() {
    dos_ = drives_.MakeDos();
    console_ = std::make_unique<Console>();
    ctx_ = std::make_unique<RunContext>(*console_, *dos_);
    return *ctx_;
  }
  const Console& console() const { return *console_; }
  const TempDir& dir() const { return drives_.dir(); }

 private:
  test::TestDrives drives_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<RunContext> ctx_;
};

// What the driver has set when the batch is written.
void FillRun(RunContext& ctx, char s, char d, const std::string& sourceDir) {
  ctx.sourceLetter = s;
  ctx.targetLetter = d;
  std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%s", sourceDir.c_str());
  std::snprintf(ctx.targetRoot, sizeof ctx.targetRoot, "%c:\\", d);
}

void SetEntry(RunContext& ctx, int row, const char* archiveName, const char* scriptName) {
  std::snprintf(ctx.installList.entries[row].archiveName, 12, "%s", archiveName);
  std::snprintf(ctx.installList.entries[row].scriptName, 12, "%s", scriptName);
}

// The host's stand-in for DOS attribute bits, as Samba keeps them.
void SetDosAttributes(const fs::path& file, const char* hex) {
  ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", hex, std::strlen(hex), 0), 0)
      << "extended attributes are needed for hidden files";
}

// Row 10 as text, from column 1 for length characters.
std::string RowText(const Console& console, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c)
    text += static_cast<char>(console.screen().At(c, row).ch);
  return text;
}

// Runs a step that may end through FatalExit; the exit code, or -1 when it
// returned.
template <typename Step>
int ExitCodeOf(Step step) {
  try {
    step();
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
  return -1;
}

// --- batch contents --------------------------------------------------------

// By default entry 2 of a run from A:\ to C, unpacking its archive.
struct BatchCase {
  const char* name;
  ChoiceKind choice = ChoiceKind::Archive;
  int selection = 2;
  const char* archiveName = "fonts";
  const char* scriptName = "-";
  char s = 'A', d = 'C';                // the letters the driver took
  const char* sourceDir = "A:\\";       // as the driver formed it
  std::vector<std::string> files = {};  // host paths below the temporary root
  std::vector<std::string> folders = {};
  std::string expected = {};               // with "\n" line ends
  std::vector<std::string> hidden = {};    // files given the DOS hidden attribute
  std::vector<std::string> readOnly = {};  // files without write permission
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class BatchContents : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchContents, AreExactBytes) {
  const BatchCase& c = GetParam();
  Machine machine("ACD");
  machine.dir().MakeDir(std::string(1, c.d) + "/EMTEX/BIN");
  for (const auto& f : c.files) machine.dir().Write(f, "x");
  for (const auto& f : c.folders) machine.dir().MakeDir(f);
  for (const auto& f : c.hidden) SetDosAttributes(machine.dir().Write(f, "x"), "0x2");
  for (const auto& f : c.readOnly)
    fs::permissions(machine.dir().Write(f, "x"), fs::perms::owner_read | fs::perms::group_read);

  // Two identical runs write identical files.
  for (int run = 0; run < 2; ++run) {
    RunContext& ctx = machine.Start();
    FillRun(ctx, c.s, c.d, c.sourceDir);
    SetEntry(ctx, c.selection, c.archiveName, c.scriptName);
    ctx.choiceKind = c.choice;
    ctx.selection = c.selection;
    EXPECT_EQ(ExitCodeOf([&] { OpenInstallBatch(ctx); }), -1);
    EXPECT_NE(ctx.installBatch, nullptr);
    EXPECT_EQ(ExitCodeOf([&] { FinishInstallBatch(ctx); }), -1);
    EXPECT_EQ(ctx.installBatch, nullptr);
    EXPECT_EQ(ReadFileBytes(machine.Drive(c.d) / "EMTEX/BIN/QLSETUP.BAT"), DosText(c.expected))
        << "run " << run;
  }
}

const std::string kBodyStart = "C:\ncd C:\\\n";
const std::string kBodyEnd = "cd C:\\emtex\nqlsetup A C\n";

const BatchCase kContents[] = {
    {.name = "FontsZipOnly", .files = {"A/FONTS.ZIP"}, .expected = kFontsFromA},
    {.name = "Quit", .choice = ChoiceKind::Quit, .files = {"A/FONTS.ZIP"}, .expected = kQuit},
    {.name = "BothArchivesArjFirst",
     .selection = 1,
     .files = {"A/FONTS.ZIP", "A/FONTS.ARJ"},
     .expected = kHeader + kBodyStart + "arj x -jycno A:\\fonts.arj\n" +
                 "unzip -x -C -o A:\\fonts.zip\n" + kBodyEnd + kTrailer},
    {.name = "NeitherArchive",
     .selection = 3,
     .files = {"A/OTHER.ZIP"},
     .expected = kHeader + kBodyStart + kBodyEnd + kTrailer},
    {.name = "ScriptsOnlyDiskStillUnpacks",
     .choice = ChoiceKind::Script,
     .selection = 1,
     .files = {"A/FONTS.ARJ"},
     .expected = kHeader + kBodyStart + "arj x -jycno A:\\fonts.arj\n" + kBodyEnd + kTrailer},
    {.name = "ScriptPresent",
     .choice = ChoiceKind::Script,
     .selection = 4,
     .archiveName = "setup",
     .scriptName = "setup",
     .files = {"A/SETUP.BAT"},
     .expected = kHeader + kBodyStart + "A:\\setup A C\n" + kBodyEnd + kTrailer},
    {.name = "ScriptWithoutBat",
     .choice = ChoiceKind::Script,
     .selection = 4,
     .archiveName = "setup",
     .scriptName = "setup",
     .files = {"A/SETUP.ARJ", "A/SETUP"},
     .expected = kHeader + kBodyStart + kBodyEnd + kTrailer},
    {.name = "EverythingArj",
     .choice = ChoiceKind::Everything,
     .selection = 12,
     .archiveName = "*",
     .files = {"A/FONTS.ARJ", "A/BASE.ARJ"},
     .expected = kHeader + kBodyStart + "arj x -jycno A:\\*.arj\n" + kBodyEnd + kTrailer},
    {.name = "EverythingZip",
     .choice = ChoiceKind::Everything,
     .selection = 12,
     .archiveName = "*",
     .files = {"A/FONTS.ZIP"},
     .expected = kHeader + kBodyStart + "unzip -x -C -o A:\\*.zip\n" + kBodyEnd + kTrailer},
    {.name = "EverythingNothing",
     .choice = ChoiceKind::Everything,
     .selection = 12,
     .archiveName = "*",
     .files = {"A/README.TXT"},
     .folders = {"A/DOCS.ARJ"},
     .expected = kHeader + kBodyStart + kBodyEnd + kTrailer},
    {.name = "FixedDiskSource",
     .selection = 1,
     .s = 'C',
     .d = 'D',
     .sourceDir = "C:\\DISKS\\D1\\",
     .files = {"C/DISKS/D1/FONTS.ARJ", "C/FONTS.ZIP"},
     .expected = kHeader + "D:\ncd D:\\\narj x -jycno C:\\DISKS\\D1\\fonts.arj\n" +
                 "cd D:\\emtex\nqlsetup C D\n" + kTrailer},
    {.name = "FixedDiskScript",
     .choice = ChoiceKind::Script,
     .archiveName = "inst",
     .scriptName = "inst",
     .s = 'C',
     .d = 'D',
     .sourceDir = "C:\\DISKS\\D1\\",
     .files = {"C/DISKS/D1/INST.BAT"},
     .expected = kHeader + "D:\ncd D:\\\nC:\\DISKS\\D1\\inst C D\n" +
                 "cd D:\\emtex\nqlsetup C D\n" + kTrailer},
    {.name = "DirectoryBearingArchiveName",
     .selection = 1,
     .folders = {"A/FONTS.ARJ", "A/FONTS.ZIP"},
     .expected = kHeader + kBodyStart + kBodyEnd + kTrailer},
    {.name = "HiddenArchive",
     .selection = 1,
     .files = {"A/FONTS.ZIP"},
     .expected = kHeader + kBodyStart + "unzip -x -C -o A:\\fonts.zip\n" + kBodyEnd + kTrailer,
     .hidden = {"A/FONTS.ARJ"}},
    {.name = "HiddenScript",
     .choice = ChoiceKind::Script,
     .selection = 1,
     .archiveName = "setup",
     .scriptName = "setup",
     .expected = kHeader + kBodyStart + kBodyEnd + kTrailer,
     .hidden = {"A/SETUP.BAT"}},
    {.name = "ReadOnlyArchiveCounts",
     .selection = 1,
     .expected = kHeader + kBodyStart + "arj x -jycno A:\\fonts.arj\n" + kBodyEnd + kTrailer,
     .readOnly = {"A/FONTS.ARJ"}},
    {.name = "EverythingSkipsHidden",
     .choice = ChoiceKind::Everything,
     .selection = 12,
     .archiveName = "*",
     .files = {"A/BASE.ZIP"},
     .expected = kHeader + kBodyStart + "unzip -x -C -o A:\\*.zip\n" + kBodyEnd + kTrailer,
     .hidden = {"A/FONTS.ARJ"}},
};

INSTANTIATE_TEST_SUITE_P(InstallBatch, BatchContents, ::testing::ValuesIn(kContents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallBatch, ExampleFilesHaveTheirSizes) {
  EXPECT_EQ(DosText(kHeader).size(), 142u);
  EXPECT_EQ(DosText(kQuit).size(), 190u);
  EXPECT_EQ(DosText(kFontsFromA).size(), 257u);
  // The interpreter reads on at byte 116: the start of line 6.
  EXPECT_EQ(DosText(kHeader).substr(116), "if errorlevel 1 goto end\r\n");
}

// --- a failed opening ------------------------------------------------------

struct OpeningCase {
  const char* name;
  std::vector<std::string> folders = {};  // host paths below the temporary root
  const char* plainFile = nullptr;        // a plain file in the way, or nullptr
  bool readOnlyOldBatch = false;
  bool writableOldBatch = false;         // an earlier batch DOS could rewrite
  const char* writeProtected = nullptr;  // a folder without write permission
};

void PrintTo(const OpeningCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(FailedOpening, EndsTheRunAndLeavesTheDiskAsItWas) {
  const OpeningCase& c = GetParam();
  Machine machine;
  for (const auto& f : c.folders) machine.dir().MakeDir(f);
  if (c.plainFile) machine.dir().Write(c.plainFile, "in the way");
  const fs::path batch = machine.Drive('C') / "EMTEX/BIN/QLSETUP.BAT";
  const std::string old = DosText(kFontsFromA);
  if (c.readOnlyOldBatch) {
    machine.dir().Write("C/EMTEX/BIN/QLSETUP.BAT", old);
    fs::permissions(batch, fs::perms::owner_read | fs::perms::group_read);
  }
  if (c.writableOldBatch) machine.dir().Write("C/EMTEX/BIN/QLSETUP.BAT", old);
  if (c.writeProtected)
    fs::permissions(machine.dir().path() / c.writeProtected,
                    fs::perms::owner_read | fs::perms::owner_exec);
  const auto snapshot = [&] {
    std::vector<std::string> all;
    for (auto& e : fs::recursive_directory_iterator(machine.Drive('C')))
      all.push_back(e.path()
                        .string()
                        .append(e.is_directory() ? "/" : " ")
                        .append(e.is_directory() ? std::string() : ReadFileBytes(e.path())));
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> tree = snapshot();

  RunContext& ctx = machine.Start();
  FillRun(ctx, 'A', 'C', "A:\\");
  EXPECT_EQ(ExitCodeOf([&] { OpenInstallBatch(ctx); }), 2);
  EXPECT_EQ(ctx.installBatch, nullptr);
  EXPECT_EQ(snapshot(), tree);
  if (c.readOnlyOldBatch || c.writableOldBatch) {
    EXPECT_EQ(ReadFileBytes(batch), old);
  }
  const std::string message = "qlpick: Error opening C:\\emtex\\bin\\qlsetup.bat";
  EXPECT_STREQ(ctx.fatalMessage, message.c_str());
  EXPECT_EQ(RowText(machine.console(), 10, 1, message.size()), message);
  EXPECT_EQ(machine.console().screen().At(1, 10).fg, 4);
}

const OpeningCase kOpenings[] = {
    {.name = "ReadOnlyOldBatch", .folders = {"C/EMTEX/BIN"}, .readOnlyOldBatch = true},
    {.name = "BinMissing", .folders = {"C/EMTEX"}},
    {.name = "NoEmtexAtAll"},
    {.name = "EmtexIsAPlainFile", .plainFile = "C/EMTEX"},
    {.name = "BatchNameIsAFolder", .folders = {"C/EMTEX/BIN/QLSETUP.BAT"}},
    {.name = "WriteProtectedFolderKeepsTheOldBatch",
     .folders = {"C/EMTEX/BIN"},
     .writableOldBatch = true,
     .writeProtected = "C/EMTEX/BIN"},
    {.name = "WriteProtectedFolderGetsNoBatch",
     .folders = {"C/EMTEX/BIN"},
     .writeProtected = "C/EMTEX/BIN"},
};

INSTANTIATE_TEST_SUITE_P(InstallBatch, FailedOpening, ::testing::ValuesIn(kOpenings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallBatch, FatalExitWhileOpenAppendsTheErrorTrailer) {
  Machine machine;
  machine.dir().MakeDir("C/EMTEX/BIN");
  RunContext& ctx = machine.Start();
  FillRun(ctx, 'A', 'C', "A:\\");
  OpenInstallBatch(ctx);
  ASSERT_NE(ctx.installBatch, nullptr);
  EXPECT_EQ(ExitCodeOf([&] { FatalExit(ctx, "stopped", 1); }), 2);
  EXPECT_EQ(ctx.installBatch, nullptr);
  WriteErrorTrailer(ctx);  // nothing open any more: nothing happens
  EXPECT_EQ(ReadFileBytes(machine.Drive('C') / "EMTEX/BIN/QLSETUP.BAT"),
            DosText(kHeader + "goto end\nrem *** end of qlsetup.bat ***\n:end\n"));
}

// --- a batch that cannot be written whole -----------------------------------

struct LimitCase {
  const char* name;
  ChoiceKind choice;
  long limit;          // bytes a file may grow to
  bool previousBatch;  // an earlier run's batch is there
  // The header alone fitted, or an earlier batch was cut to it: it is the
  // batch now.
  bool headerWritten;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteFailure : public ::testing::TestWithParam<LimitCase> {};

// Runs the writer in a child with a file size limit; the child reports the
// exit code and row 10 through a pipe.
TEST_P(WriteFailure, EndsWithExitCodeTwoAndLeavesAWholeBatch) {
  const LimitCase& c = GetParam();
  Machine machine;
  machine.dir().MakeDir("C/EMTEX/BIN");
  machine.dir().Write("A/FONTS.ZIP", "x");
  const fs::path bin = machine.Drive('C') / "EMTEX/BIN";
  const fs::path batch = bin / "QLSETUP.BAT";
  // Longer than any limit here, so that no part of it can be rewritten.
  const std::string previous =
      DosText(kHeader + "C:\ncd C:\\\nunzip -x -C -o A:\\" + std::string(300, 'g') +
              ".zip\ncd C:\\emtex\nqlsetup A C\n" + kTrailer);
  if (c.previousBatch) machine.dir().Write("C/EMTEX/BIN/QLSETUP.BAT", previous);

  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFd[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    int code = -1;
    std::string row;
    try {
      RunContext& ctx = machine.Start();
      FillRun(ctx, 'A', 'C', "A:\\");
      SetEntry(ctx, 2, "fonts", "-");
      ctx.choiceKind = c.choice;
      ctx.selection = 2;
      code = ExitCodeOf([&] {
        OpenInstallBatch(ctx);
        FinishInstallBatch(ctx);
      });
      row = RowText(machine.console(), 10, 1, 80);
      if (ctx.installBatch) code = 100;  // must be forgotten
      if (machine.console().screen().At(1, 10).fg != 4) code = 101;
    } catch (...) {
      code = 102;
    }
    const std::string report = std::to_string(code) + "\n" + row;
    (void)!write(pipeFd[1], report.data(), report.size());
    _exit(0);
  }
  close(pipeFd[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  const std::string message = "qlpick: Error writing C:\\emtex\\bin\\qlsetup.bat (file too large)";
  EXPECT_EQ(report.substr(0, report.find('\n')), "2");
  EXPECT_EQ(report.substr(report.find('\n') + 1, message.size() + 1), message + " ");

  // Either the batch before this run, byte for byte, or the header this
  // run wrote whole; nothing of the failed file is left beside it.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(bin)) entries.push_back(e.path().filename());
  if (c.headerWritten) {
    EXPECT_EQ(ReadFileBytes(batch), DosText(kHeader));
  } else if (c.previousBatch) {
    EXPECT_EQ(ReadFileBytes(batch), previous);
  }
  const bool batchThere = c.headerWritten || c.previousBatch;
  EXPECT_EQ(entries,
            batchThere ? std::vector<std::string>{"QLSETUP.BAT"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    InstallBatch, WriteFailure,
    ::testing::Values(LimitCase{"NothingFits", ChoiceKind::Quit, 0, false, false},
                      LimitCase{"NothingFitsOverAnEarlierBatch", ChoiceKind::Quit, 0, true, true},
                      LimitCase{"HeaderCut", ChoiceKind::Archive, 60, false, false},
                      LimitCase{"HeaderCutOverAnEarlierBatch", ChoiceKind::Archive, 60, true, true},
                      LimitCase{"LastHeaderByteLost", ChoiceKind::Archive, 141, true, true},
                      LimitCase{"BodyCut", ChoiceKind::Archive, 160, true, true},
                      LimitCase{"TrailerCut", ChoiceKind::Archive, 240, false, true},
                      LimitCase{"LastByteLost", ChoiceKind::Archive, 256, true, true},
                      LimitCase{"QuitTrailerCut", ChoiceKind::Quit, 170, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- whole runs of the installer program -----------------------------------

struct ProgramCase {
  const char* name;
  std::vector<std::string> args = {"a", "c"};
  long fileSizeLimit = 0;         // 0: none
  bool readOnlyOldBatch = false;  // an earlier batch that cannot be rewritten
  const char* keys = "";
  int exitCode = 0;
  std::string message = {};   // on row 10, in red; empty for none
  std::string expected = {};  // the batch after the run
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallerProgram : public ::testing::TestWithParam<ProgramCase> {};

// The sample disk 1 in drive A, an empty drive C: the first disk creates the
// folders and the run writes the batch, or fails to.
TEST_P(InstallerProgram, LeavesTheBatchAndExitCode) {
  const ProgramCase& c = GetParam();
  Machine machine;
  machine.dir().Write("A/QUILET01.INS",
                      ReadFileBytes(fs::path(QL_SOURCE_DIR) / "samples/disk1/QUILET01.INS"));
  const fs::path batch = machine.Drive('C') / "EMTEX/BIN/QLSETUP.BAT";
  if (c.readOnlyOldBatch) {
    machine.dir().Write("C/EMTEX/BIN/QLSETUP.BAT", DosText(kFontsFromA));
    fs::permissions(batch, fs::perms::owner_read | fs::perms::group_read);
  }

  std::vector<std::string> argv;
  if (c.fileSizeLimit > 0)
    argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(c.fileSizeLimit), "--"};
  argv.push_back(test::BinPath("ql____p"));
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // The frame log goes down the pipe, out of reach of the file size limit.
  const test::ProcessResult result = test::RunProgram(
      argv, machine.Env({"QLSETUP_SCREEN=/dev/stdout"}), c.keys, machine.Drive('A'));

  EXPECT_EQ(result.exitCode, c.exitCode) << result.out.substr(0, 400);
  const std::vector<test::Frame> frames = test::ParseFrames(result.out);
  ASSERT_FALSE(frames.empty());
  const test::Frame& last = frames.back();
  if (!c.message.empty()) {
    EXPECT_EQ(last.TextAt(1, 10, static_cast<int>(c.message.size())), c.message);
    EXPECT_EQ(last.ColourAt(1, 10), '4');
  }
  EXPECT_EQ(ReadFileBytes(batch), DosText(c.expected));
}

const ProgramCase kPrograms[] = {
    {.name = "QuitWithLowerCaseArguments",
     .args = {"a:", "c:\\emtex"},
     .keys = "q",
     .exitCode = 4,
     .expected = kQuit},
    {.name = "ReadOnlyBatchIsLeftAlone",
     .readOnlyOldBatch = true,
     .keys = "q",
     .exitCode = 2,
     .message = "qlpick: Error opening C:\\emtex\\bin\\qlsetup.bat",
     .expected = kFontsFromA},
    {.name = "FileSizeLimitStopsTheChain",
     .fileSizeLimit = 150,
     .keys = "q",
     .exitCode = 2,
     .message = "qlpick: Error writing C:\\emtex\\bin\\qlsetup.bat (file too large)",
     .expected = kHeader},
};

INSTANTIATE_TEST_SUITE_P(InstallBatch, InstallerProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
