// The copy with DOS's names, unpacked by the real unzip and arj: the names
// come out in upper case where the move-in would give them so, the bytes
// as the archive's, the tools without a warning; and no copy where it
// would change what the move-in decides.
#include "shell/archive_dos_names.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

// Every file and folder below dir, "/" between parts, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    out.push_back(fs::relative(it->path(), dir).string() +
                  (it->is_directory() && !it->is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Unpacks an archive into a new folder the way the interpreter does.
test::ProcessResult Unpack(ProgramKind kind, const fs::path& archive, const fs::path& into) {
  fs::create_directories(into);
  const std::vector<std::string> argv =
      kind == ProgramKind::Arj
          ? std::vector<std::string>{"/usr/bin/arj", "x", "-y", archive.string()}
          : std::vector<std::string>{"/usr/bin/unzip", "-x", "-C", "-o", archive.string()};
  return RunProgram(argv, {"PATH=/usr/bin:/bin", "HOME=" + into.string()}, "", into);
}

struct CopyCase {
  const char* name;
  ProgramKind kind;
  // Entries to store, "name=body"; a name ending in "/" is a folder, one
  // starting with "@" a link to its body.
  std::vector<std::string> entries;
  bool copied;
  // With a copy: what the tool unpacks from it (folders end in "/").
  std::vector<std::string> tree = {};
};

// Writes the archive: ZIP through Python's zipfile, ARJ by arj from a tree.
void MakeArchive(const TempDir& dir, const CopyCase& c, const fs::path& archive) {
  if (c.kind == ProgramKind::Unzip) {
    std::string script =
        "import os, stat, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', "
        "zipfile.ZIP_DEFLATED)\n";
    for (const std::string& entry : c.entries) {
      const std::size_t eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      const std::string body = eq == std::string::npos ? "" : entry.substr(eq + 1);
      if (name[0] == '@') {
        script += "i = zipfile.ZipInfo('" + name.substr(1) +
                  "')\ni.create_system = 3\ni.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
                  "z.writestr(i, '" +
                  body + "')\n";
      } else {
        script += "z.writestr('" + name + "', " +
                  (body == "BIG"    ? std::string("os.urandom(100000)")
                   : body == "SOME" ? std::string("os.urandom(8000)")
                                    : "'" + body + "'") +
                  ")\n";
      }
    }
    script += "z.close()\n";
    const fs::path program = dir.Write("make.py", script);
    ASSERT_EQ(RunProgram({"/usr/bin/python3", program.string(), archive.string()},
                         {"PATH=/usr/bin:/bin"}, "", dir.path())
                  .exitCode,
              0);
    return;
  }
  const fs::path stage = dir.MakeDir("stage");
  std::vector<std::string> argv = {"/usr/bin/arj", "a", "-y", archive.string()};
  for (const std::string& entry : c.entries) {
    const std::size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name.back() == '/') continue;
    dir.Write("stage/" + name, entry.substr(eq + 1));
    argv.push_back(name);
  }
  ASSERT_EQ(RunProgram(argv, {"PATH=/usr/bin:/bin", "HOME=" + stage.string()}, "", stage).exitCode,
            0);
}

class DosNamedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DosNamedCopy, GivesDosNamesOrLeavesTheArchiveAlone) {
  const CopyCase& c = GetParam();
  TempDir dir;
  const fs::path archive = dir.path() / (c.kind == ProgramKind::Arj ? "A.ARJ" : "A.ZIP");
  MakeArchive(dir, c, archive);
  const fs::path copy = dir.MakeDir("copy") / archive.filename();  // arj adds .ARJ to a bare name
  ASSERT_EQ(WriteDosNamedCopy(c.kind, archive.string(), copy.string(), "C:\\"), c.copied);
  if (!c.copied) {
    EXPECT_FALSE(fs::exists(copy)) << "a copy that is not used is left";
    return;
  }
  // The copy unpacks to DOS's names, the same bytes, and no word from the tool.
  const auto fromCopy = Unpack(c.kind, copy, dir.path() / "c");
  EXPECT_EQ(fromCopy.exitCode, 0) << fromCopy.out;
  EXPECT_EQ(fromCopy.out.find("mismatch"), std::string::npos) << fromCopy.out;
  EXPECT_EQ(Tree(dir.path() / "c"), c.tree);
  const auto fromArchive = Unpack(c.kind, archive, dir.path() / "a");
  ASSERT_EQ(fromArchive.exitCode, 0) << fromArchive.out;
  for (const std::string& entry : Tree(dir.path() / "a")) {
    const fs::path original = dir.path() / "a" / entry;
    if (fs::is_directory(original) || fs::is_symlink(original)) continue;
    const fs::path there = fs::exists(dir.path() / "c" / entry) ? dir.path() / "c" / entry
                                                                : dir.path() / "c" / Upper(entry);
    EXPECT_EQ(test::ReadFileBytes(there), test::ReadFileBytes(original)) << entry;
  }
}

