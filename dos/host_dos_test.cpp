#include "dos/host_dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "term/console.h"
#include "tests/dos_test_env.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

class HostDosTest : public testing::Test {
 protected:
  // C is <temp>/c and A is <temp>/a; the host working directory is <temp>.
  std::unique_ptr<Dos> Make(const std::vector<std::string>& extra = {}) {
    test::EnvBlock env(dir_.Env(extra));
    error_.clear();
    return CreateHostDos(env.get(), error_);
  }
  static std::string Row(const Console& console, int row) {
    std::string text;
    for (int col = 1; col <= kColumns; ++col)
      text += static_cast<char>(console.screen().At(col, row).ch);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  test::TestDrives dir_{"ca"};
  test::ScopedWorkingDirectory cwd_{dir_.path()};
  std::string error_;
};

TEST_F(HostDosTest, MissingDriveDirectoryIsAnError) {
  test::EnvBlock env({"QLSETUP_DRIVE_B=" + (dir_.path() / "none").string()});
  EXPECT_FALSE(CreateHostDos(env.get(), error_));
  EXPECT_NE(error_.find("QLSETUP_DRIVE_B"), std::string::npos);
}

TEST_F(HostDosTest, DrivesAndDirectories) {
  dir_.MakeDir("c/disks/d1");
  auto dos = Make({"QLSETUP_CWD_C=\\DISKS\\D1"});
  ASSERT_TRUE(dos) << error_;
  char buffer[64] = "untouched";
  EXPECT_EQ(dos->GetDriveDirectory(0, buffer), 0);  // the current drive, C
  EXPECT_STREQ(buffer, "DISKS\\D1");
  EXPECT_EQ(dos->GetDriveDirectory(1, buffer), 0);  // A, at its root
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(dos->GetDriveDirectory(4, buffer), -1);  // D is not mapped
  EXPECT_EQ(dos->GetDriveDirectory(27, buffer), -1);
  EXPECT_STREQ(buffer, "untouched");

  EXPECT_EQ(dos->ChangeDirectory("C:\\"), 0);
  EXPECT_EQ(dos->GetDriveDirectory(3, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(dos->MakeDirectory("a:\\emtex"), 0);
  EXPECT_EQ(dos->MakeDirectory("a:\\emtex"), -1);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a/EMTEX"));
  EXPECT_EQ(dos->ChangeDirectory("A:EMTEX"), 0);
  dos->SelectDrive(3);  // D: absent, nothing changes
  EXPECT_EQ(dos->GetDriveDirectory(0, buffer), 0);
  EXPECT_STREQ(buffer, "");
  dos->SelectDrive(0);
  EXPECT_EQ(dos->GetDriveDirectory(0, buffer), 0);
  EXPECT_STREQ(buffer, "EMTEX");
}

TEST_F(HostDosTest, FindFileGivesTheFirstMatchByName) {
  dir_.Write("a/quilet02.ins", "2");
  dir_.Write("a/QUILET01.INS", "1");
  dir_.MakeDir("a/QUILETDR.INS");
  dir_.MakeDir("a/BIN");
  auto dos = Make();
  ASSERT_TRUE(dos) << error_;
  FindRecord record;
  EXPECT_EQ(dos->FindFile("A:\\QUILET??.INS", &record, kNormalFiles), 0);
  EXPECT_STREQ(record.name, "QUILET01.INS");
  EXPECT_EQ(dos->FindFile("A:\\quilet02.ins", &record, kNormalFiles), 0);
  EXPECT_STREQ(record.name, "QUILET02.INS");
  EXPECT_EQ(dos->FindFile("A:\\*.*", &record, kDirectories), 0);  // plain files too
  EXPECT_STREQ(record.name, "BIN");
  EXPECT_EQ(dos->FindFile("A:\\QUILETDR.INS", &record, kNormalFiles), -1);
  EXPECT_EQ(dos->FindFile("A:\\QUILETDR.INS", &record, kDirectories), 0);
  std::strcpy(record.name, "KEPT");
  EXPECT_EQ(dos->FindFile("A:\\*.ZIP", &record, kDirectories), -1);
  EXPECT_STREQ(record.name, "KEPT");
}

TEST_F(HostDosTest, EnvironmentAndSearchPath) {
  dir_.Write("c/emtex/bin/unzip.exe", "u");
  auto dos = Make({"QLSETUP_PATH=C:\\EMTEX\\BIN", "PATH=/usr/bin", "EMTEXDIR=C:\\EMTEX"});
  ASSERT_TRUE(dos) << error_;
  EXPECT_EQ(dos->GetEnvironment("EMTEXDIR"), "C:\\EMTEX");
  EXPECT_EQ(dos->GetEnvironment("PATH"), "C:\\EMTEX\\BIN");
  EXPECT_FALSE(dos->GetEnvironment("Emtexdir"));
  EXPECT_TRUE(dos->SearchPath("unzip.exe"));
  EXPECT_FALSE(dos->SearchPath("ask.exe"));
}

TEST_F(HostDosTest, RunCommandRunsComspecWithoutAShell) {
  dir_.MakeDir("c/disks/d1");
  const fs::path comspec =
      dir_.Write("qlcmd.sh",
                 "#!/bin/sh\n"
                 "printf 'arg=%s\\r\\n' \"$@\"\n"
                 "printf 'cwd=%s\\r\\n' \"$(pwd)\"\n"
                 "printf 'path=%s cwd_c=%s\\r\\n' \"$QLSETUP_PATH\" \"$QLSETUP_CWD_C\"\n"
                 "if read line; then echo input; else printf 'no input\\r\\n'; fi\n"
                 "printf 'to stderr\\r\\n' >&2\n"
                 "exit 3\n");
  fs::permissions(comspec, fs::perms::owner_all);
  auto dos = Make({"COMSPEC=qlcmd.sh", "QLSETUP_PATH=C:\\EMTEX\\BIN", "QLSETUP_CWD_C=\\DISKS\\D1"});
  ASSERT_TRUE(dos) << error_;
  Console console;
  console.MoveCursor(1, 10);
  const char* command = "dir *.* > out.txt; touch gotcha";
  EXPECT_EQ(dos->RunCommand(command, console), 3);
  EXPECT_EQ(Row(console, 10), "arg=/c");
  EXPECT_EQ(Row(console, 11), std::string("arg=") + command);
  EXPECT_EQ(Row(console, 12), "cwd=" + fs::canonical(dir_.path() / "c/disks/d1").string());
  EXPECT_EQ(Row(console, 13), "path=C:\\EMTEX\\BIN cwd_c=\\DISKS\\D1");
  EXPECT_EQ(Row(console, 14), "no input");
  EXPECT_EQ(Row(console, 15), "to stderr");
  for (const char* name : {"out.txt", "gotcha"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / "c/disks/d1" / name));
    EXPECT_FALSE(fs::exists(dir_.path() / name));
  }
}

TEST_F(HostDosTest, RunCommandWithoutARunnableComspecRunsNothing) {
  Console console;
  auto none = Make();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->RunCommand("dir", console), -1);
  auto missing = Make({"COMSPEC=" + (dir_.path() / "nothing").string()});
  EXPECT_EQ(missing->RunCommand("dir", console), -1);
  const fs::path plain = dir_.Write("plain", "not a program");
  auto notRunnable = Make({"COMSPEC=" + plain.string()});
  EXPECT_EQ(notRunnable->RunCommand("dir", console), -1);
  EXPECT_EQ(Row(console, 1), "");
}

TEST_F(HostDosTest, OpenTextFileForWritingCreatesOrEmptiesSafely) {
  dir_.Write("c/emtex/bin/old.bat", "old contents");
  fs::permissions(dir_.Write("c/emtex/bin/RO.BAT", "kept"), fs::perms::owner_read);
  dir_.Write("c/locked/QLSETUP.BAT", "kept");
  fs::permissions(dir_.path() / "c/locked", fs::perms::owner_read | fs::perms::owner_exec);
  dir_.Write("outside/SECRET.TXT", "secret");
  fs::create_symlink(dir_.path() / "outside/SECRET.TXT", dir_.path() / "c/OUT.TXT");
  ASSERT_EQ(mkfifo((dir_.path() / "c/PIPE.TXT").c_str(), 0644), 0);
  auto dos = Make();
  ASSERT_TRUE(dos) << error_;

  // Whether a TextFile comes back depends on the text-file layer; the host
  // side is checked here.
  if (TextFile* f = dos->OpenTextFile("C:\\EMTEX\\BIN\\qlsetup.bat", "w")) dos->CloseFile(f);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "c/emtex/bin/QLSETUP.BAT"));
  EXPECT_EQ(fs::file_size(dir_.path() / "c/emtex/bin/QLSETUP.BAT"), 0u);
  if (TextFile* f = dos->OpenTextFile("C:\\EMTEX\\BIN\\OLD.BAT", "w")) dos->CloseFile(f);
  EXPECT_EQ(test::ReadFileBytes(dir_.path() / "c/emtex/bin/old.bat"), "");
  EXPECT_FALSE(fs::exists(dir_.path() / "c/emtex/bin/OLD.BAT"));

  struct Refused {
    const char* path;
    const char* mode;
  };
  const Refused refused[] = {
      {"C:\\EMTEX\\BIN\\RO.BAT", "w"},
      {"C:\\LOCKED\\QLSETUP.BAT", "w"},
      {"C:\\LOCKED\\NEW.BAT", "w"},
      {"C:\\EMTEX\\BIN", "w"},
      {"C:\\EMTEX\\BIN", "r"},
      {"C:\\OUT.TXT", "w"},
      {"C:\\OUT.TXT", "r"},
      {"C:\\PIPE.TXT", "w"},
      {"C:\\PIPE.TXT", "r"},
      {"C:\\MISSING.TXT", "r"},
      {"C:\\NODIR\\NEW.TXT", "w"},
      {"C:\\EMTEX\\BIN\\OLD.BAT", "a"},
      {"D:\\X.TXT", "w"},
      {"C:\\longfilename.txt", "w"},
  };
  for (const Refused& r : refused)
    EXPECT_EQ(dos->OpenTextFile(r.path, r.mode), nullptr) << r.path << " " << r.mode;
  EXPECT_EQ(test::ReadFileBytes(dir_.path() / "c/emtex/bin/RO.BAT"), "kept");
  EXPECT_EQ(test::ReadFileBytes(dir_.path() / "c/locked/QLSETUP.BAT"), "kept");
  EXPECT_FALSE(fs::exists(dir_.path() / "c/locked/NEW.BAT"));
  EXPECT_EQ(test::ReadFileBytes(dir_.path() / "outside/SECRET.TXT"), "secret");
  EXPECT_TRUE(fs::is_fifo(dir_.path() / "c/PIPE.TXT"));
  EXPECT_EQ(dos->CloseFile(nullptr), -1);
}

TEST_F(HostDosTest, ExitProgramLeavesTheStateForTheParent) {
  dir_.MakeDir("c/disks/d1");
  const std::string state = (dir_.path() / "state").string();
  auto dos = Make({"QLSETUP_STATE_FILE=" + state});
  ASSERT_TRUE(dos) << error_;
  dos->ChangeDirectory("C:\\DISKS\\D1");
  dos->SelectDrive(0);
  try {
    dos->ExitProgram(4);
    FAIL() << "ExitProgram returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 4);
  }
  EXPECT_EQ(test::ReadFileBytes(state),
            "QLSETUP-DOS-STATE 1\ndrive A\ncwd A \\\ncwd C \\DISKS\\D1\n");

  auto quiet = Make();
  EXPECT_THROW(quiet->ExitProgram(0), ProgramExit);
}

}  // namespace
}  // namespace ql
