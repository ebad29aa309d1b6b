// The chain under faults of the destination: file size limits at every
// byte of the install batch, a full file system, SIGXFSZ, and a damaged
// batch. Each ends with a clear message and a batch that is either the one
// before or a whole new one, and the next "qlsetup a c" installs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosDrives;
using test::DosText;
using test::ReadFileBytes;

const std::string kHeader = DosText(test::kBatchHeader);
const std::string kQuit = kHeader + DosText(test::kBatchTrailer);
// Key A on sample disk 1: the base archive. 256 bytes.
const std::string kBaseBatch = kHeader + DosText(
                                             "C:\n"
                                             "cd C:\\\n"
                                             "unzip -x -C -o A:\\base.zip\n"
                                             "cd C:\\emtex\n"
                                             "qlsetup A C\n"
                                             "goto end\n"
                                             "rem --- end of qlsetup.bat ---\n"
                                             ":end\n");

constexpr char kTooLarge[] = "qlpick: Error writing C:\\emtex\\bin\\qlsetup.bat (file too large)";
constexpr char kDiskFull[] = "qlpick: Error writing C:\\emtex\\bin\\qlsetup.bat (disk full)";

class Chain {
 public:
  Chain() { test::CopyTree(test::SampleDisk("disk1"), drives.A()); }
  fs::path Bin() const { return drives.C() / "EMTEX/BIN"; }
  fs::path Batch() const { return Bin() / "QLSETUP.BAT"; }
  std::optional<std::string> BatchNow() const {
    if (!fs::exists(Batch())) return std::nullopt;
    return ReadFileBytes(Batch());
  }
  // Names in \EMTEX\BIN that DOS cannot see: none may be left by a run.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Bin(), ec))
      if (e.path().filename().string().front() == '.') names.push_back(e.path().filename());
    return names;
  }
  // qlsetup a c as the user types it; the frames come down the same pipe,
  // out of reach of any file size limit.
  test::ProcessResult Qlsetup(const std::string& keys, long fileSizeLimit = -1) const {
    std::vector<std::string> argv;
    if (fileSizeLimit >= 0)
      argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(fileSizeLimit), "--"};
    argv.push_back(test::BinPath("qlsetup"));
    argv.push_back("a");
    argv.push_back("c");
    return test::RunProgram(argv, drives.Env({"QLSETUP_SCREEN=/dev/stdout"}), keys, drives.C());
  }
  // The run that must work after every fault: the base archive, then Quit.
  void InstallsNormally(const std::string& after) const {
    const test::ProcessResult again = Qlsetup("AQ");
    EXPECT_EQ(again.exitCode, 0) << after << "\n" << again.out.substr(0, 2000);
    EXPECT_EQ(ReadFileBytes(drives.C() / "EMTEX/BIN/TEX.EXE"), "TeX program (sample stand-in)\r\n")
        << after;
    EXPECT_EQ(BatchNow(), kQuit) << after;
    EXPECT_TRUE(Hidden().empty()) << after;
  }
  DosDrives drives;
};

// --- a file size limit at every part of the batch ---------------------------

struct LimitCase {
  long limit;
  bool previousBatch;  // an earlier run left its Quit batch
};

std::string CaseName(const ::testing::TestParamInfo<LimitCase>& info) {
  return (info.param.previousBatch ? "OverABatch" : "Fresh") + std::string("_") +
         std::to_string(info.param.limit);
}

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};

