#include "dos/dos_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>

#include "tests/dos_test_env.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

class DosMachineTest : public testing::Test {
 protected:
  // C is <temp>/c; the host working directory is <temp> unless a test says.
  std::unique_ptr<DosMachine> Make(std::vector<std::string> extra = {}, bool mapC = true) {
    if (mapC) extra.push_back("QLSETUP_DRIVE_C=" + C());
    test::EnvBlock env(extra);
    error_.clear();
    return DosMachine::FromEnvironment(env.get(), error_);
  }
  std::string C() const { return (dir_.path() / "c").string(); }
  std::string Host(const std::string& relative) const {
    return (fs::canonical(dir_.path()) / relative).lexically_normal().string();
  }
  void SetAttr(const std::string& relative, const char* bits) {
    if (setxattr((dir_.path() / relative).c_str(), "user.DOSATTRIB", bits, strlen(bits), 0) != 0)
      xattrs_ = false;
  }
  static std::vector<std::string> Names(const std::vector<DosEntry>& entries) {
    std::vector<std::string> names;
    for (const DosEntry& e : entries) names.push_back(e.name);
    return names;
  }

  test::TempDir dir_;
  test::ScopedWorkingDirectory cwd_{dir_.path()};
  std::string error_;
  bool xattrs_ = true;
};

TEST_F(DosMachineTest, UnusableDriveMapsAreErrorsNamingTheVariable) {
  dir_.MakeDir("c");
  dir_.Write("file", "x");
  EXPECT_FALSE(Make({"QLSETUP_DRIVE_D=" + (dir_.path() / "missing").string()}));
  EXPECT_NE(error_.find("QLSETUP_DRIVE_D="), std::string::npos) << error_;
  EXPECT_FALSE(Make({"QLSETUP_DRIVE_E=" + (dir_.path() / "file").string()}));
  EXPECT_NE(error_.find("QLSETUP_DRIVE_E"), std::string::npos) << error_;
  EXPECT_FALSE(Make({"QLSETUP_CWD_C=\\NOWHERE"}));
  EXPECT_NE(error_.find("QLSETUP_CWD_C"), std::string::npos) << error_;
  // An empty mapping leaves the drive out; no mapping at all is a machine
  // without drives.
  auto m = Make({"QLSETUP_DRIVE_D="});
  ASSERT_TRUE(m) << error_;
  EXPECT_FALSE(m->DriveExists(3));
  auto none = Make({}, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->DriveExists(none->CurrentDrive()));
  EXPECT_FALSE(none->Resolve("X"));
  EXPECT_TRUE(none->Find("*.*", 0).empty());
}

TEST_F(DosMachineTest, StartUpDriveAndDirectories) {
  dir_.MakeDir("c/disks/d1");
  dir_.MakeDir("a/sub");
  dir_.MakeDir("d");
  const std::string a = "QLSETUP_DRIVE_A=" + Host("a");
  const std::string d = "QLSETUP_DRIVE_D=" + Host("d");
  const std::string nested = "QLSETUP_DRIVE_E=" + Host("c/disks");
  struct Case {
    const char* hostDir;  // relative to the temporary folder
    std::vector<std::string> env;
    bool mapC;
    int drive;
    const char* directory;
  };
  const Case cases[] = {
      {"c/disks/d1", {a}, true, 2, "DISKS\\D1"},
      {"c/disks/d1", {nested}, true, 4, "D1"},  // the deepest root wins
      {"c", {a}, true, 2, ""},
      {".", {a}, true, 2, ""},
      {".", {"QLSETUP_CWD_C=\\disks\\D1"}, true, 2, "DISKS\\D1"},
      {".", {d, a}, false, 0, ""},
      {"c/disks", {"QLSETUP_CWD_C=\\"}, true, 2, "DISKS"},  // the host directory wins
  };
  for (const Case& c : cases) {
    test::ScopedWorkingDirectory here(dir_.path() / c.hostDir);
    auto m = Make(c.env, c.mapC);
    ASSERT_TRUE(m) << c.hostDir << ": " << error_;
    EXPECT_EQ(m->CurrentDrive(), c.drive) << c.hostDir;
    EXPECT_EQ(m->CurrentDirectory(c.drive), c.directory) << c.hostDir;
  }
  auto m = Make({a, "QLSETUP_CWD_A=A:\\SUB"});
  ASSERT_TRUE(m) << error_;
  EXPECT_EQ(m->CurrentDirectory(0), "SUB");
}

