#include "media/read_install_list.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dos/host_dos.h"
#include "tests/dos_test_env.h"
#include "tests/null_dos.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

using test::TempDir;

// DOS services for the reader alone: FindFile gives a configured name, and
// OpenTextFile opens a real file of that name in a real directory.
class ListDos : public test::NullDos {
 public:
  explicit ListDos(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::string found;  // what FindFile gives; empty: nothing matches
  std::string pattern;
  int mask = -1;
  std::string openedPath, openedMode;

  int FindFile(const char* p, FindRecord* record, int m) override {
    pattern = p;
    mask = m;
    if (found.empty()) return -1;
    std::snprintf(record->name, sizeof record->name, "%s", found.c_str());
    return 0;
  }
  TextFile* OpenTextFile(const char* path, const char* mode) override {
    openedPath = path;
    openedMode = mode;
    auto file = TextFile::Open((dir_ / path).string(),
                               mode[0] == 'w' ? TextFile::Mode::Write : TextFile::Mode::Read);
    if (!file) return nullptr;
    files_.push_back(std::move(file));
    return files_.back().get();
  }
  int CloseFile(TextFile* file, TextFile::Keeping keeping) override { return file->Close(keeping); }
  void CloseAllFiles() override {
    for (auto& f : files_) f->Close();
  }
  size_t OpenCount() const { return files_.size(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<TextFile>> files_;
};

struct Row {
  std::string archiveName, scriptName, description;
};

struct ListCase {
  const char* name;
  std::string fileName;
  std::string bytes = {};
  std::string title = {};
  std::string diskId = {};
  bool scriptsOnly = false;
  std::vector<Row> rows = {};  // rows 1 to entryCount
};

// Lines ended as DOS ends them.
std::string DosLines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

const std::string k78(78, 'd');
const std::string k79(79, 'd');

std::string Entries(int count, char first = 'a') {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char n = static_cast<char>(first + i);
    text += std::string(1, n) + " - entry " + n + "\n";
  }
  return text;
}

std::vector<Row> EntryRows(int count, char first = 'a') {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    const char n = static_cast<char>(first + i);
    rows.push_back({std::string(1, n), "-", std::string("entry ") + n + "\n"});
  }
  return rows;
}

const std::vector<Row> kSameEntries = {{"a", "-", "one\n"}, {"b", "x", "two\n"}};

const ListCase kCases[] = {
    {.name = "WorkedExampleFirstDisk",
     .fileName = "QUILET01.INS",
     .bytes = DosLines("1  Base system: TeX, formats and drivers\n"
                       "tex      -        TeX program and plain format\n"
                       "lplain   -        LaTeX format and macros\n"
                       "drivers  drvinst  Screen previewer and printer drivers\n"),
     .title = "1  Base system: TeX, formats and drivers\n",
     .diskId = "01",
     .rows = {{"tex", "-", "TeX program and plain format\n"},
              {"lplain", "-", "LaTeX format and macros\n"},
              {"drivers", "drvinst", "Screen previewer and printer drivers\n"}}},
    {.name = "WorkedExampleLaterDisk",
     .fileName = "QUILET03.INS",
     .bytes = "3  Extras\r\n"
              "+        -        every package here brings its own script\r\n"
              "graphics grinst   Graphics packages\r\n"
              "bibliography bibinst Bibliography tools",
     .title = "3  Extras\n",
     .diskId = "03",
     .scriptsOnly = true,
     .rows = {{"graphics", "grinst", "Graphics packages\n"},
              {"bibliogr", "aphy", "bibinst Bibliography tools"}}},

    {.name = "OnlyTitle",
     .fileName = "QUILET02.INS",
     .bytes = DosLines("2  Fonts\n"),
     .title = "2  Fonts\n",
     .diskId = "02"},
    {.name = "EmptyFile", .fileName = "QUILET02.INS", .diskId = "02"},

    // The same entries however the file ends.
    {.name = "FinalLineFeed",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\na - one\nb x two\n"),
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "NoFinalLineFeed",
     .fileName = "QUILET05.INS",
     .bytes = "T\r\na - one\r\nb x two",
     .title = "T\n",
     .diskId = "05",
     .rows = {{"a", "-", "one\n"}, {"b", "x", "two"}}},
    {.name = "TrailingBlankLines",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\na - one\nb x two\n\n   \n\t\n"),
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "FinalSub",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\na - one\nb x two\n") + "\x1a",
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "NothingAfterSubIsRead",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\na - one\nb x two\n\x1a"
                       "c - three\n"),
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "SubInsideTheLastLine",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\na - one\nb x two\x1a and more\n"),
     .title = "T\n",
     .diskId = "05",
     .rows = {{"a", "-", "one\n"}, {"b", "x", "two"}}},
    {.name = "BlankLinesAndLeadingBlanksSkipped",
     .fileName = "QUILET05.INS",
     .bytes = DosLines("T\n\n   \t a - one\n\n\n   b\tx \t two\n"),
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "LineFeedsOnly",
     .fileName = "QUILET05.INS",
     .bytes = "T\na - one\nb x two\n",
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},
    {.name = "CarriageReturnsAnywhere",
     .fileName = "QUILET05.INS",
     .bytes = "T\r\r\na\r - o\rne\r\nb x two\n\r",
     .title = "T\n",
     .diskId = "05",
     .rows = kSameEntries},

