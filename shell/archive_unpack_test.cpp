// Real arj and unzip through the interpreter: archives land on the drive by
// DOS rules, and nothing an archive says gets anything outside the drive.
#include "shell/archive_unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "shell/archive_move_in.h"
#include "shell/shell_test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosDrives;

using test::Python;

std::size_t CountCaseInsensitive(const fs::path& dir, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) ++n;
  return n;
}

TEST(Archives, HostileZipStaysOnTheDrive) {
  DosDrives drives;
  drives.root().MakeDir("c/EMTEX/BIN");
  Python(drives, R"(
import stat, sys, zipfile
outside = sys.argv[2]
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('emtex/bin/ok.txt', 'lower')
z.writestr('Emtex/Bin/OK.TXT', 'upper')
z.writestr('emtex/new/file.txt', 'new')
z.writestr('../escape1.txt', 'x')
z.writestr('../../outside/escape2.txt', 'x')
z.writestr(outside + '/escape3.txt', 'x')
z.writestr('C:\\escape4.txt', 'x')
z.writestr('emtex/bin/longfilename.text', 'x')
for name, target in (('emtex/link', outside), ('emtex/uplink', '../../outside')):
    info = zipfile.ZipInfo(name)
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, target)
z.close()
z = zipfile.ZipFile(sys.argv[3], 'w')
info = zipfile.ZipInfo('emtex/link')
info.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(info, outside)
z.writestr('emtex/link/escape5.txt', 'x')
z.close()
)",
         {(drives.A() / "EVIL.ZIP").string(), drives.Outside().string(),
          (drives.A() / "LINKED.ZIP").string()});

  const auto result = drives.Qlcmd({"/c", "unzip", "-x", "-C", "-o", "A:\\evil.zip"});
  EXPECT_GE(result.exitCode, 1) << result.out;
  EXPECT_NE(result.out.find("Not installed: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(a link)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(name DOS cannot hold)"), std::string::npos) << result.out;

  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
  EXPECT_TRUE(drives.Tree(drives.root().path() / "tmp").empty()) << "temporary files left";
  EXPECT_FALSE(fs::exists(drives.root().path() / "escape1.txt"));
  // One host entry per DOS name, in the directories that were there.
  EXPECT_EQ(CountCaseInsensitive(drives.C(), "emtex"), 1u);
  EXPECT_EQ(CountCaseInsensitive(drives.C() / "EMTEX", "bin"), 1u);
  EXPECT_EQ(CountCaseInsensitive(drives.C() / "EMTEX/BIN", "ok.txt"), 1u);
  EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/NEW/FILE.TXT"));  // new names in upper case
  // A link followed by an entry below it: unzip fails, nothing comes of it.
  const auto linked = drives.Qlcmd({"/c", "unzip", "-o", "A:\\LINKED.ZIP"});
  EXPECT_NE(linked.exitCode, 0) << linked.out;
  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
  for (const std::string& entry : drives.Tree(drives.C())) {
    const fs::path p = drives.C() / entry;
    EXPECT_FALSE(fs::is_symlink(p)) << entry;
  }
  EXPECT_TRUE(drives.Tree(drives.root().path() / "tmp").empty()) << "temporary files left";
}

TEST(Archives, TruncatedZipInstallsNothing) {
  DosDrives drives;
  drives.root().Write("c/EMTEX/BIN/TEX.EXE", "old");
  Python(drives, R"(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('emtex/bin/tex.exe', os.urandom(200000))
z.writestr('emtex/bin/other.exe', 'x')
z.close()
data = open(sys.argv[1], 'rb').read()
open(sys.argv[1], 'wb').write(data[:len(data) // 2])
)",
         {(drives.A() / "CUT.ZIP").string()});
  const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\CUT.ZIP"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.out.find("Nothing installed from A:\\CUT.ZIP"), std::string::npos) << result.out;
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "EMTEX/BIN/TEX.EXE"), "old");
  EXPECT_FALSE(fs::exists(drives.C() / "EMTEX/BIN/OTHER.EXE"));
}