// qlsetup a c under the limit, choosing the base archive (its batch is 256
// bytes: the header 142 of them, line 6 from byte 116) and then Quit.
TEST_P(SizeLimit, LeavesTheBatchBeforeOrAWholeOneAndTheNextRunInstalls) {
  const LimitCase& c = GetParam();
  Chain chain;
  if (c.previousBatch) {
    ASSERT_EQ(chain.Qlsetup("Q").exitCode, 1);
  }
  const std::optional<std::string> before = chain.BatchNow();

  const test::ProcessResult limited = chain.Qlsetup("AQ", c.limit);
  ASSERT_NE(limited.exitCode, -1) << "killed by a signal";
  if (c.limit < static_cast<long>(kHeader.size()) && !c.previousBatch) {
    // Not even the header: no batch. (An earlier batch needs no room to
    // become the header: it is cut short.)
    EXPECT_EQ(limited.exitCode, 2);
    EXPECT_NE(limited.out.find(kTooLarge), std::string::npos) << limited.out.substr(0, 2000);
    EXPECT_EQ(chain.BatchNow(), before);
  } else if (c.limit < static_cast<long>(kBaseBatch.size())) {
    // The header fitted, the file for the choice did not.
    EXPECT_EQ(limited.exitCode, 2);
    EXPECT_NE(limited.out.find(kTooLarge), std::string::npos) << limited.out.substr(0, 2000);
    EXPECT_EQ(chain.BatchNow(), kHeader);
  } else {
    // Everything fits: installed, then Quit.
    EXPECT_EQ(limited.exitCode, 0) << limited.out.substr(0, 2000);
    EXPECT_EQ(chain.BatchNow(), kQuit);
  }
  EXPECT_TRUE(chain.Hidden().empty());
  chain.InstallsNormally("after a limit of " + std::to_string(c.limit));
}

std::vector<LimitCase> LimitCases() {
  std::vector<LimitCase> cases;
  // Nothing, inside line 1, line 5 and line 6, the header's last byte and
  // just past it, the body, the trailer, the last byte, past the end.
  for (long limit :
       {0L, 1L, 60L, 115L, 116L, 141L, 142L, 143L, 170L, 200L, 230L, 255L, 256L, 257L, 4096L})
    for (bool previous : {false, true}) cases.push_back({limit, previous});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, SizeLimit, ::testing::ValuesIn(LimitCases()), CaseName);

// --- no space left on a small file system -------------------------------------

// Drive C on a tmpfs of 64 KB in a mount namespace of this test's own, so
// nothing outside it sees the mount and it goes with the process.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "cannot mount a small file system: unshare(CLONE_NEWNS): "
                   << std::strerror(errno) << " (needs root)";
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", chain.drives.C().c_str(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2(chain.drives.C().c_str(), MNT_DETACH);
  }
  // Fills the drive: FILLER.DAT takes every page left.
  void Fill() const {
    const fs::path filler = chain.drives.C() / "FILLER.DAT";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    int blocks = 0;
    while (write(fd, block.data(), block.size()) > 0 && blocks < 1000) ++blocks;
    const int err = errno;
    close(fd);
    ASSERT_EQ(err, ENOSPC);
    ASSERT_LT(blocks, 1000);
  }
  void Empty() const { fs::remove(chain.drives.C() / "FILLER.DAT"); }

  Chain chain;
  bool mounted = false;
};

TEST_F(FullDisk, FirstRunWritesNothing) {
  Fill();
  const test::ProcessResult full = chain.Qlsetup("AQ");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.out.find(kDiskFull), std::string::npos) << full.out.substr(0, 2000);
  EXPECT_EQ(chain.BatchNow(), std::nullopt);
  EXPECT_TRUE(chain.Hidden().empty());
  Empty();
  chain.InstallsNormally("after a full disk");
}

// An earlier batch becomes the header by being cut short, which needs no
// room; the file for the choice does not fit.
TEST_F(FullDisk, EarlierBatchIsCutToTheHeader) {
  ASSERT_EQ(chain.Qlsetup("Q").exitCode, 1);
  Fill();
  const test::ProcessResult full = chain.Qlsetup("AQ");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.out.find(kDiskFull), std::string::npos) << full.out.substr(0, 2000);
  EXPECT_EQ(chain.BatchNow(), kHeader);
  EXPECT_TRUE(chain.Hidden().empty());
  Empty();
  chain.InstallsNormally("after a full disk");
}

