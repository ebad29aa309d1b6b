#include "media/prepare_destination.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/host_dos.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Source disk A and destination C on temporary host folders, the source
// drive current at its root as the driver leaves it, the banner's colour set
// and the cursor at column 1 of row 10.
class Destination {
 public:
  Destination(const std::string& title, const std::optional<std::string>& emtexDir,
              const std::string& path) {
    drives_.Set("QLSETUP_PATH=" + path);
    if (emtexDir) drives_.Set("EMTEXDIR=" + *emtexDir);
    title_ = title;
  }
  const TempDir& dir() const { return drives_.dir(); }
  fs::path C(const std::string& relative) const { return drives_.Drive('C') / relative; }

  // The exit code of FatalExit, or -1 when PrepareDestination returned.
  // wrap, when given, stands between the run and the host DOS.
  int Run(const std::function<std::unique_ptr<Dos>(std::unique_ptr<Dos>)>& wrap = nullptr) {
    dos_ = drives_.MakeDos();
    if (wrap) dos_ = wrap(std::move(dos_));
    ctx_ = std::make_unique<RunContext>(console_, *dos_);
    std::snprintf(ctx_->installList.title, sizeof ctx_->installList.title, "%s", title_.c_str());
    ctx_->sourceLetter = 'A';
    ctx_->targetLetter = 'C';
    std::snprintf(ctx_->sourceDir, sizeof ctx_->sourceDir, "A:\\");
    std::snprintf(ctx_->targetRoot, sizeof ctx_->targetRoot, "C:\\");
    dos_->SelectDrive(0);
    dos_->ChangeDirectory("A:\\");
    console_.ClearScreen();
    console_.SetTextColour(11);
    console_.MoveCursor(1, 10);
    try {
      PrepareDestination(*ctx_);
    } catch (const ProgramExit& exit) {
      return exit.code;
    }
    return -1;
  }

  std::string Row10(int length) const {
    std::string text;
    for (int c = 1; c <= length; ++c) text += static_cast<char>(console_.screen().At(c, 10).ch);
    return text;
  }
  const Screen& screen() const { return console_.screen(); }
  const Console& console() const { return console_; }
  const RunContext& ctx() const { return *ctx_; }

 private:
  test::TestDrives drives_{"AC"};
  std::string title_;
  Console console_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<RunContext> ctx_;
};

// By default a first disk that prepares the destination and returns.
struct DestinationCase {
  const char* name;
  const char* title = "1";
  std::vector<std::string> folders = {};  // host paths below the temporary root
  std::vector<std::string> files = {};
  std::optional<std::string> emtexDir = std::nullopt;
  std::string path = "";                    // the DOS PATH
  std::vector<std::string> present = {};    // host paths that must exist afterwards
  std::vector<std::string> absent = {};     // and that must not
  int exitCode = -1;                        // -1: returned
  std::string row10 = std::string(5, ' ');  // from column 1
};

// An installation that passes every check of a later disk.
const std::vector<std::string> kInstalledFolders = {"C/EMTEX/BIN", "C/TOOLS"};
const std::vector<std::string> kInstalledFiles = {"C/EMTEX/SET_TEX.BAT", "C/TOOLS/UNZIP.EXE",
                                                  "C/TOOLS/ASK.EXE"};
const std::string kPath = "C:\\TOOLS";

std::vector<std::string> Without(std::vector<std::string> files, const std::string& gone) {
  std::erase(files, gone);
  return files;
}
std::vector<std::string> With(std::vector<std::string> files, const std::string& more) {
  files.push_back(more);
  return files;
}

void PrintTo(const DestinationCase& c, std::ostream* os) {
  *os << c.name;
}

class PrepareDestinationCases : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(PrepareDestinationCases, CreateCheckAndReport) {
  const DestinationCase& c = GetParam();
  Destination d(c.title, c.emtexDir, c.path);
  for (const auto& f : c.folders) d.dir().MakeDir(f);
  for (const auto& f : c.files) d.dir().Write(f, "x");