// A file the archive makes read-only on the host (its Unix mode, or a umask
// that takes the owner's write) is still the user's to replace: DOS sees
// it read-only only where the archive's DOS attributes say so.
TEST(Archives, FilesMadeReadOnlyOnTheHostStayTheUsersToReplace) {
  struct Case {
    const char* name;
    const char* make;  // python: writes sys.argv[1]
    mode_t umask;
  };
  const Case cases[] = {
      {"a Unix mode of 0444", R"(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode in (('emtex/ro.txt', 0o444), ('emtex/rw.txt', 0o644)):
        i = zipfile.ZipInfo(name)
        i.create_system = 3
        i.external_attr = (stat.S_IFREG | mode) << 16
        z.writestr(i, name)
)",
       022},
      {"made on DOS, unpacked under umask 0277", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ('EMTEX/RO.TXT', 'EMTEX/RW.TXT'):
        i = zipfile.ZipInfo(name)
        i.create_system = 0
        i.external_attr = 0x20
        z.writestr(i, name)
)",
       0277},
      // Made on OS X: unzip takes the read-only bit, not the kept mode.
      {"made on OS X, read-only", R"(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, bits in (('emtex/ro.txt', 1), ('emtex/rw.txt', 0)):
        i = zipfile.ZipInfo(name)
        i.create_system = 19
        i.external_attr = (stat.S_IFREG | 0o644) << 16 | bits
        z.writestr(i, name)
)",
       022},
  };
  for (const Case& c : cases) {
    DosDrives drives;
    Python(drives, c.make, {(drives.A() / "MODES.ZIP").string()});
    const mode_t before = umask(c.umask);
    const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\MODES.ZIP"});
    umask(before);
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.out;
    for (const char* file : {"EMTEX/RO.TXT", "EMTEX/RW.TXT"}) {
      struct stat st {};
      ASSERT_EQ(stat((drives.C() / file).c_str(), &st), 0) << c.name << ": " << file;
      EXPECT_EQ(st.st_mode & 0600, 0600u) << c.name << ": " << file;
    }
    const auto shown = drives.Qlcmd({"/c", "attrib", "EMTEX\\*.TXT"});
    EXPECT_EQ(shown.out.find(" R "), std::string::npos) << c.name << "\n" << shown.out;
  }
}

TEST(Archives, WildcardUnpacksEveryArchive) {
  DosDrives drives;
  Python(drives, R"(
import sys, zipfile
for path, name in ((sys.argv[1], 'one.txt'), (sys.argv[2], 'two.txt')):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(name, name)
)",
         {(drives.A() / "ONE.ZIP").string(), (drives.A() / "TWO.ZIP").string()});
  drives.root().MakeDir("c/SUB");
  const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\*.zip", "-d", "sub"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "SUB/ONE.TXT"), "one.txt");
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "SUB/TWO.TXT"), "two.txt");
}

