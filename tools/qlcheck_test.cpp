// qlcheck as the people who make the disks run it: small bad disks built in
// temporary folders, each showing its finding on its line; the batch
// preview against the installer's own file; the sample distribution clean.
#include <gtest/gtest.h>

#include <map>

#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string kGoodList = "1 Base system\r\ntex - TeX and plain\r\nlplain - LaTeX\r\n";

// A disk that checks clean, with changes: an empty text removes a file.
Files Disk(Files changes) {
  Files files = {{"QUILET01.INS", kGoodList},
                 {"DESCRIPT.ION", "tex.arj TeX\r\nlplain.zip LaTeX\r\n"},
                 {"TEX.ARJ", "arj"},
                 {"LPLAIN.ZIP", "zip"}};
  for (auto& [name, bytes] : changes) {
    if (bytes.empty()) {
      files.erase(name);
    } else {
      files[name] = bytes;
    }
  }
  return files;
}

test::ProcessResult Qlcheck(const test::TempDir& dir, std::vector<std::string> args,
                            std::vector<std::string> env = {}) {
  args.insert(args.begin(), test::BinPath("qlcheck"));
  env.push_back("PATH=/usr/bin:/bin");
  return test::RunProgram(args, env, "", dir.path());
}

// Real archives from the sample build, since qlcheck tests every archive.
std::string SampleArchive(const std::string& name) {
  return test::ReadFileBytes(fs::path(QL_SAMPLES_DIR) / name);
}

// A short text standing for an archive ("zip", "arj") becomes a sound one.
void Make(const test::TempDir& dir, const std::string& folder, const Files& files) {
  dir.MakeDir(folder);
  for (const auto& [name, bytes] : files) {
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    const bool stand_in = bytes.size() < 8;
    if (stand_in && (ext == ".ZIP" || ext == ".zip"))
      dir.Write(folder + "/" + name, SampleArchive("disk1/BASE.ZIP"));
    else if (stand_in && (ext == ".ARJ" || ext == ".arj"))
      dir.Write(folder + "/" + name, SampleArchive("disk1/FONTS.ARJ"));
    else
      dir.Write(folder + "/" + name, bytes);
  }
}