  EXPECT_EQ(d.Run(), c.exitCode);
  for (const auto& p : c.present) EXPECT_TRUE(fs::exists(d.dir().path() / p)) << p;
  for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(d.dir().path() / p)) << p;
  EXPECT_EQ(d.Row10(static_cast<int>(c.row10.size())), c.row10);
  if (c.exitCode == 2) {
    EXPECT_EQ(d.screen().At(1, 10).fg, 4) << "failure messages are red";
  }
}

const std::string kBlank(5, ' ');

const DestinationCase kDestinations[] = {
    // First disk.
    {.name = "FirstDiskCreatesBoth", .present = {"C/EMTEX/BIN"}},
    {.name = "FirstDiskBothPresent", .folders = {"C/EMTEX/BIN"}, .present = {"C/EMTEX/BIN"}},
    {.name = "FirstDiskOnlyBinMissing", .folders = {"C/EMTEX"}, .present = {"C/EMTEX/BIN"}},
    {.name = "FirstDiskIgnoresEnvironment",
     .title = "1 Base",
     .emtexDir = "D:\\ELSEWHERE",
     .path = "Z:\\NOWHERE",
     .present = {"C/EMTEX/BIN"}},
    {.name = "TitleTwelve", .title = "12", .present = {"C/EMTEX/BIN"}},
    {.name = "TitleOneB", .title = "1b", .present = {"C/EMTEX/BIN"}},
    // A plain file EMTEX counts as present; BIN cannot go below it.
    {.name = "FirstDiskPlainFileEmtex",
     .files = {"C/EMTEX"},
     .present = {"C/EMTEX"},
     .exitCode = 2,
     .row10 = "Cannot make C:\\EMTEX\\BIN"},
    // Later disk.
    {.name = "TitleBlankOneIsLater",
     .title = " 1",
     .absent = {"C/EMTEX"},
     .exitCode = 2,
     .row10 = "EMTEXDIR not found in environment. Run set_tex.bat"},
    {.name = "LaterDiskPasses",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .row10 = "% *** "},
    {.name = "LowerCaseDrivePasses",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "c:\\EMTEX",
     .path = kPath,
     .row10 = "% *** "},
    {.name = "LowerCaseNameFails",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "c:\\emtex",
     .path = kPath,
     .exitCode = 2,
     .row10 = "Attempt to install in C:\\EMTEX. EMTEXDIR says C:\\emtex."},
    {.name = "TrailingBackslashFails",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "C:\\EMTEX\\",
     .path = kPath,
     .exitCode = 2,
     .row10 = "Attempt to install in C:\\EMTEX. EMTEXDIR says C:\\EMTEX\\."},
    {.name = "OtherDriveFails",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "D:\\EMTEX",
     .path = kPath,
     .exitCode = 2,
     .row10 = "Attempt to install in C:\\EMTEX. EMTEXDIR says D:\\EMTEX."},
    {.name = "EmptyValueFails",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "",
     .path = kPath,
     .exitCode = 2,
     .row10 = "Attempt to install in C:\\EMTEX. EMTEXDIR says ."},
    {.name = "LaterDiskCreatesNothing",
     .title = "2",
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .absent = {"C/EMTEX"},
     .exitCode = 2,
     .row10 = "C:\\emtex\\set_tex.bat not found. Check destination disk"},
    {.name = "SetTexMissing",
     .title = "2",
     .folders = kInstalledFolders,
     .files = Without(kInstalledFiles, "C/EMTEX/SET_TEX.BAT"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .exitCode = 2,
     .row10 = "C:\\emtex\\set_tex.bat not found. Check destination disk"},
    {.name = "SetTexIsAFolder",
     .title = "2",
     .folders = With(kInstalledFolders, "C/EMTEX/SET_TEX.BAT"),
     .files = Without(kInstalledFiles, "C/EMTEX/SET_TEX.BAT"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .exitCode = 2,
     .row10 = "C:\\emtex\\set_tex.bat not found. Check destination disk"},
    {.name = "UnzipMissing",
     .title = "2",
     .folders = kInstalledFolders,
     .files = Without(kInstalledFiles, "C/TOOLS/UNZIP.EXE"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .exitCode = 2,
     .row10 = "unzip.exe not found in PATH, copy it from disk 1"},
    {.name = "AskMissing",
     .title = "2",
     .folders = kInstalledFolders,
     .files = Without(kInstalledFiles, "C/TOOLS/ASK.EXE"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .exitCode = 2,
     .row10 = "ask.exe not found in PATH, copy it from disk 1"},
    {.name = "NoPathAtAll",
     .title = "2",
     .folders = kInstalledFolders,
     .files = kInstalledFiles,
     .emtexDir = "C:\\EMTEX",
     .exitCode = 2,
     .row10 = "unzip.exe not found in PATH, copy it from disk 1"},
    {.name = "UnzipOnlyInSourceDir",
     .title = "2",
     .folders = kInstalledFolders,
     .files = With(Without(kInstalledFiles, "C/TOOLS/UNZIP.EXE"), "A/UNZIP.EXE"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .row10 = "% *** "},
    {.name = "AskOnlyInSourceDir",
     .title = "2",
     .folders = kInstalledFolders,
     .files = With(Without(kInstalledFiles, "C/TOOLS/ASK.EXE"), "A/ASK.EXE"),
     .emtexDir = "C:\\EMTEX",
     .path = kPath,
     .row10 = "% *** "},
};

INSTANTIATE_TEST_SUITE_P(Destination, PrepareDestinationCases, ::testing::ValuesIn(kDestinations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Destination, MarksStandInTheBannerColourAndTheCursorFollows) {
  Destination d("2", "C:\\EMTEX", kPath);
  for (const auto& f : kInstalledFolders) d.dir().MakeDir(f);
  for (const auto& f : kInstalledFiles) d.dir().Write(f, "x");
  ASSERT_EQ(d.Run(), -1);
  for (int column : {1, 3, 4, 5}) EXPECT_EQ(d.screen().At(column, 10).fg, 11) << column;
  EXPECT_EQ(d.screen().column, 6);
  EXPECT_EQ(d.screen().row, 10);
}

TEST(Destination, FirstDiskLeavesTheCursorWhereItWas) {
  Destination d("1", std::nullopt, "");
  ASSERT_EQ(d.Run(), -1);
  EXPECT_EQ(d.screen().column, 1);
  EXPECT_EQ(d.screen().row, 10);
}

TEST(Destination, CannotMakeEndsWithALineFeed) {
  Destination d("1", std::nullopt, "");
  d.dir().Write("C/EMTEX", "a plain file");
  EXPECT_EQ(d.Run(), 2);
  EXPECT_STREQ(d.ctx().fatalMessage, "Cannot make C:\\EMTEX\\BIN\n");
  EXPECT_EQ(test::ReadFileBytes(d.C("EMTEX")), "a plain file");
}

// The message would need more than its 128 bytes: it is cut, never overrun.
TEST(Destination, OverlongEmtexDirIsCut) {
  const std::string value = "C:\\" + std::string(120, 'X');
  Destination d("2", value, kPath);
  EXPECT_EQ(d.Run(), 2);
  const std::string full = "Attempt to install in C:\\EMTEX. EMTEXDIR says " + value + ".";
  EXPECT_EQ(std::string(d.ctx().fatalMessage), full.substr(0, 127));
  EXPECT_EQ(d.Row10(80), full.substr(0, 80));
}

// Passes every call on to the host DOS and notes it with what row 10 showed
// at that moment and where the cursor stood.
class RecordingDos : public Dos {
 public:
  RecordingDos(std::unique_ptr<Dos> inner, const Console& console, std::vector<std::string>& log)
      : inner_(std::move(inner)), console_(console), log_(log) {}
  void SelectDrive(int drive) override { inner_->SelectDrive(drive); }
  int GetDriveDirectory(int drive, char* buffer) override {
    return inner_->GetDriveDirectory(drive, buffer);
  }
  int ChangeDirectory(const char* path) override { return inner_->ChangeDirectory(path); }
  int MakeDirectory(const char* path) override {
    Note(std::string("MakeDirectory ") + path);
    return inner_->MakeDirectory(path);
  }
  int FindFile(const char* pattern, FindRecord* record, int mask) override {
    Note(std::string("FindFile ") + pattern + " " + std::to_string(mask));
    return inner_->FindFile(pattern, record, mask);
  }
  std::optional<std::string> GetEnvironment(const char* name) override {
    Note(std::string("GetEnvironment ") + name);
    return inner_->GetEnvironment(name);
  }
  bool SearchPath(const char* fileName) override {
    Note(std::string("SearchPath ") + fileName);
    return inner_->SearchPath(fileName);
  }
  int RunCommand(const char* command, Console& console) override {
    return inner_->RunCommand(command, console);
  }
  TextFile* OpenTextFile(const char* path, const char* mode) override {
    return inner_->OpenTextFile(path, mode);
  }
  int CloseFile(TextFile* file, TextFile::Keeping keeping) override {
    return inner_->CloseFile(file, keeping);
  }

 protected:
  void CloseAllFiles() override {}

 private:
  void Note(const std::string& call) {
    std::string row;
    for (int c = 1; c <= 5; ++c) row += static_cast<char>(console_.screen().At(c, 10).ch);
    log_.push_back(call + " [" + row + "] " + std::to_string(console_.screen().column));
  }
  std::unique_ptr<Dos> inner_;
  const Console& console_;
  std::vector<std::string>& log_;
};

struct OrderCase {
  const char* name;
  const char* title;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> log;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CheckOrder, EachCheckFollowsTheMarkOfTheLast) {
  const OrderCase& c = GetParam();
  Destination d(c.title, "C:\\EMTEX", kPath);
  for (const auto& f : c.folders) d.dir().MakeDir(f);
  for (const auto& f : c.files) d.dir().Write(f, "x");
  std::vector<std::string> log;
  const int code = d.Run([&](std::unique_ptr<Dos> inner) -> std::unique_ptr<Dos> {
    return std::make_unique<RecordingDos>(std::move(inner), d.console(), log);
  });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(log, c.log);
}

// The log shows each check with row 10 (columns 1 to 5) and the cursor's
// column at that moment.
const OrderCase kLaterDisk{
    "LaterDisk",
    "2",
    kInstalledFolders,
    kInstalledFiles,
    {"GetEnvironment EMTEXDIR [     ] 1", "FindFile C:\\emtex\\set_tex.bat 0 [% *  ] 4",
     "SearchPath unzip.exe [% ** ] 5", "SearchPath ask.exe [% ***] 6"}};
const OrderCase kFirstDiskMakes{
    "FirstDiskMakesWhatIsMissing",
    "1",
    {},
    {},
    {"FindFile C:\\EMTEX 16 [     ] 1", "MakeDirectory C:\\EMTEX [     ] 1",
     "FindFile C:\\EMTEX\\BIN 16 [     ] 1", "MakeDirectory C:\\EMTEX\\BIN [     ] 1"}};
const OrderCase kFirstDiskFinds{
    "FirstDiskFindsBoth",
    "1",
    kInstalledFolders,
    {},
    {"FindFile C:\\EMTEX 16 [     ] 1", "FindFile C:\\EMTEX\\BIN 16 [     ] 1"}};

INSTANTIATE_TEST_SUITE_P(Destination, CheckOrder,
                         ::testing::Values(kLaterDisk, kFirstDiskMakes, kFirstDiskFinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