const std::string kDeep = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/";

INSTANTIATE_TEST_SUITE_P(
    Archives, DosNamedCopy,
    ::testing::Values(
        CopyCase{"ZipLowerCase",
                 ProgramKind::Unzip,
                 {"emtex/", "emtex/pk/a.pk=one", "emtex/pk/b.pk=two", "Read.Me=three"},
                 true,
                 {"EMTEX/", "EMTEX/PK/", "EMTEX/PK/A.PK", "EMTEX/PK/B.PK", "READ.ME"}},
        // Names the move-in skips keep theirs, and so their folder's spelling.
        CopyCase{"ZipNamesDosCannotHoldStayAsStored",
                 ProgramKind::Unzip,
                 {"emtex/a.txt=one", "emtex/longfilename.text=two", "@emtex/link=a.txt"},
                 true,
                 {"EMTEX/", "EMTEX/A.TXT", "emtex/", "emtex/link", "emtex/longfilename.text"}},
        // Only a name made on DOS has "\\" between its parts.
        CopyCase{"ZipBackslashStaysAsStored",
                 ProgramKind::Unzip,
                 {"doc\\\\readme.txt=one", "a.txt=two"},
                 true,
                 {"A.TXT", "doc\\readme.txt"}},
        CopyCase{"ZipTooDeepForDosStaysAsStored",
                 ProgramKind::Unzip,
                 {kDeep + "x.txt=deep", "y.txt=flat"},
                 true,
                 {"Y.TXT", "aaaaaaaa/", "aaaaaaaa/bbbbbbbb/", "aaaaaaaa/bbbbbbbb/cccccccc/",
                  "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/",
                  "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/",
                  "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/",
                  "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/",
                  "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/x.txt"}},
        // Two spellings of a directory are one directory anyway.
        CopyCase{"ZipTwoSpellingsOfAFolder",
                 ProgramKind::Unzip,
                 {"emtex/a.txt=one", "EMTEX/b.txt=two"},
                 true,
                 {"EMTEX/", "EMTEX/A.TXT", "EMTEX/B.TXT"}},
        // The move-in says which of two spellings it keeps, and of a file
        // and a directory of one name.
        CopyCase{"ZipTwoSpellingsOfAFile", ProgramKind::Unzip, {"a.txt=one", "A.TXT=two"}, false},
        CopyCase{"ZipOneNameTwice", ProgramKind::Unzip, {"a.txt=one", "a.txt=two"}, false},
        CopyCase{"ZipFileAndFolderOfOneName",
                 ProgramKind::Unzip,
                 {"emtex/tex=one", "EMTEX/TEX/x.txt=two"},
                 false},
        CopyCase{"ZipNothingToRename", ProgramKind::Unzip, {"EMTEX/A.TXT=one", "B.TXT=two"}, false},
        CopyCase{"ZipDearerThanItsRenames", ProgramKind::Unzip, {"big.bin=BIG"}, false},
        CopyCase{"ArjLowerCase",
                 ProgramKind::Arj,
                 {"emtex/pk/a.pk=one", "emtex/pk/b.pk=two", "read.me=three"},
                 true,
                 {"EMTEX/", "EMTEX/PK/", "EMTEX/PK/A.PK", "EMTEX/PK/B.PK", "READ.ME"}},
        CopyCase{"ArjNamesDosCannotHoldStayAsStored",
                 ProgramKind::Arj,
                 {"emtex/a.txt=one", "emtex/longfilename.text=two"},
                 true,
                 {"EMTEX/", "EMTEX/A.TXT", "emtex/", "emtex/longfilename.text"}},
        CopyCase{"ArjFileAndFolderOfOneName",
                 ProgramKind::Arj,
                 {"emtex/tex=one", "emtex/TEX/x.txt=two"},
                 false}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(DosNamedCopy, ADamagedArchiveGetsNoCopy) {
  TempDir dir;
  const fs::path archive = dir.path() / "A.ZIP";
  MakeArchive(dir, {"", ProgramKind::Unzip, {"a.txt=one", "b.txt=two"}, true}, archive);
  const std::string bytes = test::ReadFileBytes(archive);
  dir.Write("A.ZIP", bytes.substr(0, bytes.size() - 30));  // the end record cut short
  EXPECT_FALSE(WriteDosNamedCopy(ProgramKind::Unzip, archive.string(),
                                 (dir.path() / "copy").string(), "C:\\"));
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
}

// Over 65,535 entries a ZIP has a ZIP64 end record, which holds the count.
TEST(DosNamedCopy, ZipWithMoreEntriesThanItsEndRecordCounts) {
  TempDir dir;
  const fs::path archive = dir.path() / "A.ZIP";
  const fs::path program = dir.Write("make.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(70000):
        z.writestr('emtex/f%05d.pk' % i, 'x')
)");
  ASSERT_EQ(RunProgram({"/usr/bin/python3", program.string(), archive.string()},
                       {"PATH=/usr/bin:/bin"}, "", dir.path())
                .exitCode,
            0);
  const fs::path copy = dir.MakeDir("copy") / "A.ZIP";
  ASSERT_TRUE(WriteDosNamedCopy(ProgramKind::Unzip, archive.string(), copy.string(), "C:\\"));
  // Every entry tested, the local names read against the central ones.
  const auto tested = RunProgram({"/usr/bin/unzip", "-t", "-q", copy.string()},
                                 {"PATH=/usr/bin:/bin"}, "", dir.path());
  EXPECT_EQ(tested.exitCode, 0) << tested.out.substr(0, 2000);
  const auto listed =
      RunProgram({"/usr/bin/unzip", "-Z1", copy.string()}, {"PATH=/usr/bin:/bin"}, "", dir.path());
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 70000);
  EXPECT_NE(listed.out.find("EMTEX/F69999.PK\n"), std::string::npos);
  EXPECT_EQ(listed.out.find("emtex"), std::string::npos);
}

// On a tmpfs of its own, in a mount namespace of this test's process: with
// room for the entries but not for them and the copy, no copy is made, so
// the copy never turns an install that fits into a full disk.
TEST(DosNamedCopy, NeverWhatFillsTheDrive) {
  TempDir dir;
  const fs::path archive = dir.path() / "A.ZIP";
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back("emtex/f" + std::to_string(i) + ".bin=SOME");
  MakeArchive(dir, {"", ProgramKind::Unzip, entries, true}, archive);
  if (unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "cannot mount a small file system: unshare(CLONE_NEWNS): "
                 << std::strerror(errno) << " (needs root)";
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const fs::path drive = dir.MakeDir("drive");
  const auto room = [&](const char* size) {
    EXPECT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, size), 0) << std::strerror(errno);
    const bool made =
        WriteDosNamedCopy(ProgramKind::Unzip, archive.string(), (drive / "A.ZIP").string(), "C:\\");
    EXPECT_EQ(fs::exists(drive / "A.ZIP"), made);
    umount2(drive.c_str(), MNT_DETACH);
    return made;
  };
  // 1,000 entries of 8,000 bytes: 8 MB unpacked, 8 MB of archive.
  EXPECT_FALSE(room("size=16m"));
  EXPECT_TRUE(room("size=64m"));
}