TEST(Qlcheck, AGoodDiskIsClean) {
  test::TempDir dir;
  Make(dir, "disk", Disk({}));
  const auto run = Qlcheck(dir, {"disk"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "clean: 1 disk(s), 2 entries\n");
}

struct BadDisk {
  const char* name;
  Files changes;
  std::string finding;  // the start of one output line
  const char* kind;
};
void PrintTo(const BadDisk& c, std::ostream* os) {
  *os << c.name;
}

class QlcheckBadDisk : public ::testing::TestWithParam<BadDisk> {};

TEST_P(QlcheckBadDisk, ShowsItsFindingOnItsLine) {
  const BadDisk& c = GetParam();
  test::TempDir dir;
  Make(dir, "disk", Disk(c.changes));
  const auto run = Qlcheck(dir, {"disk"});
  // Only errors fail the disk; --strict makes warnings count; notes never.
  const bool error = c.finding.find(": error: ") != std::string::npos;
  const bool warning = c.finding.find(": warning: ") != std::string::npos;
  EXPECT_EQ(run.exitCode, error ? 1 : 0) << run.out;
  EXPECT_NE(("\n" + run.out).find("\n" + c.finding), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("clean"), std::string::npos);
  EXPECT_EQ(Qlcheck(dir, {"--strict", "disk"}).exitCode, error || warning ? 1 : 0);
  const auto json = Qlcheck(dir, {"--json", "disk"});
  EXPECT_EQ(json.exitCode, error ? 1 : 0);
  const std::string severity = error ? "error" : warning ? "warning" : "note";
  EXPECT_NE(json.out.find("\"severity\": \"" + severity + "\", \"kind\": \"" + c.kind + "\""),
            std::string::npos)
      << json.out;
  // Valid UTF-8 throughout, whatever bytes the disk holds.
  for (size_t i = 0; i < run.out.size(); ++i) {
    const auto b = static_cast<unsigned char>(run.out[i]);
    if (b < 0x80) continue;
    size_t n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
    ASSERT_GT(n, 0u) << "byte " << i;
    for (size_t k = 1; k <= n; ++k)
      ASSERT_EQ(static_cast<unsigned char>(run.out[i + k]) & 0xC0, 0x80) << "byte " << i + k;
    i += n;
  }
}

std::string Entries(int n, const std::string& tail = "") {
  std::string s = "1 Base\r\n";
  for (int i = 1; i <= n; ++i) s += "tex - Package " + std::to_string(i) + "\r\n";
  return s + tail;
}

const std::string kLong = std::string(60, 'x');
const std::string kScriptList = kGoodList + "pkg inst Package with a script\r\n";

// A zip of one entry of this name, made by the real zip.
std::string BadZip(const std::string& entry) {
  test::TempDir dir;
  dir.Write("tree/" + entry.substr(entry.rfind('/') + 1), "x\n");
  const std::string zip = (dir.path() / "bad.zip").string();
  // zip stores the name as given: stage it under that relative name.
  const fs::path staged = dir.path() / "stage" / "sub";
  fs::create_directories(staged);
  test::RunProgram({"/bin/sh", "-c",
                    "mkdir -p \"$(dirname '" + entry + "')\" && cp ../../tree/* '" + entry +
                        "' && zip -q " + zip + " '" + entry + "'"},
                   {"PATH=/usr/bin:/bin"}, "", staged);
  return test::ReadFileBytes(zip);
}

// An ARJ archive holding these entries (each file's text its name), added
// as given; arj keeps the names, cases and folders.
std::string BadArj(const std::vector<std::string>& entries) {
  test::TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/arj", "a", (dir.path() / "bad.arj").string()};
  for (const std::string& entry : entries) {
    dir.Write("stage/" + entry, entry);
    argv.push_back(entry);
  }
  argv.push_back("-y");
  test::RunProgram(argv, {"PATH=/usr/bin:/bin"}, "", dir.path() / "stage");
  return test::ReadFileBytes(dir.path() / "bad.arj");
}

// Files a script uses, by name or through a wildcard, are named; others
// are not.
TEST(Qlcheck, FilesAScriptUsesCountAsNamed) {
  test::TempDir dir;
  Make(dir, "disk",
       Disk({{"QUILET01.INS", kScriptList},
             {"INST.BAT",
              "@echo off\r\nmd %2:\\emtex\\texinput\r\ncopy %1:\\*.sty "
              "%2:\\emtex\\texinput > nul\r\ntype %1:\\readme.txt\r\nqlsetup %1 %2\r\n"},
             {"A.STY", "a style"},
             {"B.STY", "b style"},
             {"README.TXT", "read me"},
             {"EXTRA.TXT", "unused"}}));
  const auto run = Qlcheck(dir, {"disk"});
  for (const char* used : {"A.STY", "B.STY", "README.TXT"})
    EXPECT_EQ(run.out.find(std::string("disk/") + used + ": note"), std::string::npos)
        << used << "\n"
        << run.out;
  EXPECT_NE(run.out.find("disk/EXTRA.TXT: note: no entry names this file"), std::string::npos)
      << run.out;
}

// Labels, IF and a called batch's arguments are read by the interpreter's
// own rules: ": label", quotes as plain characters, ">NUL:".
TEST(Qlcheck, ScriptsAreReadByTheInterpretersRules) {
  test::TempDir dir;
  Make(dir, "disk",
       Disk({{"QUILET01.INS", kScriptList},
             {"INST.BAT",
              "@echo off\r\ngoto spaced\r\n: spaced\r\ncall %1:\\helper \"two words\"\r\n"
              "qlsetup %1 %2\r\n"},
             {"HELPER.BAT", "@echo off\r\nif \"%1\"==\"\"two\" echo ok>NUL:\r\n"}}));
  const auto run = Qlcheck(dir, {"--strict", "disk"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "clean: 1 disk(s), 3 entries\n");
}

INSTANTIATE_TEST_SUITE_P(
    Qlcheck, QlcheckBadDisk,
    ::testing::Values(
        BadDisk{"NoInstallList",
                {{"QUILET01.INS", ""}},
                "disk: error: no install list",
                "no-install-list"},
        BadDisk{
            "TwoInstallLists",
            {{"QUILET02.INS", kGoodList}},
            "disk/QUILET02.INS: error: another install list: the installer reads only QUILET01.INS",
            "several-install-lists"},
        BadDisk{"DiskIdNotDigits",
                {{"QUILET01.INS", ""}, {"QUILET1.INS", kGoodList}},
                "disk/QUILET1.INS: warning: the disk id \"1.\"",
                "disk-id"},
        BadDisk{"EmptyTitle",
                {{"QUILET01.INS", "\r\ntex - TeX\r\nlplain - LaTeX\r\n"}},
                "disk/QUILET01.INS:1: error: the title is empty",
                "empty-title"},
        BadDisk{"LongTitle",
                {{"QUILET01.INS", "1" + std::string(78, 't') + "xyz\r\ntex - T\r\nlplain - L\r\n"}},
                "disk/QUILET01.INS:1: error: the title is longer than 79 characters",
                "long-title"},
        BadDisk{"FirstDiskTitle",
                {{"QUILET01.INS", "Base\r\ntex - TeX\r\nlplain - LaTeX\r\n"}},
                "disk/QUILET01.INS:1: error: disk 01's title does not begin with \"1\"",
                "first-disk-title"},
        BadDisk{"LaterDiskTitle",
                {{"QUILET01.INS", ""}, {"QUILET02.INS", kGoodList}},
                "disk/QUILET02.INS:1: error: disk 02's title begins with \"1\"",
                "later-disk-title"},
        BadDisk{
            "LongToken",
            {{"QUILET01.INS",
              "1 Base\r\ntex - TeX\r\nlplain - LaTeX\r\nbibliography bibinst B\r\n"},
             {"BIBLIOGR.ZIP", "zip"}},
            "disk/QUILET01.INS:4: error: the token \"bibliography\" is longer than 8 characters",
            "long-token"},
        BadDisk{"EntryWithTwoFields",
                {{"QUILET01.INS", "1 Base\r\ntex -\r\nlplain - LaTeX\r\n"}},
                "disk/QUILET01.INS:2: error: entry A (\"tex\") has fewer than three fields on its "
                "line: "
                "line 3 (\"lplain - LaTeX\") becomes its description",
                "few-fields"},
        BadDisk{"MarkerWithTwoFields",
                {{"QUILET01.INS", "1 Base\r\n+ -\r\ntex - TeX\r\nlplain - LaTeX\r\n"}},
                "disk/QUILET01.INS:2: error: the marker line has fewer than three fields on its "
                "line: line "
                "3 (\"tex - TeX\") is read into it and lost with it",
                "few-fields"},
        BadDisk{"TwelveEntries",
                {{"QUILET01.INS", Entries(12, "+ - own scripts\r\n")}},
                "disk/QUILET01.INS:13: error: the installer reads at most 11 entries: line 13-14 "
                "is never "
                "read; the marker line 14 among them does not set scripts-only",
                "unread-lines"},
        BadDisk{
            "LongDescription",
            {{"QUILET01.INS", "1 Base\r\ntex - " + std::string(79, 'd') +
                                  "more - rest\r\n"
                                  "lplain - LaTeX\r\n"},
             {"MORE.ZIP", "zip"}},
            "disk/QUILET01.INS:2: error: the description of entry A is longer than 79 characters",
            "long-description"},
        BadDisk{"UnderTheOptions",
                {{"QUILET01.INS", Entries(6, "lplain - " + kLong + "\r\n")}},
                "disk/QUILET01.INS:8: warning: entry G stands on row 18 beside the options drawn "
                "from column 41",
                "under-options"},
        BadDisk{
            "MissingArchive",
            {{"LPLAIN.ZIP", ""}},
            "disk/QUILET01.INS:3: error: entry B: neither LPLAIN.ARJ nor LPLAIN.ZIP is on the disk",
            "missing-archive"},
        BadDisk{"BothArchives",
                {{"TEX.ZIP", "zip"}},
                "disk/QUILET01.INS:2: warning: entry A: both TEX.ARJ and TEX.ZIP are on the disk: "
                "both are "
                "unpacked, ARJ first",
                "both-archives"},
        BadDisk{"MissingScript",
                {{"QUILET01.INS", kGoodList + "drivers drvinst Drivers\r\n"}, {"DRIVERS.ZIP", "z"}},
                "disk/QUILET01.INS:4: error: entry C: its script DRVINST.BAT is not on the disk",
                "missing-script"},
        BadDisk{"HostNameNotDos",
                {{"longfilename.zip", "zip"}},
                "disk/longfilename.zip: error: not a valid DOS 8.3 name",
                "invalid-name"},
        BadDisk{"UnnamedArchive",
                {{"EXTRA.ZIP", "zip"}},
                "disk/EXTRA.ZIP: note: no entry names this file: Install Everything unpacks it all "
                "the same",
                "unnamed-file"},
        BadDisk{"NoDescriptIon",
                {{"DESCRIPT.ION", ""}},
                "disk: warning: no descript.ion",
                "no-descript-ion"},
        // Scripts, read as the install batch starts them: "A:\\INST A C".
        BadDisk{"UnknownCommand",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT", "@echo off\r\nfrobnicate %2:\\x\r\nqlsetup %1 %2\r\n"}},
                "disk/INST.BAT:2: error: \"frobnicate\" is neither a command of the interpreter",
                "unknown-command"},
        BadDisk{"GotoMissingLabel",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT", "if errorlevel 1 goto failed\r\nqlsetup %1 %2\r\n:fail\r\n"}},
                "disk/INST.BAT:1: error: GOTO FAILED: no label :FAILED in this batch",
                "missing-label"},
        BadDisk{"Pipe",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT", "type %1:\\readme.txt | more\r\nqlsetup %1 %2\r\n"}},
                "disk/INST.BAT:1: error: a pipe (|)",
                "pipe"},
        BadDisk{"ForInsideFor",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT",
                  "for %%a in (x y) do for %%b in (1 2) do echo %%a%%b\r\nqlsetup %1 %2\r\n"}},
                "disk/INST.BAT:1: error: FOR inside FOR",
                "nested-for"},
        BadDisk{"CalledBatchIsChecked",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT", "call %1:\\helper\r\nqlsetup %1 %2\r\n"},
                 {"HELPER.BAT", "@echo off\r\nxcopy %1:\\*.* %2:\\ /s\r\nwhatnot\r\n"}},
                "disk/HELPER.BAT:3: error: \"whatnot\" is neither",
                "unknown-command"},
        BadDisk{"IfSyntax",
                {{"QUILET01.INS", kScriptList},
                 {"INST.BAT", "@echo off\r\nif \"%1 x\"==\"\" goto x\r\nqlsetup %1 %2\r\n"}},
                "disk/INST.BAT:2: error: IF \"A x\"==\"\" goto x: the interpreter says \"Syntax "
                "error\"",
                "if-syntax"},
        BadDisk{
            "LongLine",
            {{"QUILET01.INS", kScriptList},
             {"INST.BAT", "@echo off\r\necho " + std::string(130, 'x') + "\r\nqlsetup %1 %2\r\n"}},
            "disk/INST.BAT:2: warning: a line longer than 127 characters",
            "long-line"},
        BadDisk{"ChainEnds",
                {{"QUILET01.INS", kScriptList}, {"INST.BAT", "@echo off\r\necho done\r\n"}},
                "disk/INST.BAT: warning: the script never starts qlsetup again",
                "chain-ends"},
        // Archives, as arj and unzip meet them.
        BadDisk{"DamagedZip",
                {{"LPLAIN.ZIP", "PK\x03\x04 this is not a whole zip archive at all"}},
                "disk/LPLAIN.ZIP: error: nothing installed: End-of-central-directory signature not "
                "found.",
                "damaged-archive"},
        BadDisk{"DamagedArj",
                {{"TEX.ARJ", "\x60\xea not a whole arj archive, only its first two bytes"}},
                "disk/TEX.ARJ: error: nothing installed: A:\\TEX.ARJ is not an ARJ archive",
                "damaged-archive"},
        BadDisk{"ZipEntryLongName",
                {{"LPLAIN.ZIP", BadZip("emtex/longfilename.txt")}},
                "disk/LPLAIN.ZIP: error: the entry \"emtex/longfilename.txt\" is not installed: "
                "name DOS cannot hold",
                "entry-not-installed"},
        BadDisk{"ZipEntryDeviceName",
                {{"LPLAIN.ZIP", BadZip("emtex/aux.txt")}},
                "disk/LPLAIN.ZIP: error: the entry \"emtex/aux.txt\" is not installed: name DOS "
                "cannot hold",
                "entry-not-installed"},
        BadDisk{"ArjEntryLongName",
                {{"TEX.ARJ", BadArj({"emtex/bin/tex.exe", "emtex/longfilename.txt"})}},
                "disk/TEX.ARJ: error: the entry \"emtex/longfilename.txt\" is not installed: "
                "name DOS cannot hold",
                "entry-not-installed"},
        BadDisk{"ArjEntryDeviceName",
                {{"TEX.ARJ", BadArj({"emtex/con.txt"})}},
                "disk/TEX.ARJ: error: the entry \"emtex/con.txt\" is not installed: name DOS "
                "cannot hold",
                "entry-not-installed"},
        BadDisk{"ArjEntriesDifferingInCase",
                {{"TEX.ARJ", BadArj({"emtex/tex.fmt", "EMTEX/TEX.FMT"})}},
                "disk/TEX.ARJ: error: the entry \"emtex/tex.fmt\" is not installed: replaced by a "
                "later entry of the same DOS name",
                "entry-not-installed"},
        // Install-list bytes meant as UTF-8, said with what the menu shows.
        BadDisk{"Utf8Description",
                {{"QUILET01.INS", "1 Base\r\ntex - T\xc3\xa9X and plain\r\nlplain - LaTeX\r\n"}},
                "disk/QUILET01.INS:2: warning: the description of entry A holds UTF-8 (\xc3\xa9), "
                "but the screen shows code page 437: the menu shows \"T\xe2\x94\x9c\xe2\x8c\x90X "
                "and plain\"",
                "utf8-text"},
        BadDisk{"EndOfFileByte",
                {{"QUILET01.INS", "1 Base\r\ntex - TeX\r\nlplain - LaTeX\r\n\x1a\r\nmf - M\r\n"}},
                "disk/QUILET01.INS:5: error: a byte 0x1A on line 4 ends the file for the "
                "installer: line 5 "
                "is never read",
                "unread-lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Qlcheck, LooksAcrossTheDisksOfADistribution) {
  test::TempDir dir;
  Make(dir, "d1", Disk({}));
  Make(dir, "d3",
       Disk({{"QUILET01.INS", ""},
             {"QUILET03.INS", "3 More\r\nlplain - LaTeX again\r\nmf - Metafont\r\n"},
             {"TEX.ARJ", ""},
             {"MF.ZIP", "zip"}}));
  const auto run = Qlcheck(dir, {"d1", "d3"});
  EXPECT_EQ(run.exitCode, 0) << run.out;  // warnings only
  EXPECT_EQ(Qlcheck(dir, {"--strict", "d1", "d3"}).exitCode, 1);
  EXPECT_NE(
      run.out.find("d3/QUILET03.INS: warning: disk id 03 does not follow 01 of d1/QUILET01.INS\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find(
          "d3/QUILET03.INS:2: warning: the package \"LPLAIN\" is also on d1/QUILET01.INS:3\n"),
      std::string::npos)
      << run.out;
  // What the later disk needs of the first: notes, never errors.
  EXPECT_NE(run.out.find("d1/QUILET01.INS: note: the first disk has no UNZIP.EXE"),
            std::string::npos)
      << run.out;
  const auto same = Qlcheck(dir, {"d1", "d1"});
  EXPECT_NE(same.out.find("disk id 01 is also the id of d1/QUILET01.INS"), std::string::npos)
      << same.out;
}

TEST(Qlcheck, PrintsTheMenuAsTheInstallerDrawsIt) {
  test::TempDir dir;
  Make(dir, "disk", Disk({}));
  const fs::path frames = dir.path() / "frames.txt";
  const auto run = Qlcheck(dir, {"--menu", "disk"}, {"QLSETUP_SCREEN=" + frames.string()});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The same screen as a frame for qlrender, as the installer logs it.
  const auto logged = test::ParseFrames(test::ReadFileBytes(frames));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].TextAt(10, 10, 13), "1 Base system");
  EXPECT_EQ(logged[0].ColourAt(10, 10), 'b');
  EXPECT_EQ(logged[0].column, 20);
  EXPECT_EQ(logged[0].row, 23);
  std::vector<std::string> rows;
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    rows.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 25u) << run.out;
  EXPECT_EQ(rows[9], "         1 Base system");
  EXPECT_EQ(rows[11].substr(0, 22), "A  TeX and plain");
  EXPECT_EQ(rows[17].substr(40), "?  Help on this installation program");
  EXPECT_EQ(rows[21].substr(40), "Y  Install Everything on this disk");
  EXPECT_EQ(rows[22], "Type your choice :");
}