    // At most eleven entries; what follows the eleventh is never read.
    {.name = "TwelveEntries",
     .fileName = "QUILET06.INS",
     .bytes = DosLines("T\n" + Entries(12)),
     .title = "T\n",
     .diskId = "06",
     .rows = EntryRows(11)},
    {.name = "MarkerAfterTheEleventhDoesNotCount",
     .fileName = "QUILET06.INS",
     .bytes = DosLines("T\n" + Entries(11) + "+ - marker\n" + Entries(2, 'x')),
     .title = "T\n",
     .diskId = "06",
     .rows = EntryRows(11)},
    {.name = "MarkerBeforeTheEleventhCounts",
     .fileName = "QUILET06.INS",
     .bytes = DosLines("T\n" + Entries(10) + "+ - marker\n" + Entries(2, 'x')),
     .title = "T\n",
     .diskId = "06",
     .scriptsOnly = true,
     .rows =
         [] {
           auto rows = EntryRows(10);
           rows.push_back({"x", "-", "entry x\n"});
           return rows;
         }()},

    // Marker lines.
    {.name = "LonePlusMarker",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\n+ - scripts\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .scriptsOnly = true,
     .rows = kSameEntries},
    {.name = "PlusExtraMarker",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\n+extra - scripts\na - one\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .scriptsOnly = true,
     .rows = kSameEntries},
    {.name = "MarkerWithTwoTokensSwallowsTheNextLine",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\n+ -\nlost line\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .scriptsOnly = true,
     .rows = kSameEntries},
    {.name = "MarkerAsLastLine",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\nb x two\n+ - scripts\n"),
     .title = "T\n",
     .diskId = "04",
     .scriptsOnly = true,
     .rows = kSameEntries},
    {.name = "LastLineAfterMarkerInheritsNothing",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\n+ - scripts here\nb"),
     .title = "T\n",
     .diskId = "04",
     .scriptsOnly = true,
     .rows = {{"b", "", ""}}},

