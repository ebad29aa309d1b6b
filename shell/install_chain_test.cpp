// The chain end to end: the real interpreter reading on in a batch that a
// started program rewrote, and the real installer driven by keys from a pipe.
#include "shell/install_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dos/install_batch_start.h"
#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosDrives;

const char kHeader[] =
    "@echo off\r\n"
    "rem Quillet installation batch\r\n"
    "rem will be overwritten at EACH call\r\n"
    "rem of ql____p.exe\r\n"
    "ql____p %1 %2\r\n";

// How a program started from the batch puts its new version there: written
// over the old file, or written beside it and renamed over it (what the
// installer does), which makes it a new file.
struct RewriteCase {
  const char* name;
  const char* command;  // shell text: $1 the new contents, $2 the batch
  bool newFile;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadsOn : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ReadsOn, AtTheSavedOffsetOfTheRewrittenBatch) {
  const RewriteCase& c = GetParam();
  ASSERT_EQ(sizeof kHeader - 1, kInstallBatchReadOn);
  DosDrives drives;
  const fs::path batch = drives.root().Write("c/EMTEX/BIN/QLSETUP.BAT",
                                             std::string(kHeader) + "echo old line 6\r\n:end\r\n");
  struct stat before {};
  ASSERT_EQ(stat(batch.c_str(), &before), 0);
  // A stand-in installer that rewrites the batch which started it, as the
  // real one does: same first five lines, a new body.
  const std::string newBatch = std::string(kHeader) +
                               "if errorlevel 1 goto end\r\n"
                               "echo new line 7 with %1 and %2\r\n"
                               ":end\r\n";
  drives.root().Write("new.bat", newBatch);
  const fs::path fake = drives.root().Write(
      "fake-installer", "#!/bin/sh\nset -- '" + (drives.root().path() / "new.bat").string() +
                            "' '" + batch.string() + "'\n" + c.command + "\nexit 0\n");
  fs::permissions(fake, fs::perms::owner_all);
  const auto result = drives.Qlcmd({"C:\\EMTEX\\BIN\\QLSETUP.BAT", "a", "c"}, "",
                                   {"QLSETUP_PROGRAMS=ql____p=" + fake.string()});
  EXPECT_EQ(result.out, "new line 7 with a and c\r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(batch), newBatch);
  struct stat after {};
  ASSERT_EQ(stat(batch.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino != before.st_ino, c.newFile);
}

INSTANTIATE_TEST_SUITE_P(
    InstallChain, ReadsOn,
    ::testing::Values(RewriteCase{"WrittenInPlace", "cat \"$1\" > \"$2\"", false},
                      RewriteCase{"RenamedOverIt", "cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\"",
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallChain, PathGetsTheInstallBatchDirectoryOnce) {
  DosDrives drives;
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "PATH=C:\\EMTEX\\BIN"},
      {"A:\\TOOLS", "PATH=A:\\TOOLS;C:\\EMTEX\\BIN"},
      {"c:\\emtex\\bin\\;A:\\", "PATH=c:\\emtex\\bin\\;A:\\"},
  };
  for (const Case& c : cases) {
    // qlsetup with a bad argument count goes straight to the installer; the
    // PATH is shown by a batch instead.
    std::string error;
    std::vector<std::string> env = drives.Env({std::string("QLSETUP_PATH=") + c.path});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto dos = DosMachine::FromEnvironment(envp.data(), error);
    ASSERT_TRUE(dos) << error;
    AddInstallBatchDirectory(*dos, 'C');
    EXPECT_EQ("PATH=" + dos->GetEnv("PATH").value_or(""), c.expected);
  }
}

// The sample disks through the front end, keys from a pipe. These need the
// complete installer.
class Road : public ::testing::Test {
 protected:
  void UseDisk(const std::string& disk) {
    fs::remove_all(drives.A());
    test::CopyTree(test::SampleDisk(disk), drives.A());
  }
  std::string Batch() const { return test::ReadFileBytes(drives.C() / "EMTEX/BIN/QLSETUP.BAT"); }
  DosDrives drives;
};

TEST_F(Road, FirstDiskArchiveThenScriptThenQuit) {
  UseDisk("disk1");
  const auto result = drives.Qlsetup("ACQ");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  ASSERT_EQ(Batch().size(), 190u);
  const fs::path c = drives.C();
  // The ZIP's lower-case names went into the directories the installer made.
  EXPECT_EQ(drives.Tree(c).front(), "EMTEX");
  EXPECT_EQ(test::ReadFileBytes(c / "EMTEX/BIN/TEX.EXE"), "TeX program (sample stand-in)\r\n");
  EXPECT_TRUE(fs::exists(c / "EMTEX/TEXINPUT/PLAIN.TEX"));
  EXPECT_FALSE(fs::exists(c / "emtex"));
  // The script package.
  EXPECT_TRUE(fs::exists(c / "EMTEX/BIN/UNZIP.EXE"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/BIN/ASK.EXE"));
  EXPECT_EQ(test::ReadFileBytes(c / "EMTEX/SET_TEX.BAT"),
            "@echo off\r\nrem Sets up the environment for Quillet TeX.\r\n"
            "set EMTEXDIR=C:\\EMTEX\r\npath %PATH%;C:\\EMTEX\\BIN\r\n");
  EXPECT_NE(result.out.find("Installing the environment on C:\\EMTEX"), std::string::npos);
  // Fonts were not chosen.
  EXPECT_FALSE(fs::exists(c / "EMTEX/TFM"));
}

TEST_F(Road, LaterDiskAfterSetTex) {
  UseDisk("disk1");
  ASSERT_EQ(drives.Qlsetup("CQ").exitCode, 0);
  UseDisk("disk2");
  // A: the graphics script (unzip), B: the BibTeX script (ask: y), Q.
  const auto result = drives.Qlsetup("AByQ");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(Batch().size(), 190u);
  const fs::path c = drives.C();
  EXPECT_TRUE(fs::exists(c / "EMTEX/TEXINPUT/GRAPHICS.STY"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/TEXINPUT/COLOR.STY"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/BIBINPUT/PLAIN.BST"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/BIBINPUT/ABBRV.BST"));
  EXPECT_NE(result.out.find("Install the extra styles too (y/n)? y"), std::string::npos);
}

TEST_F(Road, LaterDiskWithoutTheEnvironmentStops) {
  UseDisk("disk2");
  const auto result = drives.Qlsetup("Q");
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_FALSE(fs::exists(drives.C() / "EMTEX/BIN/QLSETUP.BAT"));
}

TEST_F(Road, InstallEverythingUnpacksEveryArchive) {
  UseDisk("disk1");
  const auto result = drives.Qlsetup("YQ");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const fs::path c = drives.C();
  EXPECT_TRUE(fs::exists(c / "EMTEX/BIN/TEX.EXE"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/TFM/CMR10.TFM"));
  EXPECT_TRUE(fs::exists(c / "EMTEX/TEXFONTS/FONTS.LST"));
  EXPECT_FALSE(fs::exists(c / "EMTEX/SET_TEX.BAT"));  // scripts are not archives
  EXPECT_EQ(Batch().size(), 190u);
}

TEST_F(Road, InputEndingStopsTheChain) {
  UseDisk("disk1");
  const auto result = drives.Qlsetup("A");  // a package, then no more keys
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_TRUE(fs::exists(drives.C() / "EMTEX/BIN/TEX.EXE"));
}

TEST_F(Road, InstallerLeavesItsDriveStateToTheSession) {
  UseDisk("disk1");
  drives.root().Write("c/T.BAT",
                      "@echo off\r\nql____p a c\r\necho %0 left level\r\n"
                      "if errorlevel 4 cd\r\n");
  const auto result = drives.Qlcmd({"C:\\T.BAT"}, "Q");
  EXPECT_EQ(result.exitCode, 4);
  // The installer made the source drive current; the session follows.
  EXPECT_EQ(result.out, "C:\\T.BAT left level\r\nA:\\\r\n");
}

TEST_F(Road, NoInstallListNoChain) {
  const auto result = drives.Qlsetup("Q");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_FALSE(fs::exists(drives.C() / "EMTEX/BIN/QLSETUP.BAT"));
}

}  // namespace
}  // namespace ql