TEST(Archives, ArjIntoExistingDirectories) {
  DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  drives.root().MakeDir("c/emtex");  // the archive says EMTEX
  const auto result = drives.Qlcmd({"/c", "arj", "x", "-jycno", "A:\\fonts.arj"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(fs::exists(drives.C() / "emtex/TFM/CMR10.TFM"));
  EXPECT_EQ(CountCaseInsensitive(drives.C(), "emtex"), 1u);
}

// Found by fuzzing: without "c" in -jy, arj asks before making a directory,
// and with its input at the end it asked for ever.
TEST(Archives, ArjQueryWithoutAKeyboardEnds) {
  DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  const auto result = drives.Qlcmd({"/c", "arj x -jyYno A:\\fonts.arj"});
  EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 400);
  EXPECT_LT(result.out.size(), 10000u);
  EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/TFM/CMR10.TFM"));
}

// Found by fuzzing: an empty argument after the archive (a batch's "%3"
// when there is none) was read past its start.
TEST(Archives, ArjEmptyArgumentAfterTheArchive) {
  DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  const auto result = drives.Qlcmd({"/c", "arj x -jycno A:\\fonts.arj \"\""});
  EXPECT_GE(result.exitCode, 0) << result.out;
  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
}

TEST(Archives, CraftedArjNamesStayInside) {
  DosDrives drives;
  drives.root().Write("pack/EVILNAME.TXT", "x");
  const auto made = test::RunProgram(
      {"/usr/bin/arj", "a", "-y", (drives.root().path() / "E.ARJ").string(), "EVILNAME.TXT"},
      {"PATH=/usr/bin:/bin"}, "", drives.root().path() / "pack");
  ASSERT_EQ(made.exitCode, 0) << made.out;
  // Rename the entry inside the archive and mend the header's CRC.
  Python(drives, R"(
import struct, sys, zlib
data = bytearray(open(sys.argv[1], 'rb').read())
pos, first = 0, True
while data[pos:pos + 2] == b'\x60\xea':
    size = struct.unpack_from('<H', data, pos + 2)[0]
    if size == 0:
        break
    start = pos + 4
    header = data[start:start + size]
    i = header.find(b'EVILNAME.TXT')
    if i >= 0:
        header[i:i + 12] = b'../../xx.txt'
        data[start:start + size] = header
        struct.pack_into('<I', data, start + size, zlib.crc32(bytes(header)) & 0xffffffff)
    p = start + size + 4
    while True:
        ext = struct.unpack_from('<H', data, p)[0]
        p += 2
        if ext == 0:
            break
        p += ext + 4
    pos = p if first else p + struct.unpack_from('<I', header, 12)[0]
    first = False
open(sys.argv[2], 'wb').write(data)
)",
         {(drives.root().path() / "E.ARJ").string(), (drives.A() / "EVIL.ARJ").string()});
  const auto result = drives.Qlcmd({"/c", "arj", "x", "-jycno", "A:\\EVIL.ARJ"});
  EXPECT_FALSE(fs::exists(drives.root().path() / "xx.txt"));
  EXPECT_FALSE(fs::exists(drives.root().path() / "tmp/xx.txt"));
  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
  EXPECT_TRUE(drives.Tree(drives.root().path() / "tmp").empty());
  // Whatever arj made of the name, it is on drive C or nowhere.
  for (const std::string& entry : drives.Tree(drives.root().path())) {
    if (entry.find("xx.txt") != std::string::npos || entry.find("XX.TXT") != std::string::npos) {
      EXPECT_EQ(entry.rfind("c/", 0), 0u) << entry;
    }
  }
}

// A batch line may not reach past the drive by the tools' own back doors:
// a target glued to unzip's -d, arj's base directory written with "/", the
// tools' option variables, or the host loader's variables.
TEST(Archives, NoBackDoorLeavesTheDrive) {
  struct Case {
    const char* name;
    std::string batch;  // run as C:\T.BAT; OUT stands for the outside folder
  } cases[] = {
      {"UnzipTargetGluedToD", "unzip -o -dOUT A:\\base.zip\r\n"},
      {"ArjBaseWithSlash", "arj x -jycno A:\\fonts.arj OUT/\r\n"},
      {"UnzipOptionVariable", "set UNZIP=-o -d OUT\r\nunzip A:\\base.zip\r\n"},
      {"ArjOptionVariable", "set ARJ_SW=-htOUT\r\narj x -jycno A:\\fonts.arj\r\n"},
      {"LoaderVariable",
       "set LD_PRELOAD=OUT/x.so\r\nset LD_LIBRARY_PATH=.\r\necho %LD_PRELOAD%\r\n"},
  };
  for (const Case& c : cases) {
    DosDrives drives;
    test::CopyTree(test::SampleDisk("disk1"), drives.A());
    std::string batch = c.batch;
    for (size_t at; (at = batch.find("OUT")) != std::string::npos;)
      batch.replace(at, 3, drives.Outside().string());
    drives.root().Write("c/T.BAT", "@echo off\r\n" + batch);
    const auto result = drives.Qlcmd({"C:\\T.BAT"});
    EXPECT_TRUE(drives.Tree(drives.Outside()).empty()) << c.name << "\n" << result.out;
    if (std::string(c.name) == "LoaderVariable") {
      EXPECT_NE(result.out.find("LD_PRELOAD is kept by the host session"), std::string::npos)
          << result.out;
    }
  }
}

