// What the session does is what the image gets: the same DOS commands, run
// by the interpreter on a folder drive and on a destination image drive
// (written back, then read again), leave the same tree: names, contents,
// read-only, hidden and system bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "image/fat_commit.h"
#include "image/fat_image.h"
#include "shell/interpreter.h"
#include "tests/dos_test_env.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

struct StartEntry {
  std::string path = {};  // "SUB/" a directory
  std::string bytes = {};
  int bits = 0;
};

struct TableCase {
  const char* name;
  std::vector<StartEntry> start;
  std::vector<const char*> commands;
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.name;
}

void Tool(const std::vector<std::string>& argv) {
  const test::ProcessResult r =
      test::RunProgram(argv, {"PATH=/usr/bin:/bin", "MTOOLSRC=/dev/null", "LC_ALL=C"}, "", "/");
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.out);
}

// The starting tree in a host folder, as the DOS layer keeps attributes.
void MakeFolder(const fs::path& root, const std::vector<StartEntry>& start) {
  fs::create_directories(root);
  for (const StartEntry& e : start) {
    const fs::path host = root / e.path;
    if (e.path.back() == '/') {
      fs::create_directories(host);
    } else {
      std::ofstream(host, std::ios::binary) << e.bytes;
    }
    if (e.bits & (kAttrHidden | kAttrSystem)) {
      const std::string text = "0x" + std::to_string(e.bits & (kAttrHidden | kAttrSystem));
      setxattr(host.c_str(), "user.DOSATTRIB", text.data(), text.size(), 0);
    }
  }
  for (const StartEntry& e : start)  // read-only last: the folders take their files first
    if (e.bits & kAttrReadOnly)
      fs::permissions(root / e.path, fs::perms::all & ~fs::perms::owner_write &
                                         ~fs::perms::group_write & ~fs::perms::others_write);
}

// The same tree on a 1.44 MB image.
void MakeImage(const fs::path& image, const fs::path& scratch,
               const std::vector<StartEntry>& start) {
  Tool({"/usr/bin/mformat", "-C", "-f", "1440", "-v", "TABLE", "-i", image.string(), "::"});
  for (const StartEntry& e : start) {
    const std::string at = "::/" + e.path;
    if (e.path.back() == '/') {
      Tool({"/usr/bin/mmd", "-i", image.string(), at.substr(0, at.size() - 1)});
    } else {
      std::ofstream(scratch, std::ios::binary | std::ios::trunc) << e.bytes;
      Tool({"/usr/bin/mcopy", "-i", image.string(), scratch.string(), at});
    }
    std::string flags;
    if (e.bits & kAttrReadOnly) Tool({"/usr/bin/mattrib", "-i", image.string(), "+r", at});
    if (e.bits & kAttrHidden) Tool({"/usr/bin/mattrib", "-i", image.string(), "+h", at});
    if (e.bits & kAttrSystem) Tool({"/usr/bin/mattrib", "-i", image.string(), "+s", at});
  }
}

// Runs the commands as typed at the prompt; each one's errorlevel.
std::vector<int> RunCommands(const std::string& drive, bool writable,
                             const std::vector<const char*>& commands, std::string& error) {
  test::EnvBlock env({"QLSETUP_DRIVE_C=" + drive, "PATH=/usr/bin:/bin"});
  std::unique_ptr<DosMachine> dos =
      DosMachine::FromEnvironment(env.get(), error, writable ? 1u << 2 : 0);
  if (!dos) return {};
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC),
            out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<int> levels;
  {
    Interpreter shell(*dos, ProgramTable{}, in, out);
    for (const char* line : commands) levels.push_back(shell.RunCommandLine(line));
  }
  close(in);
  close(out);
  if (!dos->CommitImages(error)) levels.push_back(-1);
  return levels;
}

// A tree as DOS sees it: upper-case path, kind, bytes, bits.
std::map<std::string, std::string> Seen(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const TreeEntry& e : ReadTree(root)) {
    std::string bytes;
    if (!e.directory) bytes = test::ReadFileBytes(root + "/" + e.path);
    out[DosUpper(e.path)] =
        (e.directory ? "dir" : "file \"" + bytes + "\"") + " bits " + std::to_string(e.bits);
  }
  return out;
}

class FolderAndImage : public ::testing::TestWithParam<TableCase> {};