TEST(Qlcheck, RefusesBadUsage) {
  test::TempDir dir;
  Make(dir, "disk", Disk({}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--frobnicate", "disk"},
                                               {"missing"},
                                               {"--batch"},
                                               {"--batch", "AB", "disk"},
                                               {"--batch", "A", "disk", "disk"},
                                               {"--batch", "A", "--dest", "7", "disk"}}) {
    const auto run = Qlcheck(dir, args);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("Usage: qlcheck"), std::string::npos);
  }
}

// The installer's own install batch for a key, next to the preview's.
struct BatchCase {
  const char* name;
  std::string key;
  std::string source, dest;  // the installer's arguments, also --source and --dest
  bool laterDisk;
};
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

class QlcheckBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(QlcheckBatch, IsByteForByteTheInstallersFile) {
  const BatchCase& c = GetParam();
  test::TestDrives drives("");
  const test::TempDir& dir = drives.dir();
  Files files = Disk({{"TEX.ZIP", "zip"}, {"DRVINST.BAT", "@echo drivers\r\n"}});
  const std::string entries =
      "tex - TeX and plain\r\nlplain - LaTeX\r\ndrivers drvinst Drivers\r\n";
  if (c.laterDisk) {
    files.erase("QUILET01.INS");
    files["QUILET02.INS"] = "2 More\r\n" + entries;
    files["UNZIP.EXE"] = "x";
    files["ASK.EXE"] = "x";
  } else {
    files["QUILET01.INS"] = "1 Base\r\n" + entries;
  }
  Make(dir, "disk", files);
  drives.Map(c.source[0], "disk");
  drives.Map(c.dest[0], "dest");
  if (c.laterDisk) {
    dir.MakeDir("dest/EMTEX/BIN");
    dir.Write("dest/EMTEX/SET_TEX.BAT", "set EMTEXDIR=C:\\EMTEX\r\n");
  }
  drives.Set("PATH=/usr/bin:/bin");
  const char dst = static_cast<char>(std::toupper(c.dest[0]));
  if (c.laterDisk) drives.Set(std::string("EMTEXDIR=") + dst + ":\\EMTEX");
  const auto installer = drives.Run("ql____p", {c.source, c.dest}, c.key, drives.Drive(c.dest[0]));
  ASSERT_TRUE(installer.exitCode == 0 || installer.exitCode == 4) << installer.out;
  const std::string written = test::ReadFileBytes(dir.path() / "dest/EMTEX/BIN/QLSETUP.BAT");
  ASSERT_FALSE(written.empty());