TEST(Archives, RefusedSwitchesMissingArchivesAndHosts) {
  DosDrives drives;
  drives.root().Write("a/ONE.ZIP", "PK");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
    int level;
  } cases[] = {
      {{"/c", "unzip -: A:\\ONE.ZIP"}, {}, "unzip: the switch -: is not allowed here", 9},
      {{"/c", "arj x -wC:\\ A:\\ONE.ARJ"}, {}, "arj: the switch -wC:\\ is not allowed here", 2},
      {{"/c", "arj a A:\\NEW.ARJ"}, {}, "arj: only the commands X, E, L, V and T", 2},
      {{"/c", "unzip -o A:\\NONE.ZIP"}, {}, "unzip: cannot find A:\\NONE.ZIP", 9},
      {{"/c", "arj x A:\\*.arj"}, {}, "arj: cannot find A:\\*.arj", 2},
      {{"/c", "unzip -o A:\\ONE.ZIP"},
       {"PATH=/nonexistent"},
       "Cannot run UNZIP: the host program unzip is not installed",
       255},
      {{"/c", "arj x A:\\ONE.ARJ"},
       {"PATH=/nonexistent"},
       "Cannot run ARJ: the host program arj is not installed",
       255},
  };
  for (const Case& c : cases) {
    const auto result = drives.Qlcmd(c.args, "", c.env);
    EXPECT_NE(result.out.find(c.message), std::string::npos) << c.args[1] << "\n" << result.out;
    EXPECT_EQ(result.exitCode, c.level) << c.args[1];
  }
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// The checks themselves, on a tree made by hand: what no archive program
// should ever produce is refused all the same.
TEST(Archives, InstallRefusesLinksSpecialFilesAndClashes) {
  test::DosDrives drives;
  drives.root().Write("c/EMTEX", "a file where the archive wants a directory");
  drives.root().Write("c/DOCS/README.TXT", "old");
  const fs::path unpacked = drives.root().MakeDir("unpacked");
  drives.root().Write("unpacked/emtex/x.txt", "x");
  drives.root().Write("unpacked/docs/readme.txt", "new");
  drives.root().Write("unpacked/docs/Readme.Txt/inner", "dir over a file");
  fs::create_symlink(drives.Outside(), unpacked / "out");
  drives.root().Write("unpacked/locked/x.txt", "x");
  fs::permissions(drives.root().MakeDir("c/LOCKED"), fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_EQ(mkfifo((unpacked / "fifo").c_str(), 0600), 0);

  std::vector<std::string> env = drives.Env();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string error;
  auto dos = DosMachine::FromEnvironment(envp.data(), error);
  ASSERT_TRUE(dos) << error;
  const auto outPath = drives.root().path() / "messages";
  const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Output out(fd);
  const InstallReport report = InstallUnpacked(*dos, unpacked.string(), "C:\\", out);
  close(fd);
  const std::string messages = test::ReadFileBytes(outPath);

  EXPECT_EQ(report.installed, 1) << messages;  // docs\readme.txt
  EXPECT_EQ(report.skipped.size(), 5u) << messages;
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "DOCS/README.TXT"), "new");
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "EMTEX"),
            "a file where the archive wants a directory");
  for (const char* line : {"Not installed: OUT (a link)", "Not installed: FIFO (not a file)",
                           "Not installed: LOCKED\\X.TXT (read-only on the drive)",
                           "Not installed: EMTEX (clashes with a file)",
                           "Not installed: DOCS\\README.TXT (clashes with a file)"})
    EXPECT_NE(messages.find(line), std::string::npos) << line << "\n" << messages;
  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// The sample disk 1 with its script package (key C) replaced by one line
// that unpacks, then the chain's own last lines.
void DiskWithScriptLine(const test::DosDrives& drives, const std::string& line) {
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  drives.root().Write("a/SETUP.BAT",
                      "@echo off\r\n" + line + "\r\nif not errorlevel 1 echo level 0\r\n" +
                          "if errorlevel 1 echo the archive failed\r\n%2:\r\nqlsetup %1 %2\r\n");
}