TEST_P(FolderAndImage, LeaveTheSameTree) {
  const TableCase& c = GetParam();
  test::TempDir dir;
  const fs::path folder = dir.path() / "folder", image = dir.path() / "c.img";
  MakeFolder(folder, c.start);
  MakeImage(image, dir.path() / "scratch", c.start);
  std::string error;
  const std::vector<int> onFolder = RunCommands(folder.string(), false, c.commands, error);
  ASSERT_EQ(onFolder.size(), c.commands.size()) << error;
  const std::vector<int> onImage = RunCommands(image.string(), true, c.commands, error);
  ASSERT_EQ(onImage.size(), c.commands.size()) << "the write-back failed: " << error;
  EXPECT_EQ(onImage, onFolder);

  {
    const std::unique_ptr<FatImage> back = FatImage::Open(image.string(), false, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(Seen(back->Tree()), Seen(folder.string()));
  }
  // And the next session finds the image as good as the last left it.
  const std::vector<int> again = RunCommands(image.string(), true, {"echo next> NEXT.TXT"}, error);
  EXPECT_EQ(again, std::vector<int>{0}) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderAndImage,
    ::testing::Values(
        TableCase{"DirectoryRemovedThenAFileOfItsName",
                  {{"OLD/"}, {"KEEP.TXT", "keep"}},
                  {"rd C:\\OLD", "echo x> C:\\OLD"}},
        TableCase{"FileRemovedThenADirectoryOfItsName",
                  {{"OLD", "old"}},
                  {"del C:\\OLD", "md C:\\OLD", "echo in> C:\\OLD\\IN.TXT"}},
        TableCase{"ReadOnlyFileRemovedThenADirectory",
                  {{"OLD", "old", kAttrReadOnly | kAttrHidden}},
                  {"attrib -r -h OLD", "del OLD", "md OLD"}},
        TableCase{"FileRemovedAndMadeAgain",
                  {{"A.TXT", "first"}, {"SUB/"}, {"SUB/B.TXT", "b"}},
                  {"del A.TXT", "echo second> A.TXT", "del SUB\\B.TXT", "echo again> SUB\\B.TXT"}},
        TableCase{"DirectoryRemovedAndMadeAgain",
                  {{"SUB/"}, {"SUB/X.TXT", "x"}},
                  {"del SUB\\X.TXT", "rd SUB", "md SUB", "echo z> SUB\\Z.TXT"}},
        TableCase{"DirectoryToFileToDirectory",
                  {{"D/"}},
                  {"rd D", "echo f> D", "del D", "md D", "echo inner> D\\I.TXT"}},
        TableCase{
            "FileToDirectoryToFile", {{"F", "was"}}, {"del F", "md F", "rd F", "echo now> F"}},
        TableCase{"NewNamesTypedInLowerCase",
                  {},
                  {"md lower", "echo x> lower\\name.txt", "echo y> Mixed.Txt"}},
        TableCase{
            "AttributesChanged",
            {{"A.TXT", "a"}, {"B.TXT", "b", kAttrHidden}, {"RO.TXT", "r", kAttrReadOnly}, {"SUB/"}},
            {"attrib +r A.TXT", "attrib -h +s B.TXT", "attrib -r RO.TXT", "attrib +h SUB"}},
        TableCase{"ReadOnlyFileReplaced",
                  {{"RO.TXT", "old", kAttrReadOnly}},
                  {"attrib -r RO.TXT", "echo new> RO.TXT", "attrib +r RO.TXT"}},
        TableCase{"CopiesRenamesAndNestedDirectories",
                  {{"A.TXT", "a"}, {"B.TXT", "b"}, {"OLD/"}, {"OLD/IN.TXT", "in"}},
                  {"copy A.TXT C.TXT", "ren B.TXT D.TXT", "md NEW", "md NEW\\DEEP",
                   "copy A.TXT NEW\\DEEP", "del OLD\\IN.TXT", "rd OLD", "ren NEW OLD"}},
        TableCase{
            "NothingChanged", {{"A.TXT", "a", kAttrHidden}, {"SUB/"}}, {"dir", "type A.TXT"}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Long names (VFAT) of a destination image, as DOS sees them: under their
// short names, which find, list, show and copy them; writing the short
// name replaces that file, and the image keeps its long name.
TEST(LongNames, AreSeenByTheirShortNamesAndKept) {
  test::TempDir dir;
  const fs::path image = dir.path() / "c.img";
  MakeImage(image, dir.path() / "scratch",
            {{"Long File Name.txt", "long\r\n"},
             {"Long Directory/"},
             {"Long Directory/Inner File.txt", "inner\r\n", kAttrHidden}});
  std::string error;
  const std::vector<int> levels =
      RunCommands(image.string(), true,
                  {"if exist LONGFI~1.TXT echo yes> SEEN.TXT", "dir /b > LIST.TXT",
                   "type LONGFI~1.TXT > TYPED.TXT", "copy LONGFI~1.TXT COPY.TXT",
                   "echo new> LONGFI~1.TXT", "type LONGDI~1\\INNERF~1.TXT > INNER.TXT"},
                  error);
  ASSERT_EQ(levels, std::vector<int>(6, 0)) << error;
  const auto read = [&image](const std::string& at) {
    return test::RunProgram({"/usr/bin/mtype", "-i", image.string(), "::/" + at},
                            {"MTOOLSRC=/dev/null"}, "", "/")
        .out;
  };
  EXPECT_EQ(read("SEEN.TXT"), "yes\r\n");
  EXPECT_NE(read("LIST.TXT").find("LONGFI~1.TXT\r\n"), std::string::npos) << read("LIST.TXT");
  EXPECT_NE(read("LIST.TXT").find("LONGDI~1\r\n"), std::string::npos) << read("LIST.TXT");
  EXPECT_EQ(read("TYPED.TXT"), "long\r\n");
  EXPECT_EQ(read("COPY.TXT"), "long\r\n");
  EXPECT_EQ(read("INNER.TXT"), "inner\r\n");
  EXPECT_EQ(read("Long File Name.txt"), "new\r\n");
  const std::string listing =
      test::RunProgram({"/usr/bin/mattrib", "-i", image.string(), "-/", "::/"},
                       {"MTOOLSRC=/dev/null"}, "", "/")
          .out;
  EXPECT_NE(listing.find("  A          ::/Long File Name.txt\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  A   H      ::/Long Directory/Inner File.txt\n"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("LONGFI~"), std::string::npos) << listing;
}

}  // namespace
}  // namespace ql