    // Entries with two tokens.
    {.name = "TwoTokenEntrySwallowsTheNextLine",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na -\n\n  next line here\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", "next line here\n"}, {"b", "x", "two\n"}}},
    {.name = "LastLineTwoTokensNoLineFeed",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\nb x"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", "one\n"}, {"b", "x", ""}}},
    {.name = "LastLineTwoTokensWithLineFeedAndBlanks",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\nb x   \n\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", "one\n"}, {"b", "x", ""}}},
    {.name = "LastLineOneToken",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - one\nb\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", "one\n"}, {"b", "", ""}}},

    // Tokens longer than 8 characters.
    {.name = "LongFirstToken",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\nabcdefghijk lmn desc\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"abcdefgh", "ijk", "lmn desc\n"}}},
    {.name = "LongSecondToken",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\nab abcdefghij rest\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"ab", "abcdefgh", "ij rest\n"}}},
    {.name = "TwentyCharacterToken",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\nabcdefghijklmnopqrst\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"abcdefgh", "ijklmnop", "qrst\n"}}},

    // Descriptions and titles at the size of the line read.
    {.name = "Description78KeepsItsLineFeed",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - " + k78 + "\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", k78 + "\n"}, {"b", "x", "two\n"}}},
    {.name = "Description79LosesItsLineFeed",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - " + k79 + "\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", k79}, {"b", "x", "two\n"}}},
    {.name = "LongerDescriptionRestIsScanned",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - " + k79 + "zz more words\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", k79}, {"zz", "more", "words\n"}}},
    {.name = "LongerDescriptionRestSwallowsTheNextLine",
     .fileName = "QUILET04.INS",
     .bytes = DosLines("T\na - " + k79 + " x y\nb x two\n"),
     .title = "T\n",
     .diskId = "04",
     .rows = {{"a", "-", k79}, {"x", "y", "b x two\n"}}},
    {.name = "Title78",
     .fileName = "QUILET04.INS",
     .bytes = DosLines(std::string(78, 't') + "\nb x two\n"),
     .title = std::string(78, 't') + "\n",
     .diskId = "04",
     .rows = {{"b", "x", "two\n"}}},
    {.name = "Title79",
     .fileName = "QUILET04.INS",
     .bytes = DosLines(std::string(79, 't') + "\nb x two\n"),
     .title = std::string(79, 't'),
     .diskId = "04",
     .rows = {{"b", "x", "two\n"}}},
    {.name = "LongTitleRestIsScanned",
     .fileName = "QUILET04.INS",
     .bytes = DosLines(std::string(79, 't') + "abc def ghi\n"),
     .title = std::string(79, 't'),
     .diskId = "04",
     .rows = {{"abc", "def", "ghi\n"}}},

    // The disk id is whatever follows the prefix.
    {.name = "DiskIdOneCharacter",
     .fileName = "QUILET7.INS",
     .bytes = DosLines("7\n"),
     .title = "7\n",
     .diskId = "7."},
    {.name = "DiskIdNoCharacter",
     .fileName = "QUILET.INS",
     .bytes = DosLines("x\n"),
     .title = "x\n",
     .diskId = ".I"},
};

class InstallListFiles : public ::testing::TestWithParam<ListCase> {};

void ExpectList(const InstallList& list, const ListCase& c) {
  EXPECT_EQ(list.title, c.title);
  EXPECT_EQ(std::string(list.diskId, 2), c.diskId);
  EXPECT_EQ(list.scriptsOnly, c.scriptsOnly);
  ASSERT_EQ(list.entryCount, static_cast<int>(c.rows.size()));
  for (int r = 1; r <= kMaxEntries; ++r) {
    const Row expected = r <= list.entryCount ? c.rows[r - 1] : Row{};
    const PackageEntry& e = list.entries[r];
    EXPECT_EQ(e.archiveName, expected.archiveName) << "row " << r;
    EXPECT_EQ(e.scriptName, expected.scriptName) << "row " << r;
    EXPECT_EQ(e.description, expected.description) << "row " << r;
  }
  const PackageEntry& zero = list.entries[0];
  EXPECT_EQ(zero.archiveName[0] | zero.scriptName[0] | zero.description[0], 0);
  const PackageEntry& everything = list.entries[kEverythingRow];
  EXPECT_STREQ(everything.archiveName, "*");
  EXPECT_STREQ(everything.scriptName, "-");
  EXPECT_STREQ(everything.description, "");
}

TEST_P(InstallListFiles, GiveTheseValues) {
  const ListCase& c = GetParam();
  TempDir dir;
  dir.Write(c.fileName, c.bytes);
  ListDos dos(dir.path());
  dos.found = c.fileName;
  Console console;
  RunContext ctx(console, dos);
  std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "A:\\");

  ReadInstallList(ctx);

  EXPECT_EQ(dos.pattern, "A:\\quilet*.ins");
  EXPECT_EQ(dos.mask, kNormalFiles);
  EXPECT_EQ(dos.openedPath, c.fileName);
  EXPECT_EQ(dos.openedMode, "r");
  EXPECT_EQ(dos.OpenCount(), 1u);  // left open: the end of the run closes it
  ExpectList(ctx.installList, c);
}

INSTANTIATE_TEST_SUITE_P(ReadInstallList, InstallListFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever a file holds, no field holds more than its share.
TEST(ReadInstallList, AnyFileStaysWithinTheFields) {
  std::mt19937 random(99);
  const std::string alphabet = "ab+- \t\n\n\r\x1a\xdb";
  TempDir dir;
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    const size_t length = random() % (i < 280 ? 600 : 20000);
    for (size_t k = 0; k < length; ++k) {
      char c = alphabet[random() % alphabet.size()];
      if (c == 26 && random() % 8 != 0) c = 'z';
      // Long runs make long tokens and long lines.
      bytes.append(random() % 10 == 0 ? 1 + random() % 200 : 1, c);
    }
    dir.Write("QUILET09.INS", bytes);
    ListDos dos(dir.path());
    dos.found = "QUILET09.INS";
    Console console;
    RunContext ctx(console, dos);
    std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "A:\\");
    ReadInstallList(ctx);
    const InstallList& list = ctx.installList;
    ASSERT_LE(std::strlen(list.title), 79u);
    ASSERT_GE(list.entryCount, 0);
    ASSERT_LE(list.entryCount, kMaxEntries);
    for (const PackageEntry& e : list.entries) {
      ASSERT_LE(std::strlen(e.archiveName), 8u);
      ASSERT_LE(std::strlen(e.scriptName), 8u);
      ASSERT_LE(std::strlen(e.description), 79u);
    }
    for (int r = 1; r <= list.entryCount; ++r) ASSERT_NE(list.entries[r].archiveName[0], '+');
  }
}