// The switches a script gives stay as given, the interpreter's own -y never
// cancels them, no archiver reads the keys meant for the menu, and a missing
// base directory is made on the drive. Keys: C (the script), then Q.
TEST(Archives, SwitchTableHeadlessKeysReachTheMenu) {
  struct Case {
    const char* line;
    const char* made;  // a file on C: after it, empty when the archive fails
  } cases[] = {
      {"arj x -y %1:\\FONTS.ARJ", "EMTEX/TFM/CMR10.TFM"},
      {"arj x -Y %1:\\FONTS.ARJ", "EMTEX/TFM/CMR10.TFM"},
      {"arj x -jyc %1:\\FONTS.ARJ", "EMTEX/TFM/CMR10.TFM"},
      {"arj x %1:\\FONTS.ARJ", "EMTEX/TFM/CMR10.TFM"},
      {"arj x -y %1:\\FONTS.ARJ %2:\\EMTEX\\STYLES\\", "EMTEX/STYLES/EMTEX/TFM/CMR10.TFM"},
      {"arj x -jyc -y %1:\\FONTS.ARJ %2:\\NEW\\DEEP\\", "NEW/DEEP/EMTEX/TFM/CMR10.TFM"},
      {"arj x -y- %1:\\FONTS.ARJ", ""},  // refuses every question: nothing answers
      {"unzip -o %1:\\BASE.ZIP", "EMTEX/BIN/TEX.EXE"},
      {"unzip %1:\\BASE.ZIP", "EMTEX/BIN/TEX.EXE"},
      {"unzip -o %1:\\BASE.ZIP -d %2:\\EMTEX\\STYLES", "EMTEX/STYLES/EMTEX/BIN/TEX.EXE"},
      // Any host program: cat would copy the keys out.
      {"hostcat", "EMTEX/BIN/QLSETUP.BAT"},
  };
  for (const Case& c : cases) {
    test::DosDrives drives;
    DiskWithScriptLine(drives, c.line);
    const auto result = drives.Qlsetup("CQ", {"QLSETUP_PROGRAMS=HOSTCAT=/bin/cat"});
    EXPECT_EQ(result.exitCode, *c.made ? 0 : 1) << c.line << "\n" << result.out;
    if (*c.made) {
      EXPECT_TRUE(fs::exists(drives.C() / c.made)) << c.line << "\n" << result.out;
      EXPECT_NE(result.out.find("level 0"), std::string::npos) << c.line << "\n" << result.out;
    } else {
      EXPECT_NE(result.out.find("the archive failed"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("Nothing installed from A:\\FONTS.ARJ"), std::string::npos)
          << result.out;
    }
    if (*c.made) {
      EXPECT_EQ(result.out.find("Create this directory"), std::string::npos) << c.line;
    }
  }
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// What the screen shows of an installation: DOS names only, and one line
// per archive with what it came to.
TEST(Staging, ScreenShowsDosNamesAndOneResultLinePerArchive) {
  test::DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  const auto result = drives.Qlsetup("ABQ");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  for (const char* line : {"Archive:  A:\\BASE.ZIP", "inflating: EMTEX\\DOC\\README.TXT",
                           "Processing archive: A:\\FONTS.ARJ", "Extracting EMTEX\\TFM\\CMR10.TFM",
                           "A:\\BASE.ZIP: 3 files installed, 0 not installed",
                           "A:\\FONTS.ARJ: 3 files installed, 0 not installed"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  EXPECT_EQ(test::DosPart(result.out).find(drives.root().path().string()), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("emtex/"), std::string::npos) << result.out;
}

// Staging needs no TMPDIR, and leaves nothing of its own on the drive.
TEST(Staging, NoTmpdirNeededAndNothingLeftBehind) {
  for (const std::string tmpdir : {"/nonexistent/tmp", "/dev/null", ""}) {
    test::DosDrives drives;
    test::CopyTree(test::SampleDisk("disk1"), drives.A());
    const auto result = drives.Qlsetup("ABCQ", {"TMPDIR=" + tmpdir});
    EXPECT_EQ(result.exitCode, 0) << tmpdir << "\n" << result.out;
    EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/BIN/TEX.EXE")) << tmpdir;
    EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/TFM/CMR10.TFM")) << tmpdir;
    EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/SET_TEX.BAT")) << tmpdir;
    EXPECT_FALSE(fs::exists(drives.C() / ".qlsetup")) << tmpdir;
    EXPECT_FALSE(fs::exists(drives.A() / ".qlsetup")) << tmpdir;
    EXPECT_TRUE(drives.Tree(drives.root().path() / "tmp").empty());
  }
}

// The work area at the root is no DOS name: no listing or lookup shows it.
TEST(Staging, DosNeverSeesTheWorkArea) {
  test::DosDrives drives;
  drives.root().Write("c/.qlsetup/p1.x/FILE.TXT", "x");
  drives.root().Write("c/T.BAT",
                      "@echo off\r\ndir /a /b\r\ndir /b c:\\*.*\r\nif exist c:\\.qlsetup\\nul echo "
                      "SEEN\r\nif exist .qlsetup echo SEEN\r\ncd .qlsetup\r\ncd\r\n"
                      "type .qlsetup\\p1.x\\file.txt\r\ncopy .qlsetup\\p1.x\\file.txt x.txt\r\n");
  const auto result = drives.Qlcmd({"C:\\T.BAT"});
  EXPECT_EQ(result.out.find("SEEN"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.rfind("T.BAT\r\nT.BAT\r\nInvalid directory\r\nC:\\\r\n", 0), 0u)
      << result.out;
  EXPECT_FALSE(fs::exists(drives.C() / "X.TXT")) << result.out;
  EXPECT_NE(result.out.find("C:\\\r\n"), std::string::npos) << result.out;  // cd stayed at root
}

// One session per destination: the second is refused while the first runs,
// and a kill of the first frees the drive and leaves nothing for long.
TEST(Staging, SecondSessionRefusedUntilTheFirstDies) {
  test::DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  const fs::path dir = drives.root().path();
  const fs::path wait = drives.root().Write(
      "wait.sh", "#!/bin/sh\ntouch '" + (dir / "started").string() + "'\ni=0\nwhile [ ! -e '" +
                     (dir / "release").string() +
                     "' ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n");
  fs::permissions(wait, fs::perms::owner_all);
  drives.root().Write("a/SETUP.BAT", "@echo off\r\nwait\r\n%2:\r\nqlsetup %1 %2\r\n");
  drives.root().Write("keys", "C");
  const std::vector<std::string> env =
      drives.Env({"QLSETUP_PROGRAMS=WAIT=" + wait.string(), "TMPDIR=/nonexistent"});
  const std::string start = test::BinPath("qlsetup") + " a c < '" + (dir / "keys").string() +
                            "' > '" + (dir / "first.out").string() + "' 2>&1 & echo $! > '" +
                            (dir / "pid").string() + "'";
  ASSERT_EQ(test::RunProgram({"/bin/sh", "-c", start}, env, "", drives.C()).exitCode, 0);
  const auto bounded = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      usleep(20000);
    }
    return false;
  };
  ASSERT_TRUE(bounded([&] { return fs::exists(dir / "started"); }))
      << test::ReadFileBytes(dir / "first.out");

  const auto second = test::RunProgram({test::BinPath("qlsetup"), "a", "c"}, env, "Q", drives.C());
  EXPECT_EQ(second.exitCode, 2) << second.out;
  EXPECT_NE(second.out.find("another installation is running on drive C:"), std::string::npos)
      << second.out;

  const pid_t first = std::stoi(test::ReadFileBytes(dir / "pid"));
  ASSERT_EQ(kill(first, SIGKILL), 0);
  test::ProcessResult third;
  EXPECT_TRUE(bounded([&] {
    third = test::RunProgram({test::BinPath("qlsetup"), "a", "c"}, env, "Q", drives.C());
    return third.out.find("another installation") == std::string::npos;
  }));
  drives.root().Write("release", "");
  EXPECT_EQ(third.exitCode, 1) << third.out;
  EXPECT_FALSE(fs::exists(drives.C() / ".qlsetup")) << "left after the kill";
}

// Every entry that is not installed is named with its reason, and the
// archive's line counts them.
TEST(Staging, SkippedEntriesWithTheirReasons) {
  test::DosDrives drives;
  drives.root().MakeDir("c/DOCS");
  fs::create_symlink(drives.Outside() / "x", drives.C() / "OUT.TXT");
  Python(drives, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
for name in ('emtex/aux.txt', 'con', 'nul.dat', 'docs', 'out.txt', 'ok.txt', 'longfilename.text'):
    z.writestr(name, 'x')
z.close()
)",
         {(drives.A() / "R.ZIP").string()});
  const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\R.ZIP"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  for (const char* line : {"Not installed: EMTEX\\AUX.TXT (name DOS cannot hold)",
                           "Not installed: CON (name DOS cannot hold)",
                           "Not installed: NUL.DAT (name DOS cannot hold)",
                           "Not installed: LONGFILENAME.TEXT (name DOS cannot hold)",
                           "Not installed: DOCS (clashes with a directory)",
                           "Not installed: OUT.TXT (leads outside the drive)",
                           "A:\\R.ZIP: 1 file installed, 6 not installed"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  EXPECT_TRUE(drives.Tree(drives.Outside()).empty());
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "OK.TXT"), "x");
}