TEST_F(DosMachineTest, WorkingDirectoryThatDosCannotNameIsAnError) {
  dir_.MakeDir("c/longfoldername");
  std::string deep = "c";
  for (int i = 0; i < 8; ++i) deep += "/DIRECTRY";  // 8 * 9 - 1 = 71 characters
  dir_.MakeDir(deep);
  for (const std::string& where : {std::string("c/longfoldername"), deep}) {
    test::ScopedWorkingDirectory here(dir_.path() / where);
    EXPECT_FALSE(Make()) << where;
    EXPECT_NE(error_.find("not a DOS directory"), std::string::npos) << error_;
  }
}

TEST_F(DosMachineTest, ResolvesCaseInsensitivelyInsideTheDrive) {
  dir_.Write("c/Emtex/Bin/QlSetup.Bat", "x");
  dir_.Write("outside/SECRET.TXT", "s");
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "c/OUT");
  fs::create_symlink("/dev/zero", dir_.path() / "c/ZERO.INS");
  fs::create_directory_symlink("Emtex", dir_.path() / "c/LINK");
  auto m = Make();
  ASSERT_TRUE(m) << error_;
  struct Case {
    const char* path;
    bool resolves;
    const char* dosPath;
    const char* host;  // relative to the temporary folder
    bool exists;
  };
  const Case cases[] = {
      {"c:\\emtex\\bin\\qlsetup.bat", true, "C:\\EMTEX\\BIN\\QLSETUP.BAT",
       "c/Emtex/Bin/QlSetup.Bat", true},
      {"/EMTEX/bin/", true, "C:\\EMTEX\\BIN", "c/Emtex/Bin", true},
      {"..\\..\\..\\emtex\\.\\bin", true, "C:\\EMTEX\\BIN", "c/Emtex/Bin", true},
      {"C:", true, "C:\\", "c", true},
      {"emtex\\new.txt", true, "C:\\EMTEX\\NEW.TXT", "c/Emtex/NEW.TXT", false},
      {"emtex\\new.", true, "C:\\EMTEX\\NEW", "c/Emtex/NEW", false},
      {"link\\BIN", true, "C:\\LINK\\BIN", "c/Emtex/Bin", true},
      // A link out of the drive is absent, and its name cannot be used.
      {"OUT", false, "", "", false},
      {"out\\SECRET.TXT", false, "", "", false},
      {"ZERO.INS", false, "", "", false},
      {"missing\\x", false, "", "", false},
      {"emtex\\bin\\qlsetup.bat\\x", false, "", "", false},
      {"emtex\\bin\\qlsetup.bat\\", false, "", "", false},  // a trailing "\\" names a directory
      {"emtex\\new\\", false, "", "", false},
      {"longfilename.txt", false, "", "", false},
      {"*.TXT", false, "", "", false},
      {"D:\\", false, "", "", false},
      {"", false, "", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<ResolvedPath> r = m->Resolve(c.path);
    ASSERT_EQ(r.has_value(), c.resolves) << c.path;
    if (!r) continue;
    EXPECT_EQ(r->drive, 2) << c.path;
    EXPECT_EQ(r->dosPath, c.dosPath) << c.path;
    EXPECT_EQ(r->hostPath, Host(c.host)) << c.path;
    EXPECT_EQ(r->exists, c.exists) << c.path;
  }
}

