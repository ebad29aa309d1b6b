// The batch language against a reference: each case runs the same batch in
// qlcmd and in Debian's dosbox (headless, its [autoexec] ending in exit) on
// copies of the same files, and both must leave the same files behind,
// their log included. Only what dosbox's own shell does as MS-DOS 5/6 does
// is compared here: IF, GOTO (": label" too), SHIFT, %, devices,
// redirection (a colon after the name), COPY, REN and DEL (its REN takes no
// wildcards, so none are used), DIR /B with /AD and DIRCMD. Skipped when
// dosbox is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDosbox = "/usr/bin/dosbox";

struct ReferenceCase {
  const char* name = "";
  std::vector<const char*> lines = {};                          // C:\T.BAT, CR LF
  std::vector<std::pair<std::string, std::string>> files = {};  // on drive C first
  const char* call = "t";                                       // how the batch is started: "t a b"
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << c.name;
}

// Every file below dir with its bytes, names in upper case (both make
// upper-case names; the host names of the files put there are already).
std::map<std::string, std::string> Leaves(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    out[name] = entry.is_directory() ? "<dir>" : test::ReadFileBytes(entry.path());
  }
  return out;
}

class Reference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(Reference, LeavesWhatDosboxLeaves) {
  if (!fs::exists(kDosbox)) GTEST_SKIP() << "dosbox is not installed";
  const ReferenceCase& c = GetParam();
  std::string batch;
  for (const char* line : c.lines) batch += std::string(line) + "\r\n";

  test::DosDrives drives;
  drives.root().MakeDir("box/c");
  for (const auto& [path, bytes] : c.files) {
    drives.root().Write("c/" + path, bytes);
    drives.root().Write("box/c/" + path, bytes);
  }
  drives.root().Write("c/T.BAT", batch);
  drives.root().Write("box/c/T.BAT", batch);
  drives.root().Write("c/MAIN.BAT", std::string("@call ") + c.call + "\r\n");

  const fs::path box = drives.root().path() / "box";
  drives.root().Write("box/dosbox.conf", std::string("[sdl]\noutput=surface\n[cpu]\ncycles=max\n"
                                                     "[mixer]\nnosound=true\n[autoexec]\n"
                                                     "mount c \"") +
                                             (box / "c").string() + "\"\nc:\ncall " + c.call +
                                             "\nexit\n");
  // Bounded: a dosbox that does not end is killed.
  const auto reference =
      test::RunProgram({"/usr/bin/timeout", "30", kDosbox, "-conf", (box / "dosbox.conf").string()},
                       {"HOME=" + box.string(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                        "PATH=/usr/bin:/bin"},
                       "", box);
  ASSERT_EQ(reference.exitCode, 0) << reference.out;
  fs::remove(box / "dosbox.conf");

  const auto ours = drives.Qlcmd({"MAIN"});
  fs::remove(drives.C() / "MAIN.BAT");
  EXPECT_EQ(Leaves(drives.C()), Leaves(box / "c")) << ours.out;
}

const ReferenceCase kCases[] = {
    // Without arguments: dosbox takes "" as an empty %1, where MS-DOS keeps
    // the quotes.
    {.name = "IfForms",
     .lines = {"@echo off", "if \"%1\"==\"\" echo no-first>>log",
               "if not \"%1\"==\"\" echo never>>log", "set V=B", "if %V%==B echo upper>>log",
               "if not %V%==b echo case-counts>>log", "if exist *.t?t echo wild>>log",
               "if not exist *.zip echo no-zip>>log", "if exist sub\\nul echo dir>>log",
               "if not exist none\\nul echo no-dir>>log", "if exist nul echo nul-everywhere>>log",
               "if exist sub\\a.txt echo in-sub>>log"},
     .files = {{"X.TXT", "x"}, {"SUB/A.TXT", "a"}}},
    {.name = "GotoAndShift",
     .lines = {"@echo off", "goto %1", ":one", "echo one>>log", ":two", "echo two %9>>log", "shift",
               "echo %9 %0>>log", "shift", "shift", "echo %8 %9 [%1]>>log", ":next",
               "if \"%1\"==\"\" goto done", "echo arg %1>>log", "shift", "goto next", ":done"},
     .call = "t two 2 3 4 5 6 7 8 9 10 11"},
    {.name = "Percent",
     .lines = {"@echo off", "echo 100%%>>log", "echo [%1%]>>log", "echo %1%2>>log",
               "echo %undefined% gone>>log", "echo a%%b%%c>>log", "set V=val", "echo %V%%1>>log"},
     .call = "t x y"},
    {.name = "DevicesInEveryDirectory",
     .lines = {"@echo off", "copy a.txt nul>nul", "copy a.txt NUL.XYZ>nul",
               "copy a.txt sub\\nul>nul", "echo gone>nul", "echo gone>>sub\\nul.log",
               "type a.txt>con", "copy a.txt sub>nul"},
     .files = {{"A.TXT", "a"}, {"SUB/KEEP.TXT", "k"}}},
    {.name = "CopyRenDel",
     .lines = {"@echo off", "copy a.txt b.txt>nul", "ren b.txt c.txt", "copy *.txt sub>nul",
               "del a.txt", "ren sub\\c.txt c.bak", "copy c.txt d>nul", "del sub\\keep.txt"},
     .files = {{"A.TXT", "a"}, {"SUB/KEEP.TXT", "k"}}},
    {.name = "ColonAfterARedirectionName",
     .lines = {"@echo off", "echo gone>NUL:", "echo kept>>log.txt:", "echo more>>Log.Txt:",
               "echo new>new.txt:"}},
    {.name = "GotoLabelWithBlanksAfterTheColon",
     .lines = {"@echo off", "goto spaced", "echo never>>log", ": spaced", "echo found>>log",
               "goto  tabbed", "echo never>>log", ":\ttabbed", "echo tabbed>>log"}},
    // dosbox lists in an order of its own: one entry each, so order cannot
    // differ.
    {.name = "DirBareDirectoriesAndDircmd",
     .lines = {"@echo off", "dir /b /ad>>d.log", "set DIRCMD=/b", "dir /ad>>d.log",
               "dir sub>>d.log"},
     .files = {{"A.TXT", "a"}, {"SUB/S.TXT", "s"}}},
};

INSTANTIATE_TEST_SUITE_P(Dosbox, Reference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