// A directory the drive lacks moves in whole: what it holds gets DOS names
// in place, case variants become one entry, and nothing DOS cannot see
// stays on the drive.
TEST(Staging, NewDirectoryMovedInWholeKeepsTheRules) {
  test::DosDrives drives;
  Python(drives, R"(
import stat, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
for name, body in (('new/Ok.Txt', 'first'), ('new/ok.txt', 'second'), ('new/aux.txt', 'x'),
                   ('new/longname.text', 'x'), ('new/sub/x.txt', 'x'), ('new/Sub/y.txt', 'y'),
                   ('new/UP.TXT', 'up')):
    z.writestr(name, body)
info = zipfile.ZipInfo('new/link')
info.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(info, sys.argv[2])
z.close()
)",
         {(drives.A() / "NEW.ZIP").string(), drives.Outside().string()});
  const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\NEW.ZIP"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_EQ(drives.Tree(drives.C()),
            (std::vector<std::string>{"NEW", "NEW/OK.TXT", "NEW/SUB", "NEW/SUB/X.TXT",
                                      "NEW/SUB/Y.TXT", "NEW/UP.TXT"}))
      << result.out;
  EXPECT_EQ(test::ReadFileBytes(drives.C() / "NEW/OK.TXT"), "second");
  for (const char* line :
       {"Not installed: NEW\\AUX.TXT (name DOS cannot hold)",
        "Not installed: NEW\\LONGNAME.TEXT (name DOS cannot hold)",
        "Not installed: NEW\\LINK (a link)",
        // Two spellings of one name are one file on the drive.
        "Not installed: NEW\\OK.TXT (replaced by a later entry of the same DOS name)",
        "A:\\NEW.ZIP: 4 files installed, 4 not installed"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
}

// The count of files installed is the count on the drive, also where a
// directory that moves in whole got the entries of a second spelling after
// its own were counted, or had names renamed. Naming the members keeps the
// archive's own spellings (no DOS-named copy).
TEST(Staging, FilesInstalledAreTheFilesOnTheDrive) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below TOP, which the drive has
  };
  std::vector<std::string> spellings;
  // Pairs enough that the directory's order meets each spelling first.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    spellings.insert(spellings.end(),
                     {"D" + n + "/F.TXT", "d" + n + "/G.TXT", "D" + n + "/SUB/H.TXT",
                      "d" + n + "/sub/I.TXT", "d" + n + "/only/J.TXT", "d" + n + "/only/K.TXT"});
  }
  const Case cases[] = {
      {"DOS names only", {"A/X.TXT", "A/B/Y.TXT", "A/B/C/Z.TXT", "W.TXT"}},
      {"spellings of directories", spellings},
      {"names renamed", {"LOW/a.txt", "LOW/B.TXT", "LOW/sub/c.txt", "low2/D.TXT"}},
      {"one name in two spellings", {"DUP/ok.txt", "DUP/OK.TXT", "dup/Ok.Txt", "DUP/X.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::DosDrives drives;
    drives.root().MakeDir("c/TOP");
    std::vector<std::string> args{(drives.A() / "X.ZIP").string()};
    for (const std::string& file : c.files) args.push_back("TOP/" + file);
    Python(drives, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
for name in sys.argv[2:]:
    z.writestr(name, name)
z.close()
)",
           args);
    const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\X.ZIP", "TOP/*"});
    int onDrive = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drives.C()))
      if (entry.is_regular_file()) ++onDrive;
    const std::string told = "A:\\X.ZIP: " + std::to_string(onDrive) +
                             (onDrive == 1 ? " file" : " files") + " installed";
    EXPECT_NE(result.out.find(told), std::string::npos) << told << "\n" << result.out;
    EXPECT_GT(onDrive, 1);
  }
}

// A destination too small for the archive: "disk full" means the
// destination, and nothing of the archive or of the staging stays.
TEST(Staging, FullDestinationFailsTheArchive) {
  test::DosDrives drives;
  if (geteuid() != 0 || test::RunProgram({"/bin/mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                          drives.C().string()},
                                         {"PATH=/usr/bin:/bin"}, "", drives.root().path())
                                .exitCode != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  Python(drives, R"(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('small.txt', 'x')
z.writestr('big.bin', os.urandom(1 << 20))
z.close()
)",
         {(drives.A() / "BIG.ZIP").string()});
  const auto result = drives.Qlcmd({"/c", "unzip", "-o", "A:\\BIG.ZIP"});
  const auto files = drives.Tree(drives.C());
  test::RunProgram({"/bin/umount", drives.C().string()}, {"PATH=/usr/bin:/bin"}, "",
                   drives.root().path());
  EXPECT_NE(result.exitCode, 0) << result.out;
  // unzip's own words, as it wrote them.
  EXPECT_NE(
      result.out.find("Nothing installed from A:\\BIG.ZIP: BIG.BIN:  write error (disk full?)."),
      std::string::npos)
      << result.out;
  EXPECT_TRUE(files.empty()) << files.front();
}

// An archive of 50,000 entries in one directory ends with its count.
TEST(Staging, FiftyThousandEntriesEndWithAClearResult) {
  test::DosDrives drives;
  Python(drives, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
for i in range(50000):
    z.writestr('fonts/f%05d.pk' % i, '')
z.close()
)",
         {(drives.A() / "MANY.ZIP").string()});
  const auto result = drives.Qlcmd({"/c", "unzip", "-qq", "-o", "A:\\MANY.ZIP"});
  EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
  EXPECT_NE(result.out.find("A:\\MANY.ZIP: 50000 files installed, 0 not installed"),
            std::string::npos)
      << result.out.substr(0, 2000);
  EXPECT_TRUE(fs::exists(drives.C() / "FONTS/F49999.PK"));
  EXPECT_FALSE(fs::exists(drives.C() / ".qlsetup"));
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// The same in a real terminal: what the tools ask, the user answers; a
// script's switches stay as given; the keys after them reach the menu.
TEST(Archives, SwitchTableInATerminal) {
  const std::string tmux = test::FindTmux();
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* line;
    std::vector<std::pair<std::string, std::string>> answers;  // text seen, then a key
    const char* made;
  } cases[] = {
      {"arj x -y %1:\\FONTS.ARJ", {}, "EMTEX/TFM/CMR10.TFM"},
      {"arj x -jyc %1:\\FONTS.ARJ", {}, "EMTEX/TFM/CMR10.TFM"},
      {"arj x -y %1:\\FONTS.ARJ %2:\\EMTEX\\STYLES\\", {}, "EMTEX/STYLES/EMTEX/TFM/CMR10.TFM"},
      {"arj x %1:\\FONTS.ARJ",
       {{"EMTEX\\TFM\\CMR10.TFM, Create this directory?", "y"},
        {"EMTEX\\TEXFONTS\\FONTS.LST, Create this directory?", "y"}},
       "EMTEX/TEXFONTS/FONTS.LST"},
      {"unzip %1:\\BASE.ZIP", {}, "EMTEX/BIN/TEX.EXE"},
  };
  for (const Case& c : cases) {
    test::DosDrives drives;
    DiskWithScriptLine(drives, c.line);
    const fs::path screen = drives.root().path() / "screen.txt";
    std::string env;
    for (const std::string& e : drives.Env()) env += "'" + e + "' ";
    test::TmuxRun run(tmux, "cd '" + drives.C().string() + "' && env " + env +
                                "LANG=C.UTF-8 QLSETUP_SCREEN=" + screen.string() + " " +
                                test::BinPath("qlsetup") + " a c");
    // The installer waits for a key once its last frame ends with the cursor.
    const auto menus = [&](size_t runs) {
      return test::TmuxRun::Eventually([&] {
        const std::string frames = test::ReadFileBytes(screen);
        size_t count = 0;
        for (size_t at = frames.find("frame 1\n"); at != std::string::npos;
             at = frames.find("frame 1\n", at + 1))
          ++count;
        return count == runs && frames.rfind("\ncursor ") > frames.rfind("frame");
      });
    };
    ASSERT_TRUE(menus(1)) << c.line;
    run.Keys({"C"});
    for (const auto& [text, key] : c.answers) {
      EXPECT_TRUE(run.WaitForText(text)) << c.line << ": " << text;
      run.Keys({key, "Enter"});
    }
    EXPECT_TRUE(menus(2)) << c.line;
    run.Keys({"Q"});
    EXPECT_EQ(run.ExitCode(), 0) << c.line;
    EXPECT_TRUE(fs::exists(drives.C() / c.made)) << c.line;
    EXPECT_FALSE(fs::exists(drives.C() / ".qlsetup")) << c.line;
  }
}

}  // namespace
}  // namespace ql