TEST_F(DosMachineTest, FindHonoursAttributeMasksInNameOrder) {
  dir_.Write("c/FILE.TXT", "f");
  fs::permissions(dir_.Write("c/ro.txt", "r"), fs::perms::owner_read);
  dir_.Write("c/HIDDEN.TXT", "h");
  dir_.Write("c/SYSTEM.TXT", "s");
  dir_.MakeDir("c/SUBDIR");
  dir_.Write("c/SUBDIR/INNER.TXT", "i");
  dir_.MakeDir("c/HIDDIR");
  ASSERT_EQ(mkfifo((dir_.path() / "c/PIPE.TXT").c_str(), 0644), 0);
  SetAttr("c/HIDDEN.TXT", "0x2");
  SetAttr("c/SYSTEM.TXT", "0x4");
  SetAttr("c/HIDDIR", "0x12");
  if (!xattrs_) GTEST_SKIP() << "no user extended attributes here";
  auto m = Make();
  ASSERT_TRUE(m) << error_;
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    int mask;
    V names;
  };
  const Case cases[] = {
      {"*.*", 0, {"FILE.TXT", "RO.TXT"}},
      {"*.*", kAttrDirectory, {"FILE.TXT", "RO.TXT", "SUBDIR"}},
      {"*.*", kAttrHidden, {"FILE.TXT", "HIDDEN.TXT", "RO.TXT"}},
      {"*.*", 0x16, {"FILE.TXT", "HIDDEN.TXT", "HIDDIR", "RO.TXT", "SUBDIR", "SYSTEM.TXT"}},
      {"*", kAttrDirectory, {"SUBDIR"}},
      {"subdir", 0, {}},
      {"subdir", kAttrDirectory, {"SUBDIR"}},
      {"file.txt", 0, {"FILE.TXT"}},
      {"C:\\SUBDIR\\*.TXT", 0, {"INNER.TXT"}},
      {"subdir/../F*.*", 0, {"FILE.TXT"}},
      {"PIPE.TXT", 0x16, {}},
      {"NOWHERE\\*.*", 0x16, {}},
      {"C:\\", 0x16, {}},
      {"..", 0x16, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(m->Find(c.pattern, c.mask)), c.names) << c.pattern;
    const std::optional<DosEntry> first = m->FindFirst(c.pattern, c.mask);
    EXPECT_EQ(first ? first->name : "", c.names.empty() ? "" : c.names.front()) << c.pattern;
  }
  const std::vector<DosEntry> ro = m->Find("RO.TXT", 0);
  ASSERT_EQ(ro.size(), 1u);
  EXPECT_EQ(ro[0].attributes, kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(ro[0].hostPath, Host("c/ro.txt"));
  EXPECT_EQ(ro[0].size, 1u);
}

// FindFirst keeps only the smallest names while it reads a directory; when
// all of those are passed over (directories, hidden case variants), it reads
// on past them, and gives what a full sorted listing gives.
TEST_F(DosMachineTest, FindFirstPastManyEntriesItPassesOver) {
  for (int i = 0; i < 150; ++i) dir_.MakeDir("c/D" + std::to_string(1000 + i));
  dir_.Write("c/E.TXT", "e");
  ASSERT_EQ(mkfifo((dir_.path() / "c/D.TXT").c_str(), 0644), 0);  // invisible
  dir_.Write("c/d.txt", "a later case variant of an invisible name");
  auto m = Make();
  ASSERT_TRUE(m) << error_;
  for (const auto& [pattern, mask] :
       {std::pair{"*.*", 0}, {"D*.TXT", 0}, {"*.*", kAttrDirectory}}) {
    const std::vector<DosEntry> all = m->Find(pattern, mask);
    const std::optional<DosEntry> first = m->FindFirst(pattern, mask);
    EXPECT_EQ(first ? first->name : "", all.empty() ? "" : all.front().name) << pattern;
  }
  EXPECT_EQ(m->FindFirst("*.*", 0)->name, "E.TXT");
  EXPECT_FALSE(m->FindFirst("D*.TXT", 0));
}