TEST(DosNamedCopy, OnlyCallsThatTakeEveryEntryWhateverItsCase) {
  struct Call {
    ProgramKind kind;
    std::vector<std::string> options;
    std::vector<std::string> members;
    bool free;
    std::string command = "X";  // arj's
  };
  for (const Call& call : std::vector<Call>{
           {ProgramKind::Unzip, {"-x", "-C", "-o"}, {}, true},
           {ProgramKind::Unzip, {"-qq", "-n"}, {}, true},
           {ProgramKind::Unzip, {"-o"}, {"emtex/*"}, false},  // matched against stored names
           {ProgramKind::Unzip, {"-L"}, {}, false},           // makes names lower case
           {ProgramKind::Unzip, {"-U"}, {}, false},
           {ProgramKind::Unzip, {"-oj"}, {}, false},  // paths dropped: names may meet
           {ProgramKind::Arj, {"-jycno"}, {}, true},
           {ProgramKind::Arj, {"-y"}, {}, true},
           {ProgramKind::Arj, {"-y"}, {"*.txt"}, false},
           {ProgramKind::Arj, {"-p1"}, {}, false},
           {ProgramKind::Arj, {"-y"}, {}, false, "E"},
       }) {
    ArchiverCall parsed;
    parsed.command = call.command;
    parsed.options = call.options;
    parsed.members = call.members;
    EXPECT_EQ(NameCaseIsFree(call.kind, parsed), call.free)
        << (call.options.empty() ? "" : call.options[0]);
  }
}

}  // namespace
}  // namespace ql