// One page free: the header fits, the file for the choice (a second page,
// beside the header's until the rename) does not.
TEST_F(FullDisk, RoomForTheHeaderOnly) {
  chain.drives.root().Write("c/SPARE.DAT", "x");  // one page
  Fill();
  fs::remove(chain.drives.C() / "SPARE.DAT");
  const test::ProcessResult full = chain.Qlsetup("AQ");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.out.find(kDiskFull), std::string::npos) << full.out.substr(0, 2000);
  EXPECT_EQ(chain.BatchNow(), kHeader);
  EXPECT_TRUE(chain.Hidden().empty());
  Empty();
  chain.InstallsNormally("after a full disk");
}

// --- SIGXFSZ -----------------------------------------------------------------

struct ProgramCase {
  const char* name;
  std::vector<std::string> args;  // after the program's path; $ROOT is the drives' folder
  const char* program;
  int exitCode;  // what it ends with, its writes having failed
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class SizeLimitSignal : public ::testing::TestWithParam<ProgramCase> {};

// Under a limit of 0 bytes every file a program writes fails (the frames
// file, the batch, a redirection, a picture): each program goes on to its
// own end, never killed by SIGXFSZ. The interpreter, as DOS, does not
// report a failed redirection; the checker's frames are an extra.
TEST_P(SizeLimitSignal, IsAWriteErrorNeverAKill) {
  const ProgramCase& c = GetParam();
  Chain chain;
  const std::string root = chain.drives.root().path().string();
  // Frames for the renderer to read, made without a limit.
  ASSERT_EQ(test::RunProgram({test::BinPath("ql____p"), "a", "c"},
                             chain.drives.Env({"QLSETUP_SCREEN=" + root + "/frames.txt"}), "Q",
                             chain.drives.A())
                .exitCode,
            4);
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=0", "--", test::BinPath(c.program)};
  for (std::string arg : c.args) {
    if (const size_t at = arg.find("$ROOT"); at != std::string::npos) arg.replace(at, 5, root);
    argv.push_back(arg);
  }
  const test::ProcessResult result = test::RunProgram(
      argv, chain.drives.Env({"QLSETUP_SCREEN=" + root + "/screen.txt"}), "Q", chain.drives.C());
  EXPECT_EQ(result.exitCode, c.exitCode) << "-1: killed by a signal\n"
                                         << result.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SizeLimitSignal,
    ::testing::Values(ProgramCase{"Installer", {"a", "c"}, "ql____p", 2},
                      ProgramCase{"FrontEnd", {"a", "c"}, "qlsetup", 2},
                      ProgramCase{"Interpreter", {"/c", "echo x>C:\\OUT.TXT"}, "qlcmd", 0},
                      ProgramCase{"Checker", {"--menu", "$ROOT/a"}, "qlcheck", 0},
                      ProgramCase{
                          "Renderer", {"$ROOT/frames.txt", "$ROOT/out.svg"}, "qlrender", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a damaged batch ---------------------------------------------------------

struct DamageCase {
  const char* name;
  std::string contents;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedBatch : public ::testing::TestWithParam<DamageCase> {};

// A batch that does not begin with the five fixed lines is never run: the
// front end says so and enters the chain as for a missing batch, and the
// installer writes a whole new one.
TEST_P(DamagedBatch, IsNamedAndReplacedNeverRun) {
  const DamageCase& c = GetParam();
  Chain chain;
  chain.drives.root().Write("c/EMTEX/BIN/QLSETUP.BAT", c.contents);
  const test::ProcessResult result = chain.Qlsetup("AQ");
  EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
  EXPECT_NE(result.out.find("qlsetup: C:\\EMTEX\\BIN\\QLSETUP.BAT is damaged"), std::string::npos)
      << result.out.substr(0, 2000);
  EXPECT_EQ(result.out.find("SHOULD NOT RUN"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(chain.drives.C() / "EMTEX/BIN/TEX.EXE"),
            "TeX program (sample stand-in)\r\n");
  EXPECT_EQ(chain.BatchNow(), kQuit);
  EXPECT_TRUE(chain.Hidden().empty());
}

const std::string kStart = kHeader.substr(0, 116);

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedBatch,
    ::testing::Values(
        DamageCase{"Empty", ""}, DamageCase{"CutInLineOne", kHeader.substr(0, 5)},
        DamageCase{"CutInLineFive", kHeader.substr(0, 110)},
        DamageCase{"OneByteShort", kHeader.substr(0, 115)},
        DamageCase{"LineFiveChanged",
                   kStart.substr(0, 101) + "ql____p %1 %3\r\necho SHOULD NOT RUN\r\n"},
        DamageCase{"LineFeedsOnly", test::kBatchHeader + std::string("echo SHOULD NOT RUN\n")},
        DamageCase{"ZerosOfAFullDisk", std::string(512, '\0')},
        DamageCase{"SomeoneElsesBatch", std::string(300, ' ') + "\r\necho SHOULD NOT RUN\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One the installer cannot replace (read-only) is still never run: the
// installer's failure ends the chain, and the file stays as it was.
TEST(Faults, DamagedBatchThatCannotBeReplacedIsNeverRun) {
  Chain chain;
  const std::string damaged = kHeader.substr(0, 90) + "\r\necho SHOULD NOT RUN\r\n";
  const fs::path batch = chain.drives.root().Write("c/EMTEX/BIN/QLSETUP.BAT", damaged);
  fs::permissions(batch, fs::perms::owner_read | fs::perms::group_read);
  const test::ProcessResult result = chain.Qlsetup("AQ");
  EXPECT_EQ(result.exitCode, 2) << result.out.substr(0, 2000);
  EXPECT_NE(result.out.find("qlsetup: C:\\EMTEX\\BIN\\QLSETUP.BAT is damaged"), std::string::npos);
  EXPECT_NE(result.out.find("qlpick: Error opening C:\\emtex\\bin\\qlsetup.bat"),
            std::string::npos);
  EXPECT_EQ(result.out.find("SHOULD NOT RUN"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(batch), damaged);
}

// A whole header with anything after it is the installer's batch: it runs.
TEST(Faults, WholeHeaderIsNotDamaged) {
  Chain chain;
  chain.drives.root().Write("c/EMTEX/BIN/QLSETUP.BAT", kQuit);
  const test::ProcessResult result = chain.Qlsetup("Q");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out.find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// Every version of the batch that takes the name of a file already there
// is on the disk first: over a foreign file, the header's version as much
// as the final one (strace shows each rename after its file's fsync).
TEST(Faults, WhatReplacesAFileIsSyncedFirst) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Chain chain;
  fs::create_directories(chain.Bin());
  test::TempDir log;
  const fs::path trace = log.path() / "trace";
  for (const char* earlier : std::initializer_list<const char*>{"a foreign file\r\n", nullptr}) {
    if (earlier) chain.drives.root().Write("c/EMTEX/BIN/QLSETUP.BAT", earlier);
    const test::ProcessResult run = test::RunProgram(
        {strace, "-f", "-o", trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat2",
         test::BinPath("qlsetup"), "a", "c"},
        chain.drives.Env({"QLSETUP_SCREEN=/dev/stdout", "ASAN_OPTIONS=detect_leaks=0"}), "AQ",
        chain.drives.C());
    ASSERT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
    // Per process: a rename over the batch needs an fsync since its last one.
    std::map<std::string, bool> synced;
    int renames = 0;
    std::istringstream lines(ReadFileBytes(trace));
    for (std::string line; std::getline(lines, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      if (line.find("fsync(") != std::string::npos && line.find("= 0") != std::string::npos)
        synced[pid] = true;
      if (line.find("rename(") != std::string::npos &&
          line.find("/QLSETUP.BAT\")") != std::string::npos) {
        ++renames;
        EXPECT_TRUE(synced[pid]) << (earlier ? earlier : "over the last run's batch") << "\n"
                                 << line;
        synced[pid] = false;
      }
    }
    EXPECT_GE(renames, 2) << ReadFileBytes(trace);
  }
}

}  // namespace
}  // namespace ql