TEST_F(DosMachineTest, ChangeDirectoryKeepsTheDosLimit) {
  std::string dos = "\\";
  std::string host = "c";
  for (int i = 0; i < 6; ++i) {  // 6 * 9 = 54 characters
    host += "/DIRECTRY";
    dos += "DIRECTRY\\";
  }
  dir_.MakeDir(host + "/ABCDEF.IJ/Y");
  dir_.Write("c/FILE", "f");
  dir_.MakeDir("a/sub");
  auto m = Make({"QLSETUP_DRIVE_A=" + Host("a")});
  ASSERT_TRUE(m) << error_;
  EXPECT_EQ(m->ChangeDirectory(dos + "abcdef.ij"), 0);  // 63 characters
  EXPECT_EQ(m->CurrentDirectory(2).size(), 63u);
  EXPECT_EQ(m->ChangeDirectory("Y"), -1);  // 65 characters
  EXPECT_EQ(m->ChangeDirectory("\\FILE"), -1);
  EXPECT_EQ(m->ChangeDirectory("\\MISSING"), -1);
  EXPECT_EQ(m->CurrentDirectory(2).size(), 63u);
  // Another drive's directory changes, not the current drive.
  EXPECT_EQ(m->ChangeDirectory("a:sub"), 0);
  EXPECT_EQ(m->CurrentDrive(), 2);
  EXPECT_EQ(m->CurrentDirectory(0), "SUB");
  EXPECT_EQ(m->ChangeDirectory("q:\\"), -1);
  m->SelectDrive(16);
  EXPECT_EQ(m->CurrentDrive(), 2);
  m->SelectDrive(0);
  EXPECT_EQ(m->CurrentDrive(), 0);
  EXPECT_EQ(m->Resolve("..\\..")->dosPath, "A:\\");
  EXPECT_EQ(m->ChildWorkingDirectory(), Host("a/sub"));
}

TEST_F(DosMachineTest, CreatingAndRemovingEntries) {
  dir_.Write("c/emtex/OLD.TXT", "o");
  fs::permissions(dir_.Write("c/emtex/RO.TXT", "r"), fs::perms::owner_read);
  dir_.MakeDir("c/locked");
  dir_.Write("c/locked/IN.TXT", "i");
  fs::permissions(dir_.path() / "c/locked", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_EQ(mkfifo((dir_.path() / "c/emtex/FIFO").c_str(), 0644), 0);
  auto m = Make();
  ASSERT_TRUE(m) << error_;
  EXPECT_EQ(m->MakeDirectory("emtex\\bin"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "c/emtex/BIN"));
  EXPECT_EQ(m->MakeDirectory("EMTEX\\BIN"), -1);    // exists
  EXPECT_EQ(m->MakeDirectory("nowhere\\bin"), -1);  // no parent
  EXPECT_EQ(m->MakeDirectory("locked\\new"), -1);   // write-protected, even for root
  EXPECT_EQ(m->MakeDirectory("emtex\\fifo"), -1);   // an invisible host entry is in the way
  EXPECT_EQ(m->MakeDirectory("emtex\\toolongname"), -1);
  EXPECT_EQ(m->Rename("emtex\\old.txt", "new.txt"), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "c/emtex/NEW.TXT"));
  EXPECT_EQ(m->Rename("emtex\\new.txt", "RO.TXT"), -1);  // never replaces
  EXPECT_EQ(m->Rename("emtex\\new.txt", "FIFO"), -1);
  EXPECT_EQ(m->Rename("emtex\\new.txt", "..\\X"), -1);
  EXPECT_EQ(m->DeleteFile("emtex\\ro.txt"), -1);  // read-only
  EXPECT_EQ(m->DeleteFile("locked\\in.txt"), -1);
  EXPECT_EQ(m->DeleteFile("emtex\\bin"), -1);
  EXPECT_EQ(m->DeleteFile("emtex\\new.txt"), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "c/emtex/NEW.TXT"));
  EXPECT_EQ(m->ChangeDirectory("emtex\\bin"), 0);
  EXPECT_EQ(m->RemoveDirectory("\\emtex\\bin"), -1);  // the current directory
  EXPECT_EQ(m->RemoveDirectory("\\emtex"), -1);       // holds it
  EXPECT_EQ(m->ChangeDirectory("\\"), 0);
  EXPECT_EQ(m->RemoveDirectory("\\"), -1);
  EXPECT_EQ(m->RemoveDirectory("emtex\\bin"), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "c/emtex/BIN"));
}