  const auto preview =
      Qlcheck(dir, {"--batch", c.key, "--source", c.source, "--dest", c.dest, "disk"});
  EXPECT_EQ(preview.exitCode, 0) << preview.out;
  EXPECT_EQ(preview.out, written);
}

INSTANTIATE_TEST_SUITE_P(Qlcheck, QlcheckBatch,
                         ::testing::Values(BatchCase{"BothArchives", "A", "a", "c", false},
                                           BatchCase{"ZipOnly", "b", "a", "c", false},
                                           BatchCase{"Script", "C", "a", "c", false},
                                           BatchCase{"Everything", "Y", "a", "c", false},
                                           BatchCase{"Quit", "q", "a", "c", false},
                                           BatchCase{"OtherDrives", "B", "b", "d", false},
                                           BatchCase{"FixedDiskSource", "A", "e", "c", false},
                                           BatchCase{"LaterDisk", "C", "a", "c", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Qlcheck, BatchPreviewOfAKeyThatChoosesNothing) {
  test::TempDir dir;
  Make(dir, "disk", Disk({}));
  for (const char* key : {"L", "?", "7"}) {
    const auto run = Qlcheck(dir, {"--batch", key, "disk"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("does not end the menu"), std::string::npos) << run.out;
  }
}

// The sample disks as the build assembles them (with their archives), or
// the folders themselves where the build makes none.
fs::path SampleDisks() {
#ifdef QL_SAMPLES_DIR
  if (fs::is_directory(QL_SAMPLES_DIR)) return QL_SAMPLES_DIR;
#endif
  return fs::path(QL_SOURCE_DIR) / "samples";
}

TEST(Qlcheck, TheSampleDistributionIsClean) {
  std::vector<std::string> args = {test::BinPath("qlcheck")};
  for (const auto& entry : fs::directory_iterator(SampleDisks()))
    if (entry.is_directory() && entry.path().filename().string().rfind("disk", 0) == 0)
      args.push_back(entry.path().string());
  std::sort(args.begin() + 1, args.end());
  ASSERT_GT(args.size(), 1u);
  const auto run = test::RunProgram(args, {"PATH=/usr/bin:/bin"}, "", QL_SOURCE_DIR);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("0 error(s), 0 warning(s)"), std::string::npos) << run.out;
  // Across the disks: Install Everything on disk 1 skips the environment's script.
  EXPECT_NE(run.out.find("note: Install Everything on this disk skips entry C, whose script "
                         "SETUP.BAT installs what later disks need (SET_TEX.BAT"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace ql