std::string RowText(const Console& console, int row) {
  std::string text;
  for (int col = 1; col <= kColumns; ++col)
    text.push_back(static_cast<char>(console.screen().At(col, row).ch));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct FailureCase {
  const char* name;
  std::string sourceDir;
  std::string found;    // what FindFile gives; empty: no match
  std::string message;  // on row 10
};

class InstallListFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(InstallListFailures, EndTheRunWithTheirMessage) {
  const FailureCase& c = GetParam();
  TempDir dir;
  // FindFile names a file that is gone by the time it is opened.
  ListDos dos(dir.path());
  dos.found = c.found;
  Console console;
  console.ClearScreen();
  RunContext ctx(console, dos);
  std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%s", c.sourceDir.c_str());
  int code = -1;
  try {
    ReadInstallList(ctx);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  EXPECT_EQ(code, 2);
  EXPECT_EQ(RowText(console, 10), c.message);
  EXPECT_EQ(console.screen().At(1, 10).fg, 4);
  EXPECT_EQ(std::string(ctx.fatalMessage), c.message);
  EXPECT_EQ(std::string(ctx.installList.diskId, 2), "00");
  EXPECT_EQ(ctx.installList.title[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    ReadInstallList, InstallListFailures,
    ::testing::Values(
        FailureCase{"NothingMatches", "A:\\", "", "qlsetup: cannot find A:\\quilet*.ins"},
        FailureCase{"NothingMatchesInADirectory", "C:\\DISKS\\D1\\", "",
                    "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins"},
        FailureCase{"FoundButNotOpened", "A:\\", "QUILET01.INS",
                    "qlsetup: Error opening A:\\QUILET01.INS"},
        FailureCase{"FoundButNotOpenedInADirectory", "C:\\DISKS\\D1\\", "QUILET02.INS",
                    "qlsetup: Error opening C:\\DISKS\\D1\\QUILET02.INS"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the host's DOS services: drives are real directories, names are
// matched as DOS matches them.
struct HostCase {
  const char* name;
  std::vector<std::string> files = {};   // under <temp>/a (or <temp>/c/disks/d1)
  std::vector<std::string> dirs = {};    // matching directories
  std::vector<std::string> hidden = {};  // files with the hidden attribute
  bool fixedDisk = false;                // the source is C:\DISKS\D1\ (else A:\)
  std::string diskId = {};               // empty: the run must fail
  std::string message = {};              // the failure's message
};

class InstallListOnHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(InstallListOnHost, FindsTheFirstPlainFile) {
  const HostCase& c = GetParam();
  test::TestDrives dir("ac");
  const std::string source = c.fixedDisk ? "c/disks/d1/" : "a/";
  dir.MakeDir("c/disks/d1");
  // Each file's title names it, so the test sees which one was read.
  for (const std::string& f : c.files) dir.Write(source + f, f + "\r\nx - from " + f + "\r\n");
  for (const std::string& d : c.dirs) dir.MakeDir(source + d);
  for (const std::string& h : c.hidden) {
    const auto path = dir.Write(source + h, h + "\r\n");
    if (setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
      GTEST_SKIP() << "no user extended attributes here";
  }
  test::ScopedWorkingDirectory cwd(dir.path());
  std::unique_ptr<Dos> dos = dir.MakeDos({"QLSETUP_CWD_C=\\DISKS\\D1"});
  Console console;
  console.ClearScreen();
  RunContext ctx(console, *dos);
  // As the driver leaves it: the source drive current, at the source directory.
  dos->SelectDrive(c.fixedDisk ? 2 : 0);
  std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%s",
                c.fixedDisk ? "C:\\DISKS\\D1\\" : "A:\\");
  if (!c.fixedDisk) dos->ChangeDirectory(ctx.sourceDir);

  int code = -1;
  try {
    ReadInstallList(ctx);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  if (c.diskId.empty()) {
    EXPECT_EQ(code, 2);
    EXPECT_EQ(RowText(console, 10), c.message);
    return;
  }
  EXPECT_EQ(code, -1);
  const InstallList& list = ctx.installList;
  EXPECT_EQ(std::string(list.diskId, 2), c.diskId);
  const std::string expected = "QUILET" + c.diskId + ".INS";
  EXPECT_STRCASEEQ(list.title, (expected + "\n").c_str());
  ASSERT_EQ(list.entryCount, 1);
  EXPECT_EQ(std::string(list.entries[1].description).substr(0, 5), "from ");
}

const HostCase kHostCases[] = {
    {.name = "TwoFilesFirstByName", .files = {"QUILET02.INS", "QUILET01.INS"}, .diskId = "01"},
    {.name = "LowerCaseHostName", .files = {"quilet03.ins"}, .diskId = "03"},
    {.name = "FixedDiskDirectory", .files = {"QUILET04.INS"}, .fixedDisk = true, .diskId = "04"},
    {.name = "MatchingDirectorySkipped",
     .files = {"QUILET02.INS"},
     .dirs = {"QUILET01.INS"},
     .diskId = "02"},
    {.name = "HiddenFileSkipped",
     .files = {"QUILET02.INS"},
     .hidden = {"QUILET01.INS"},
     .diskId = "02"},
    {.name = "OnlyADirectory",
     .files = {"OTHER.INS"},
     .dirs = {"QUILET01.INS"},
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
    {.name = "OnlyAHiddenFile",
     .hidden = {"QUILET01.INS"},
     .fixedDisk = true,
     .message = "qlsetup: cannot find C:\\DISKS\\D1\\quilet*.ins"},
    {.name = "NamesThatAreNotTheList",
     .files = {"QUILET01.TXT", "XQUILET1.INS"},
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
};

INSTANTIATE_TEST_SUITE_P(ReadInstallList, InstallListOnHost, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole program on a disk without an install list: the message on row
// 10 of its screen and exit code 2.
TEST(ReadInstallList, ProgramWithoutAListEndsWithTheMessage) {
  test::TestDrives dir("ac");
  dir.MakeDir("a/QUILET01.INS");  // a directory does not count
  const std::string screen = (dir.path() / "screen.txt").string();
  const test::ProcessResult result =
      dir.Run("ql____p", {"a", "c"}, "", {}, {"QLSETUP_SCREEN=" + screen});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  const std::vector<test::Frame> frames = test::ParseFrames(test::ReadFileBytes(screen));
  ASSERT_FALSE(frames.empty());
  std::string row = frames.back().Row(10);
  row.erase(row.find_last_not_of(' ') + 1);
  EXPECT_EQ(row, "qlsetup: cannot find A:\\quilet*.ins");
  EXPECT_EQ(frames.back().ColourAt(1, 10), '4');
}

}  // namespace
}  // namespace ql