TEST_F(DosMachineTest, SearchPathOrder) {
  dir_.Write("c/work/TOOL.EXE", "cwd");
  dir_.Write("c/TOOL.EXE", "root");
  dir_.Write("c/emtex/bin/UNZIP.EXE", "u");
  dir_.Write("c/emtex/bin/ASK.EXE", "a1");
  dir_.Write("c/bin2/ASK.EXE", "a2");
  dir_.Write("c/work/rel/REL.EXE", "r");
  dir_.Write("d/tools/ONLYD.EXE", "d");
  dir_.Write("c/HIDE.EXE", "h");
  dir_.MakeDir("c/emtex/bin/DIRNAME");
  SetAttr("c/HIDE.EXE", "0x2");
  struct Case {
    const char* path;  // the DOS PATH
    const char* name;
    const char* found;  // DOS path, nullptr when not found
  };
  const Case cases[] = {
      {"C:\\EMTEX\\BIN", "tool.exe", "C:\\WORK\\TOOL.EXE"},  // current directory first
      {"C:\\EMTEX\\BIN;C:\\BIN2", "ASK.EXE", "C:\\EMTEX\\BIN\\ASK.EXE"},
      {"C:\\BIN2;C:\\EMTEX\\BIN", "ASK.EXE", "C:\\BIN2\\ASK.EXE"},
      {"X:\\;;C:\\MISSING;c:\\emtex\\bin\\", "unzip.exe", "C:\\EMTEX\\BIN\\UNZIP.EXE"},
      {"rel", "REL.EXE", "C:\\WORK\\REL\\REL.EXE"},      // relative to the drive's directory
      {"D:TOOLS", "ONLYD.EXE", "D:\\TOOLS\\ONLYD.EXE"},  // D's own directory is its root
      {";", "HIDE.EXE", "C:\\HIDE.EXE"},                 // empty entry: root; hidden counts
      {"C:\\EMTEX\\BIN", "DIRNAME", "C:\\EMTEX\\BIN\\DIRNAME"},
      {"C:\\EMTEX\\BIN", "UNZIP", nullptr},  // no extension is added
      {"", "UNZIP.EXE", nullptr},
      {"", "HIDE.EXE", nullptr},  // no PATH: the current directory only, not the root
      {"C:\\EMTEX\\BIN", "C:\\ASK.EXE", nullptr},  // with a directory: there only
      {"C:\\EMTEX\\BIN", "..\\TOOL.EXE", "C:\\TOOL.EXE"},
  };
  for (const Case& c : cases) {
    test::ScopedWorkingDirectory here(dir_.path() / "c/work");
    auto m = Make({"QLSETUP_PATH=" + std::string(c.path), "QLSETUP_DRIVE_D=" + Host("d")});
    ASSERT_TRUE(m) << error_;
    const std::optional<ResolvedPath> hit = m->SearchPath(c.name);
    if (c.found) {
      ASSERT_TRUE(hit) << c.path << " " << c.name;
      EXPECT_EQ(hit->dosPath, c.found) << c.path << " " << c.name;
      EXPECT_TRUE(hit->exists);
    } else {
      EXPECT_FALSE(hit) << c.path << " " << c.name << " gave " << hit->dosPath;
    }
  }
  if (!xattrs_) GTEST_SKIP() << "hidden case unchecked: no user extended attributes here";
}

TEST_F(DosMachineTest, EnvironmentAndChildHandOver) {
  dir_.MakeDir("c/disks/d1");
  dir_.MakeDir("a");
  auto m = Make({"QLSETUP_DRIVE_A=" + Host("a"), "QLSETUP_PATH=C:\\EMTEX\\BIN", "PATH=/usr/bin",
                 "EMTEXDIR=C:\\EMTEX", "QLSETUP_STATE_FILE=/tmp/x", "QLSETUP_CWD_C=\\DISKS\\D1",
                 "COMSPEC=/bin/qlcmd"});
  ASSERT_TRUE(m) << error_;
  EXPECT_EQ(m->GetEnv("PATH"), "C:\\EMTEX\\BIN");
  EXPECT_EQ(m->GetEnv("EMTEXDIR"), "C:\\EMTEX");
  EXPECT_FALSE(m->GetEnv("emtexdir"));
  for (const char* own : {"QLSETUP_PATH", "QLSETUP_STATE_FILE", "QLSETUP_CWD_C", "QLSETUP_DRIVE_C"})
    EXPECT_FALSE(m->GetEnv(own)) << own;
  EXPECT_EQ(m->HostPath(), "/usr/bin");
  m->SetEnv("NEW", "1");
  m->SetEnv("EMTEXDIR", std::nullopt);
  m->SetEnv("PATH", "A:\\;C:\\X");
  m->SelectDrive(0);
  const std::vector<std::string> expected = {
      "COMSPEC=/bin/qlcmd",
      "NEW=1",
      "PATH=/usr/bin",
      "QLSETUP_CWD_A=\\",
      "QLSETUP_CWD_C=\\DISKS\\D1",
      "QLSETUP_DRIVE_A=" + Host("a"),
      "QLSETUP_DRIVE_C=" + Host("c"),
      "QLSETUP_PATH=A:\\;C:\\X",
  };
  EXPECT_EQ(m->ChildEnvironment(), expected);
  EXPECT_EQ(m->ChildWorkingDirectory(), Host("a"));

  // Without QLSETUP_PATH the DOS PATH is empty; without a host PATH none is passed.
  auto bare = Make();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->GetEnv("PATH"), "");
  const std::vector<std::string> child = bare->ChildEnvironment();
  EXPECT_TRUE(std::none_of(child.begin(), child.end(),
                           [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }));
}

TEST_F(DosMachineTest, StateRoundTripsThroughAFile) {
  dir_.MakeDir("c/disks/d1");
  dir_.MakeDir("a/sub");
  const std::vector<std::string> env = {"QLSETUP_DRIVE_A=" + Host("a")};
  auto first = Make(env);
  ASSERT_TRUE(first) << error_;
  ASSERT_EQ(first->ChangeDirectory("c:\\disks\\d1"), 0);
  ASSERT_EQ(first->ChangeDirectory("a:\\sub"), 0);
  first->SelectDrive(0);
  const std::string file = (dir_.path() / "state").string();
  ASSERT_TRUE(first->SaveState(file));
  EXPECT_EQ(test::ReadFileBytes(file),
            "QLSETUP-DOS-STATE 1\ndrive A\ncwd A \\SUB\ncwd C \\DISKS\\D1\n");

  auto second = Make(env);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->LoadState(file));
  EXPECT_EQ(second->CurrentDrive(), 0);
  EXPECT_EQ(second->CurrentDirectory(0), "SUB");
  EXPECT_EQ(second->CurrentDirectory(2), "DISKS\\D1");

  // Gone directories and unmapped drives are skipped; a foreign file is refused whole.
  dir_.Write("state", "QLSETUP-DOS-STATE 1\r\ndrive C\r\ncwd C \\GONE\r\ncwd Q \\\r\n");
  ASSERT_TRUE(second->LoadState(file));
  EXPECT_EQ(second->CurrentDrive(), 2);
  EXPECT_EQ(second->CurrentDirectory(2), "DISKS\\D1");
  for (const char* bad : {"", "drive A\n", "QLSETUP-DOS-STATE 1\ndrive a\n",
                          "QLSETUP-DOS-STATE 1\nsomething else\n"}) {
    dir_.Write("state", bad);
    EXPECT_FALSE(second->LoadState(file)) << bad;
    EXPECT_EQ(second->CurrentDrive(), 2);
  }
  EXPECT_FALSE(second->LoadState((dir_.path() / "missing").string()));
  EXPECT_FALSE(second->SaveState((dir_.path() / "missing/state").string()));
}

}  // namespace
}  // namespace ql
